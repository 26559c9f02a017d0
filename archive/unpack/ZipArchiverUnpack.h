#pragma once
// Unpacking one item: its local header, its data through the decoder of its
// method (ZipArchiverMethods.h) or the engine's block format, the
// traditional PKWARE and the AES decryption, and the size, CRC-32 and
// authentication checks.
// Private to the engine; the archiver's ExtractItemToStream is the way in.
// The unpacker knows nothing of the archiver: it asks the run it works for
// (TUnpackRun) and returns how the item ended.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include <string>

#include "ZAComponent.h"
#include "ZAStream.h"
#include "ZipArchiverAes.h"
#include "ZipArchiverAesAhead.h"
#include "ZipArchiverDir.h"
#include "ZipArchiverUnpackInflate.h"

namespace za {

// The three keys of the traditional PKWARE encryption.
class TZipCryptKeys {
 public:
  explicit TZipCryptKeys(std::string_view password);
  // Decrypts data in place; the keys carry on from call to call.
  void Decrypt(std::uint8_t* data, std::size_t count);

 private:
  void Update(std::uint8_t plain);

  std::uint32_t m_key0 = 0x12345678;
  std::uint32_t m_key1 = 0x23456789;
  std::uint32_t m_key2 = 0x34567890;
};

// Bytes of compressed input per step (one pair of progress events).
inline constexpr std::size_t kUnpackStep = 1048576;
// A step is read, unpacked and written in pieces of at most this size, and
// no output buffer is larger: buffers that stay in the processor's cache
// make the copies into and out of the system fast, and an item's size never
// decides how much memory it takes.
inline constexpr std::size_t kIoPiece = 65536;
// The largest inflate output buffer. After each call inflate copies up to
// 32 KiB of its output into its window, so a larger buffer than the input
// piece keeps that copy small.
inline constexpr std::size_t kMaxInflateOutput = 262144;

// What unpacking needs besides the item: the buffers, the raw deflate
// decoder and the free memory, measured once. An extraction run keeps one
// for all its items, so that an item costs no allocation and no system
// call of its own; an item unpacked outside a run gets one of its own.
struct TUnpackWorkspace {
  std::unique_ptr<std::uint8_t[]> input;  // kIoPiece bytes, or null
  std::unique_ptr<std::uint8_t[]> output;
  std::size_t outputCapacity = 0;
  std::unique_ptr<TStreamDecoder> rawDecoder;
  std::uint64_t availableMemory = 0;  // 0: not measured yet
  // Made once a password has opened an AES item of the run.
  std::unique_ptr<TAesKeysAhead> aesAhead;

  std::uint8_t* Input();
  // The output buffer, at least wanted bytes.
  std::uint8_t* Output(std::size_t wanted);
  // The raw deflate decoder, ready for a new stream; null when it cannot
  // get its memory.
  TStreamDecoder* RawDecoder();
};

// What the unpacker asks of the run it unpacks an item for.
class TUnpackRun {
 public:
  virtual ~TUnpackRun() = default;
  // The component that the item's failures name.
  virtual const TZAComponent* Component() const = 0;
  // The password to try first; a password question may change it.
  virtual std::string& Password() = 0;
  // The password did not fit: asks for another one (into Password()).
  // False when the item is to be skipped.
  virtual bool AskPassword(const std::u16string& itemName) = 0;
  // A write of the output failed (a full disk, a file too large, a device
  // error): true to write again, false to cancel the run.
  virtual bool RetryFailedWrite() = 0;
  // Before each step: the share (0 to 1) of the item's packed data read so
  // far and the bytes of output written; true when the run is cancelled.
  virtual bool StepProgress(double itemShare, std::int64_t written) = 0;
};

// How an item's unpacking ended, unless it raised.
enum class TUnpackOutcome : std::uint8_t {
  Complete,   // unpacked in full, size, CRC-32 and authentication passed
  Failed,     // damaged, cut short or the wrong size or CRC-32 (see DataDamaged)
  Skipped,    // no password fitted and the run skipped the item
  Cancelled,  // the run was cancelled (a progress answer, a failed write)
};

// Unpacks one entry from the archive stream (positioned at its local header)
// into output. The workspace is the run's (null: the unpacker's own); with
// a dataLimit, packed data that would reach past that offset of the archive
// (its central directory) is cut there.
class TItemUnpacker {
 public:
  TItemUnpacker(TUnpackRun& run, TUnpackWorkspace* workspace, TZAStream& archive, TZAStream& output,
                const TDirItem& entry, std::optional<std::int64_t> dataLimit);
  ~TItemUnpacker();
  TItemUnpacker(const TItemUnpacker&) = delete;
  TItemUnpacker& operator=(const TItemUnpacker&) = delete;

  // Complete when the item was unpacked completely and passed its size and
  // CRC checks. A local header that cannot be read, or any other failure of
  // the archive stream, raises its EStreamError; a method this build cannot
  // unpack raises native error 65, naming it; a stream that needs more
  // memory than kDecoderMemoryLimit raises native error 69, naming what it
  // needs; an AES item that fails raises 67 or 68.
  // A failed write of the output never raises: it asks the run, and
  // Cancelled follows when the run gives up.
  TUnpackOutcome DecompressItem();

  // The output buffer size for a step of chunk compressed bytes, from the
  // entry's compression ratio: the power of two nearest (on a log scale) to
  // (ratio + 1) * (1.5 * chunk + 267).
  std::uint64_t EstimateOutputSize(std::uint64_t chunk) const;

  // True when a decoder found the compressed data damaged: the item failed
  // for that reason rather than a size or CRC mismatch.
  bool DataDamaged() const { return m_dataDamaged; }
  // The method of the item's data.
  std::uint16_t Method() const { return m_method; }

 private:
  [[noreturn]] void ThrowUnsupportedMethod() const;
  // Reads the salt and verifier of an AES item and finds the password that
  // fits, asking for others; false when none was given or the data is too
  // short. A system that cannot decrypt raises native error 68.
  bool StartAes();
  // Reads and checks the authentication code behind the data.
  bool FinishAes();
  // Stored data, or the data of any method with a stream decoder.
  bool UnpackStoredOrDeflated();
  bool UnpackChunk(std::uint8_t* chunk, std::size_t chunkSize);
  bool UnpackBlockFormat();
  bool ReadItemData(std::uint8_t* buffer, std::size_t count);
  bool WriteItemData(const std::uint8_t* buffer, std::size_t count);
  bool CheckPassword(std::string_view password, std::uint32_t localCrc, std::uint16_t localTime,
                     std::uint16_t localFlags);
  // The two ppProcess events of a step; true when the run was cancelled.
  bool ReportStepProgress();
  // Decodes count bytes of input, writing every byte produced; false on a
  // decoder error (damaged data, a stream that asks for a preset dictionary
  // or makes no progress) or a failed write.
  bool RunDecoder(TStreamDecoder& decoder, const std::uint8_t* input, std::size_t count, bool& streamEnded);
  // Checks, counts and writes bytes of the item's output. Output beyond the
  // declared size is not written and fails the item at once.
  bool Emit(const std::uint8_t* data, std::size_t count);

  TUnpackRun& m_run;
  TZAStream& m_archive;
  TZAStream& m_output;
  const TDirItem& m_entry;
  const std::int64_t m_unpackedSize;
  const std::optional<std::int64_t> m_dataLimit;
  // How the item ends when a step stops it short of Complete.
  bool m_skipped = false;
  bool m_cancelled = false;

  std::int64_t m_compressed = 0;
  std::int64_t m_consumed = 0;
  std::int64_t m_written = 0;
  std::uint32_t m_crc = 0;  // UpdateCrc32's form
  bool m_encrypted = false;
  std::optional<TZipCryptKeys> m_keys;
  std::uint16_t m_localFlags = 0;
  std::uint16_t m_localTime = 0;
  std::uint32_t m_localCrc = 0;

  // The run's workspace, or m_ownWorkspace outside a run.
  TUnpackWorkspace m_ownWorkspace;
  TUnpackWorkspace& m_work;
  std::uint16_t m_method = 0;
  // The workspace's deflate decoder, or m_ownDecoder for other methods.
  TStreamDecoder* m_decoder = nullptr;
  std::unique_ptr<TStreamDecoder> m_ownDecoder;
  bool m_decoderEnded = false;
  bool m_dataDamaged = false;
  // An AES item's 0x9901 block and, once the password fits, its decryptor.
  std::optional<TAesExtra> m_aes;
  std::unique_ptr<TAesItemDecryptor> m_aesDecryptor;
};

}  // namespace za
