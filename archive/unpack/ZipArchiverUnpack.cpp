// The item unpacker: local header, decryption, decoder and checks, fed
// piece by piece so that no item is held in memory whole.

#include "ZipArchiverUnpack.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "WideStrUtils.h"
#include "WideWindows.h"
#include "ZAConst.h"
#include "ZAExcept.h"
#include "ZipArchiverMethods.h"
#include "ZipArchiverUnpackDecoder.h"
#include "ZipCrc32.h"
#include "ZipFormat.h"

namespace za {

using namespace zipformat;

namespace {

// A method the format does not name is the engine's block format when the
// version needed to extract is above this.
constexpr std::uint16_t kPlainVersionNeeded = 10;

constexpr std::size_t kEncryptionHeaderLen = 12;
// The smallest step the memory fit may shrink to.
constexpr std::size_t kMinStep = 512;
// The step's output buffer stays below this share of the free memory.
constexpr std::uint64_t kMemoryShare = 20;

// The block format's header, at the start of the item data.
constexpr std::size_t kBlockHeaderLen = 50;
constexpr std::size_t kBlockCountOffset = 16;
constexpr std::size_t kBlockAlgorithmOffset = 20;
constexpr std::size_t kBlockCompressedOffset = 21;
constexpr std::size_t kBlockEncryptionOffset = 22;
constexpr std::uint16_t kBlockNotEncrypted = 0xFFFF;
constexpr std::uint8_t kBlockAlgorithmZlib = 0;
constexpr std::size_t kBlockLengthLen = 4;

std::unique_ptr<std::uint8_t[]> AllocateBytes(std::size_t count) {
  return std::make_unique_for_overwrite<std::uint8_t[]>(count);
}

// A memory size in the largest binary unit that keeps it whole, or in MiB
// rounded up: "1 GiB", "256 MiB", "1537 MiB".
std::string MemorySizeText(std::uint64_t bytes) {
  constexpr std::uint64_t kKiB = 1024;
  constexpr std::uint64_t kMiB = kKiB * 1024;
  constexpr std::uint64_t kGiB = kMiB * 1024;
  if (bytes >= kGiB && bytes % kGiB == 0) return std::to_string(bytes / kGiB) + " GiB";
  if (bytes >= kMiB) return std::to_string((bytes + kMiB - 1) / kMiB) + " MiB";
  return std::to_string((bytes + kKiB - 1) / kKiB) + " KiB";
}

// "a 1 GiB window", "a 512 MiB dictionary", "513 MiB of memory".
std::string MemoryNeedText(const TMemoryNeed& need) {
  const bool known = need.bytes != 0;
  switch (need.kind) {
    case TMemoryNeed::TKind::Window:
      return known ? "a " + MemorySizeText(need.bytes) + " window" : "a larger window";
    case TMemoryNeed::TKind::Dictionary:
      return known ? "a " + MemorySizeText(need.bytes) + " dictionary" : "a larger dictionary";
    case TMemoryNeed::TKind::Memory:
      break;
  }
  return known ? MemorySizeText(need.bytes) + " of memory" : "more memory";
}

}  // namespace

// --- Traditional PKWARE encryption ---------------------------------------

TZipCryptKeys::TZipCryptKeys(std::string_view password) {
  for (char c : password) Update(static_cast<std::uint8_t>(c));
}

void TZipCryptKeys::Update(std::uint8_t plain) {
  const z_crc_t* table = get_crc_table();
  m_key0 = static_cast<std::uint32_t>(table[(m_key0 ^ plain) & 0xFF]) ^ (m_key0 >> 8);
  m_key1 = (m_key1 + (m_key0 & 0xFF)) * 134775813u + 1;
  m_key2 = static_cast<std::uint32_t>(table[(m_key2 ^ (m_key1 >> 24)) & 0xFF]) ^ (m_key2 >> 8);
}

void TZipCryptKeys::Decrypt(std::uint8_t* data, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t temp = (m_key2 | 2) & 0xFFFF;
    const auto plain = static_cast<std::uint8_t>(data[i] ^ static_cast<std::uint8_t>((temp * (temp ^ 1)) >> 8));
    data[i] = plain;
    Update(plain);
  }
}

// --- The workspace ------------------------------------------------------

std::uint8_t* TUnpackWorkspace::Input() {
  if (!input) input = AllocateBytes(kIoPiece);
  return input.get();
}

std::uint8_t* TUnpackWorkspace::Output(std::size_t wanted) {
  if (outputCapacity < wanted) {
    output.reset();
    output = AllocateBytes(wanted);
    outputCapacity = wanted;
  }
  return output.get();
}

TStreamDecoder* TUnpackWorkspace::RawDecoder() {
  if (rawDecoder)
    rawDecoder->Reset();
  else
    rawDecoder = MakeRawInflateDecoder();
  return rawDecoder.get();
}

// --- One item --------------------------------------------------------------

TItemUnpacker::TItemUnpacker(TUnpackRun& run, TUnpackWorkspace* workspace, TZAStream& archive, TZAStream& output,
                             const TDirItem& entry, std::optional<std::int64_t> dataLimit)
    : m_run(run),
      m_archive(archive),
      m_output(output),
      m_entry(entry),
      m_unpackedSize(entry.UnpackedSize()),
      m_dataLimit(dataLimit),
      m_work(workspace != nullptr ? *workspace : m_ownWorkspace) {}

TItemUnpacker::~TItemUnpacker() = default;

TUnpackOutcome TItemUnpacker::DecompressItem() {
  m_encrypted = m_entry.IsEncrypted();

  std::uint8_t bytes[kLocalHeaderLen];
  m_archive.ReadBuffer(bytes, sizeof bytes);
  const LocalHeader header = ParseLocalHeader(bytes);
  m_localFlags = header.flags;
  m_localTime = header.time;
  m_localCrc = header.crc;
  m_archive.Seek(static_cast<std::int64_t>(header.nameLength) + header.extraLength, TSeekOrigin::soCurrent);

  m_crc = 0;
  m_written = 0;
  m_consumed = 0;
  m_compressed = m_entry.PackedSize();
  if (m_dataLimit) {
    // A packed size that runs into the central directory is cut at it.
    const std::int64_t room = *m_dataLimit - m_archive.Position();
    if (m_compressed > room) m_compressed = room;
  }
  m_compressed = std::max<std::int64_t>(m_compressed, 0);
  m_skipped = false;
  m_cancelled = false;

  m_method = m_entry.CompressMethod;
  if (m_method == kMethodAes) {
    // The 0x9901 block names the method inside; without it the data
    // cannot be decrypted, and nothing is kept.
    m_aes = AesExtraOf(m_entry);
    if (!m_aes) throw EZAException::Create(native::kItemCorrupt, m_run.Component());
    m_method = m_aes->Method;
  }
  const TZipMethod* method = FindZipMethod(m_method);
  bool result = false;
  if (method == nullptr && m_entry.NeededVersion > kPlainVersionNeeded && !m_aes) {
    result = UnpackBlockFormat();
  } else {
    if (method == nullptr || method->makeDecoder == nullptr) ThrowUnsupportedMethod();
    result = UnpackStoredOrDeflated();
  }
  if (m_written != m_unpackedSize) result = false;
  // AE-2 items store no CRC-32: the authentication code stands for it.
  const bool checkCrc = !m_aes || m_aes->Version == kAesVersion1;
  result = result && (!checkCrc || m_crc == m_entry.Crc32Value);
  // Nothing of an encrypted item stays unless it is proven: a failure
  // raises, so not even ExtractCorruptedFiles keeps the output.
  if (m_cancelled) return TUnpackOutcome::Cancelled;
  if (m_skipped) return TUnpackOutcome::Skipped;
  if (m_aes && !result)
    throw EZAException::CreateFmt(native::kItemNotAuthentic, m_run.Component(),
                                  {SlashesToBackslashes(m_entry.EntryName)});
  return result ? TUnpackOutcome::Complete : TUnpackOutcome::Failed;
}

bool TItemUnpacker::UnpackStoredOrDeflated() {
  if (m_aes) {
    if (!StartAes()) return false;
  } else if (m_encrypted) {
    // Too short to hold the encryption header: no password can open it.
    if (m_compressed < static_cast<std::int64_t>(kEncryptionHeaderLen)) return false;
    m_compressed -= static_cast<std::int64_t>(kEncryptionHeaderLen);
    const std::int64_t start = m_archive.Position();
    for (;;) {
      m_archive.SetPosition(start);
      if (CheckPassword(m_run.Password(), m_localCrc, m_localTime, m_localFlags)) break;
      m_skipped = !m_run.AskPassword(m_entry.EntryName);
      if (m_skipped) return false;
    }
  }

  std::uint8_t* const input = m_work.Input();
  // The entry's CRC-32 proves what a decoder produces. Whatever follows the
  // end of the compressed data inside the packed size is never decoded.
  if (m_method == kMethodDeflate) {
    m_decoder = m_work.RawDecoder();
  } else if (m_method != kMethodStored) {
    const TDecoderParams params{static_cast<std::uint64_t>(m_unpackedSize), m_entry.PurposeFlags};
    m_ownDecoder = FindZipMethod(m_method)->makeDecoder(params);
    m_decoder = m_ownDecoder.get();
  }
  if (m_method != kMethodStored && m_decoder == nullptr) return false;

  while (m_consumed < m_compressed) {
    if (ReportStepProgress()) break;

    std::size_t chunkSize = static_cast<std::size_t>(std::min<std::int64_t>(kUnpackStep, m_compressed - m_consumed));
    // Fit the step to memory: the whole remainder up to one step when there
    // is room, else halve it until its output estimate fits or it is tiny.
    // Memory is measured once per item, and only for an item with steps
    // large enough to be fitted.
    if (chunkSize >= kMinStep && m_work.availableMemory == 0)
      m_work.availableMemory = std::min<std::uint64_t>(WideFsAvailablePhysicalMemory(), 0xFFFFFFFF);
    chunkSize *= 2;
    for (;;) {
      chunkSize /= 2;
      if (chunkSize < kMinStep) break;
      if (EstimateOutputSize(chunkSize) < m_work.availableMemory / kMemoryShare) break;
    }

    for (std::size_t done = 0; done < chunkSize;) {
      const std::size_t piece = std::min(kIoPiece, chunkSize - done);
      if (!ReadItemData(input, piece)) return false;
      if (!UnpackChunk(input, piece)) return false;
      m_consumed += static_cast<std::int64_t>(piece);
      done += piece;
    }
  }
  if (m_aes && !m_cancelled) return FinishAes();
  return true;
}

bool TItemUnpacker::StartAes() {
  const std::size_t overhead = AesOverhead(m_aes->Strength);
  if (m_compressed < static_cast<std::int64_t>(overhead)) return false;
  m_compressed -= static_cast<std::int64_t>(overhead);
  std::uint8_t salt[kAesMaxSaltLen];
  std::uint8_t verifier[kAesVerifierLen];
  const std::size_t saltLen = AesSaltLen(m_aes->Strength);
  if (!ReadItemData(salt, saltLen) || !ReadItemData(verifier, sizeof verifier)) return false;
  m_aesDecryptor = std::make_unique<TAesItemDecryptor>();
  for (;;) {
    const std::string& password = m_run.Password();
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(password.data()), password.size());
    const std::unique_ptr<TAesKeys> ready =
        m_work.aesAhead ? m_work.aesAhead->Take(bytes, m_aes->Strength, std::span(salt, saltLen)) : nullptr;
    const TAesStart start = ready ? m_aesDecryptor->Start(*ready, verifier)
                                  : m_aesDecryptor->Start(bytes, m_aes->Strength, std::span(salt, saltLen), verifier);
    switch (start) {
      case TAesStart::Ready:
        // The password is proven: a run derives the next items' keys ahead.
        if (!m_work.aesAhead && &m_work != &m_ownWorkspace) {
          if (const unsigned workers = TAesKeysAhead::WorkersForThisMachine(); workers > 0)
            m_work.aesAhead = std::make_unique<TAesKeysAhead>(workers);
        }
        return true;
      case TAesStart::Failed:
        throw EZAException::CreateFmt(native::kDecryptionFailed, m_run.Component(),
                                      {SlashesToBackslashes(m_entry.EntryName), m_aesDecryptor->FailureReason()});
      case TAesStart::WrongPassword:
        break;
    }
    m_skipped = !m_run.AskPassword(m_entry.EntryName);
    if (m_skipped) return false;
  }
}

bool TItemUnpacker::FinishAes() {
  std::uint8_t code[kAesAuthCodeLen];
  if (!ReadItemData(code, sizeof code)) return false;
  if (m_aesDecryptor->Finish(code)) return true;
  if (!m_aesDecryptor->FailureReason().empty())
    throw EZAException::CreateFmt(native::kDecryptionFailed, m_run.Component(),
                                  {SlashesToBackslashes(m_entry.EntryName), m_aesDecryptor->FailureReason()});
  return false;
}

bool TItemUnpacker::UnpackChunk(std::uint8_t* chunk, std::size_t chunkSize) {
  if (chunkSize == 0) return false;
  if (m_aesDecryptor) {
    if (!m_aesDecryptor->Decrypt(chunk, chunkSize))
      throw EZAException::CreateFmt(native::kDecryptionFailed, m_run.Component(),
                                    {SlashesToBackslashes(m_entry.EntryName), m_aesDecryptor->FailureReason()});
  } else if (m_encrypted && m_keys) {
    m_keys->Decrypt(chunk, chunkSize);
  }

  if (m_method == kMethodStored) return Emit(chunk, chunkSize);

  if (m_decoderEnded) return true;  // bytes behind the end of the compressed data
  return RunDecoder(*m_decoder, chunk, chunkSize, m_decoderEnded);
}

bool TItemUnpacker::RunDecoder(TStreamDecoder& decoder, const std::uint8_t* input, std::size_t count,
                               bool& streamEnded) {
  decoder.SetInput(input, count);
  std::uint8_t* out =
      m_work.Output(static_cast<std::size_t>(std::min<std::uint64_t>(EstimateOutputSize(count), kMaxInflateOutput)));
  for (;;) {
    std::size_t produced = 0;
    const TDecodeState state = decoder.Decode(out, m_work.outputCapacity, produced);
    if (state == TDecodeState::Error) {
      // Named as damage of the item's method, or as the memory its stream
      // asks for; the block format's zlib streams fail as the format always
      // has.
      m_dataDamaged = &decoder == m_decoder;
      if (m_dataDamaged) {
        if (const std::optional<TMemoryNeed> need = decoder.MemoryNeed())
          throw EZAException::CreateFmt(native::kItemNeedsMemory, m_run.Component(),
                                        {std::string(ZipMethodName(m_method)), SlashesToBackslashes(m_entry.EntryName),
                                         MemoryNeedText(*need), MemorySizeText(kDecoderMemoryLimit)});
      }
      return false;
    }
    if (produced != 0 && !Emit(out, produced)) return false;
    if (state == TDecodeState::End) streamEnded = true;
    if (state != TDecodeState::More) return true;
  }
}

bool TItemUnpacker::Emit(const std::uint8_t* data, std::size_t count) {
  const std::int64_t room = std::max<std::int64_t>(m_unpackedSize - m_written, 0);
  const bool overflow = static_cast<std::int64_t>(count) > room;
  if (overflow) count = static_cast<std::size_t>(room);
  if (count != 0) {
    m_crc = UpdateCrc32(m_crc, data, count);
    if (!WriteItemData(data, count)) return false;
    m_written += static_cast<std::int64_t>(count);
  }
  return !overflow;
}

void TItemUnpacker::ThrowUnsupportedMethod() const {
  throw EZAException::CreateFmt(native::kMethodUnsupported, m_run.Component(),
                                {std::int64_t{m_method}, std::string(ZipMethodName(m_method))});
}

std::uint64_t TItemUnpacker::EstimateOutputSize(std::uint64_t chunk) const {
  const std::int64_t packed = m_entry.PackedSize();
  const std::int64_t unpacked = m_entry.UnpackedSize();
  const std::uint64_t ratio = packed > 0 && unpacked > 0 ? static_cast<std::uint64_t>(unpacked / packed) : 0;
  const std::uint64_t base = chunk / 2 + chunk + 12 + 255;
  // In floating point: a lying ratio must not overflow the product.
  const double x = std::floor(static_cast<double>(ratio + 1) * static_cast<double>(base) / 256.0) * 256.0;
  const double exponent = std::round(std::log2(std::max(x, 1.0)));
  return exponent >= 63 ? std::uint64_t{1} << 63 : std::uint64_t{1} << static_cast<int>(exponent);
}

bool TItemUnpacker::ReadItemData(std::uint8_t* buffer, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    const std::size_t n = m_archive.Read(buffer + done, count - done);
    if (n == 0) break;
    done += n;
  }
  return done == count;
}

bool TItemUnpacker::WriteItemData(const std::uint8_t* buffer, std::size_t count) {
  const std::int64_t position = m_output.Position();
  for (;;) {
    // A write the system refuses (disk full, file too large, a device
    // error) is a short write: both take the disk-full question.
    try {
      if (m_output.Write(buffer, count) == count) return true;
    } catch (const EStreamError&) {
    }
    bool cancel = !m_run.RetryFailedWrite();
    // An output that cannot even go back to where the write started
    // cannot be written again.
    if (!cancel) {
      try {
        m_output.SetPosition(position);
      } catch (const EStreamError&) {
        cancel = true;
      }
    }
    if (cancel) {
      m_cancelled = true;
      return false;
    }
  }
}

bool TItemUnpacker::CheckPassword(std::string_view password, std::uint32_t localCrc, std::uint16_t localTime,
                                  std::uint16_t localFlags) {
  std::uint8_t header[kEncryptionHeaderLen];
  if (!ReadItemData(header, sizeof header)) return false;
  TZipCryptKeys keys(password);
  keys.Decrypt(header, sizeof header);
  const auto check =
      static_cast<std::uint8_t>((localFlags & kFlagDataDescriptor) != 0 ? localTime >> 8 : localCrc >> 24);
  if (header[kEncryptionHeaderLen - 1] != check) return false;
  m_keys = keys;
  return true;
}

bool TItemUnpacker::ReportStepProgress() {
  const double share = m_compressed > 0 ? static_cast<double>(m_consumed) / static_cast<double>(m_compressed) : 0.0;
  m_cancelled = m_run.StepProgress(share, m_written);
  return m_cancelled;
}

bool TItemUnpacker::UnpackBlockFormat() {
  const auto remaining = [this] { return m_compressed - m_consumed; };
  std::uint8_t header[kBlockHeaderLen];
  if (remaining() < static_cast<std::int64_t>(kBlockHeaderLen) || !ReadItemData(header, sizeof header)) return false;
  m_consumed += static_cast<std::int64_t>(kBlockHeaderLen);
  const auto blockCount = static_cast<std::int32_t>(LoadU32(header + kBlockCountOffset));
  const std::uint8_t algorithm = header[kBlockAlgorithmOffset];
  const bool compressed = header[kBlockCompressedOffset] != 0;
  const auto encryption =
      static_cast<std::uint16_t>(header[kBlockEncryptionOffset] | (header[kBlockEncryptionOffset + 1] << 8));
  // The engine holds no cipher for this format: no password could pass.
  if (encryption != kBlockNotEncrypted) return false;
  if (blockCount <= 0) return true;

  std::uint8_t* const input = m_work.Input();
  for (std::int32_t block = 0; block < blockCount; ++block) {
    if (ReportStepProgress()) return true;

    std::uint8_t lengthBytes[kBlockLengthLen];
    if (remaining() < static_cast<std::int64_t>(kBlockLengthLen) || !ReadItemData(lengthBytes, sizeof lengthBytes))
      return false;
    m_consumed += static_cast<std::int64_t>(kBlockLengthLen);
    const std::uint32_t length = LoadU32(lengthBytes);
    // A block never reaches beyond the item's data.
    if (static_cast<std::int64_t>(length) > remaining()) return false;

    std::unique_ptr<TStreamDecoder> stream;
    bool streamEnded = false;
    const std::int64_t writtenBefore = m_written;
    if (compressed) {
      if (algorithm != kBlockAlgorithmZlib || length == 0) return false;
      stream = MakeZlibStreamDecoder();
      if (!stream) return false;
    }
    // The block goes through in steps, so its length never decides how much
    // memory it takes.
    std::uint32_t left = length;
    while (left != 0) {
      const auto piece = static_cast<std::size_t>(std::min<std::uint32_t>(left, kIoPiece));
      if (!ReadItemData(input, piece)) return false;
      left -= static_cast<std::uint32_t>(piece);
      if (!compressed) {
        if (!Emit(input, piece)) return false;
        continue;
      }
      if (streamEnded) continue;
      if (!RunDecoder(*stream, input, piece, streamEnded)) return false;
    }
    if (compressed && (!streamEnded || m_written == writtenBefore)) return false;
    m_consumed += length;
  }
  return true;
}

}  // namespace za
