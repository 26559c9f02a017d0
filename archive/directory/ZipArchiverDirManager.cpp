// Reads the directory of an archive: the end records, the central headers
// with their extra blocks, and the recovery steps for damaged or prefixed
// archives down to a rebuild from the local headers.

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>

#include "WideStrUtils.h"
#include "WideSystem.h"
#include "ZAConst.h"
#include "ZAExcept.h"
#include "ZipArchiver.h"
#include "ZipArchiverDir.h"
#include "ZipArchiverNames.h"
#include "ZipCrc32.h"
#include "ZipFormat.h"
#include "ZipScan.h"

namespace za {

using namespace zipformat;

namespace {

constexpr std::size_t kArchiveStartChunk = 10000;
constexpr int kArchiveStartNameChecks = 64;
constexpr std::size_t kRebuildChunk = 65535;
constexpr std::uint16_t kMaxRebuildExtraLen = 260;
// How many end records short of the end of the stream are tried, nearest
// the end first, so that a tail full of signatures costs little.
constexpr std::size_t kEndRecordCandidates = 64;
// The window through which a rebuild reads its descriptor candidates, and
// how much of it lies in front of the position that filled it.
constexpr std::int64_t kDescriptorWindow = 65536;
constexpr std::size_t kDescriptorWindowBehind = 64;

void ReadAt(TZAStream& stream, std::int64_t offset, void* buffer, std::size_t count) {
  stream.SetPosition(offset);
  stream.ReadBuffer(buffer, count);
}

TDirItem ParseCentralHeader(std::span<const std::uint8_t, kCentralHeaderLen> bytes) {
  LeCursor c(bytes);
  TDirItem e;
  e.HeaderSignature = c.U32();
  e.MadeByVersion = c.U16();
  e.NeededVersion = c.U16();
  e.PurposeFlags = c.U16();
  e.CompressMethod = c.U16();
  e.ModTime = c.U16();
  e.ModDate = c.U16();
  e.Crc32Value = c.U32();
  e.PackedSize32 = c.U32();
  e.UnpackedSize32 = c.U32();
  e.NameLength = c.U16();
  e.ExtraLength = c.U16();
  e.CommentSize = c.U16();
  e.StartDisk16 = c.U16();
  e.InternalAttr = c.U16();
  e.ExternalAttr = c.U32();
  e.HeaderOffset32 = c.U32();
  return e;
}

LocalHeader ReadLocalHeader(TZAStream& stream, std::int64_t offset) {
  std::uint8_t bytes[kLocalHeaderLen];
  ReadAt(stream, offset, bytes, sizeof bytes);
  return ParseLocalHeader(bytes);
}

// Interprets a Zip64 extended information block: each value is present only
// when its fixed field holds all ones.
void ApplyZip64Block(TDirItem& e, std::span<const std::uint8_t> data) {
  LeCursor c(data);
  auto take64 = [&](std::uint32_t field, std::uint64_t& target) {
    if (field == kZip64Marker32 && c.Remaining() >= 8) target = c.U64();
  };
  TZip64Fields& z = e.Zip64.Edit();
  take64(e.UnpackedSize32, z.Zip64Unpacked);
  take64(e.PackedSize32, z.Zip64Packed);
  take64(e.HeaderOffset32, z.Zip64HeaderOffset);
  if (e.StartDisk16 == kZip64Marker16 && c.Remaining() >= 2) z.Zip64StartDisk = c.U16();
  e.HasZip64Extra = true;
}

// The name of a Unicode name block ("NUCX", a signed count, UTF-16LE code
// units), or false when the block is not one.
bool ParseUnicodeNameBlock(std::span<const std::uint8_t> data, std::u16string& name) {
  LeCursor c(data);
  const std::uint32_t signature = c.U32();
  const auto count = static_cast<std::int32_t>(c.U32());
  if (!c.ok() || signature != kUnicodeNameSig) return false;
  name.clear();
  const std::size_t available = c.Remaining() / 2;
  const std::size_t n = count < 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(count), available);
  name.reserve(n);
  for (std::size_t i = 0; i < n; ++i) name.push_back(static_cast<char16_t>(c.U16()));
  return true;
}

// The name of a UTF-8 path block, or false when the block is not of version
// 1, was written for other name bytes than the stored ones (a tool renamed
// the item and kept the block), or holds no well-formed UTF-8 name.
bool ParseUnicodePathBlock(std::span<const std::uint8_t> data, std::string_view storedName, std::u16string& name) {
  LeCursor c(data);
  const std::uint8_t version = c.U8();
  const std::uint32_t crc = c.U32();
  if (!c.ok() || version != kUnicodePathVersion) return false;
  if (crc != UpdateCrc32(0, reinterpret_cast<const std::uint8_t*>(storedName.data()), storedName.size())) return false;
  std::string_view text(reinterpret_cast<const char*>(data.data() + c.Position()), c.Remaining());
  text = text.substr(0, text.find('\0'));
  if (text.empty() || !IsStrictUtf8(text)) return false;
  name = Utf8ToUtf16(text);
  return true;
}

bool HasNonAscii(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0x80) != 0; });
}

TZAEndRecord ParseEndRecord(std::span<const std::uint8_t> bytes) {
  LeCursor c(bytes);
  TZAEndRecord record;
  record.Signature = c.U32();
  record.DiskNumber = c.U16();
  record.DirectoryDisk = c.U16();
  record.EntriesOnDisk = c.U16();
  record.TotalEntries = c.U16();
  record.DirectorySize = c.U32();
  record.DirectoryOffset = c.U32();
  record.CommentLength = c.U16();
  return record;
}

TZAZip64Locator ReadZip64Locator(TZAStream& stream, std::int64_t offset) {
  std::uint8_t bytes[kZip64LocatorLen];
  ReadAt(stream, offset, bytes, sizeof bytes);
  LeCursor c(bytes);
  TZAZip64Locator locator;
  locator.Signature = c.U32();
  locator.EndRecordDisk = c.U32();
  locator.EndRecordOffset = c.U64();
  locator.TotalDisks = c.U32();
  return locator;
}

void AppendExtraBlock(std::vector<std::uint8_t>& out, std::uint16_t tag, std::span<const std::uint8_t> data) {
  const auto size = static_cast<std::uint16_t>(data.size());
  const std::uint8_t header[kExtraBlockHeaderLen] = {
      static_cast<std::uint8_t>(tag & 0xFF), static_cast<std::uint8_t>(tag >> 8),
      static_cast<std::uint8_t>(size & 0xFF), static_cast<std::uint8_t>(size >> 8)};
  out.insert(out.end(), std::begin(header), std::end(header));
  out.insert(out.end(), data.begin(), data.end());
}

// Takes the extra area of a central header into entry: the blocks in their
// stored form, each size cut to what the area holds so that no later walk
// reads past it, and the values of a Zip64 block. A fragment at the end too
// short for a block header is dropped. Returns the name a Unicode block
// gives, if any: the engine's own block names the item whatever else the
// entry holds, a UTF-8 path block included, before or after it; of blocks of
// one kind the last usable one counts.
std::optional<std::u16string> TakeExtraArea(TDirItem& entry, std::span<const std::uint8_t> area,
                                            std::string_view storedName, std::vector<std::uint8_t>& kept) {
  kept.clear();
  std::optional<std::u16string> engineName;
  std::optional<std::u16string> pathName;
  std::u16string name;
  LeCursor c(area);
  while (c.Remaining() >= kExtraBlockHeaderLen) {
    const std::uint16_t tag = c.U16();
    const std::size_t declared = c.U16();
    const std::span<const std::uint8_t> data = c.Bytes(std::min(declared, c.Remaining()));
    AppendExtraBlock(kept, tag, data);
    if (tag == kExtraZip64) {
      ApplyZip64Block(entry, data);
    } else if (tag == kExtraUnicodeName && ParseUnicodeNameBlock(data, name)) {
      engineName = name;
    } else if (tag == kExtraUnicodePath && ParseUnicodePathBlock(data, storedName, name)) {
      pathName = name;
    }
  }
  entry.ExtraFields.Assign(kept);
  return engineName ? engineName : pathName;
}

// The entry a local header at offset stands for when there is no directory.
// Whether it is a folder is up to its name.
TDirItem EntryFromLocalHeader(const LocalHeader& h, std::int64_t offset) {
  TDirItem entry;
  entry.HeaderSignature = h.signature;
  entry.MadeByVersion = h.neededVersion;
  entry.NeededVersion = h.neededVersion;
  entry.PurposeFlags = h.flags;
  entry.CompressMethod = h.method;
  entry.ModTime = h.time;
  entry.ModDate = h.date;
  entry.Crc32Value = h.crc;
  entry.PackedSize32 = h.packedSize;
  entry.UnpackedSize32 = h.unpackedSize;
  entry.NameLength = h.nameLength;
  entry.ExtraLength = h.extraLength;
  entry.ExternalAttr = kDosAttrArchive;
  if (offset < static_cast<std::int64_t>(kZip64Marker32)) {
    entry.HeaderOffset32 = static_cast<std::uint32_t>(offset);
  } else {
    entry.HeaderOffset32 = kZip64Marker32;
    entry.Zip64.Edit().Zip64HeaderOffset = static_cast<std::uint64_t>(offset);
  }
  return entry;
}

// The Zip64 block of a local header's extra area, if it has one.
std::optional<std::span<const std::uint8_t>> LocalZip64Block(std::span<const std::uint8_t> area) {
  LeCursor c(area);
  while (c.Remaining() >= kExtraBlockHeaderLen) {
    const std::uint16_t tag = c.U16();
    const std::size_t declared = c.U16();
    const std::span<const std::uint8_t> data = c.Bytes(std::min(declared, c.Remaining()));
    if (tag == kExtraZip64) return data;
  }
  return std::nullopt;
}

// The signatures the records of an archive start with.
constexpr std::uint32_t kRecordSignatures[] = {kLocalHeaderSig, kDataDescriptorSig, kCentralHeaderSig, kEndRecordSig,
                                               kZip64EndRecordSig};

// What may follow a data descriptor.
bool IsRecordSignature(std::uint32_t signature) {
  return std::find(std::begin(kRecordSignatures), std::end(kRecordSignatures), signature) !=
         std::end(kRecordSignatures);
}

// The forms of a data descriptor: CRC-32, packed and unpacked size, behind
// an optional signature; the sizes take 8 bytes each behind a Zip64 local
// header.
struct DescriptorForm {
  bool withSignature;
  bool wide;
  std::size_t Length() const { return (withSignature ? 4 : 0) + 4 + (wide ? 16 : 8); }
};
constexpr DescriptorForm kSignedNarrow{true, false};
constexpr DescriptorForm kSignedWide{true, true};
constexpr DescriptorForm kUnsignedNarrow{false, false};
constexpr DescriptorForm kUnsignedWide{false, true};

struct Descriptor {
  std::uint32_t crc = 0;
  std::uint64_t packed = 0;
  std::uint64_t unpacked = 0;
  bool wide = false;
};

// Matches the data descriptors of a rebuild to the streamed items (flag
// bit 3) waiting for them. A descriptor belongs to the item whose data
// starts its packed size in front of it, so that descriptors inside an
// item's data (a streamed archive stored in a streamed archive) find their
// own items. Each candidate is one lookup, so a rebuild stays linear in the
// stream size however many items wait.
class DescriptorMatcher {
 public:
  explicit DescriptorMatcher(TZAStream& stream) : m_stream(stream), m_size(stream.Size()) {}

  // The item of entry index waits for the descriptor behind its data, which
  // starts at dataStart; dataStart grows from call to call.
  void Wait(std::int64_t dataStart, std::int32_t index, bool zip64) {
    m_waiting.push_back({dataStart, index, zip64, false});
    ++m_open;
  }

  // A descriptor signature at offset: the item whose data ends there takes
  // it. A 32- and a 64-bit reading that both fit are told apart by a record
  // (or the end of the stream) right behind and then by the item's Zip64
  // header.
  void SignedAt(std::int64_t offset, TZADirArray& entries) {
    Waiting* best = nullptr;
    Descriptor bestDescriptor;
    int bestScore = -1;
    for (const DescriptorForm form : {kSignedNarrow, kSignedWide}) {
      Descriptor d;
      Waiting* item = Match(offset, form, d);
      if (item == nullptr) continue;
      const int score = (EndsAtRecord(offset + static_cast<std::int64_t>(form.Length())) ? 2 : 0) +
                        (form.wide == item->zip64 ? 1 : 0);
      if (score > bestScore) {
        best = item;
        bestDescriptor = d;
        bestScore = score;
      }
    }
    if (best != nullptr) Close(*best, bestDescriptor, entries);
  }

  // A record starts at boundary, or the stream ends there: a descriptor
  // without signature may end right in front of it.
  void UnsignedEndingAt(std::int64_t boundary, TZADirArray& entries) {
    for (const DescriptorForm form : {kUnsignedNarrow, kUnsignedWide}) {
      const std::int64_t offset = boundary - static_cast<std::int64_t>(form.Length());
      Descriptor d;
      if (Waiting* item = Match(offset, form, d)) {
        Close(*item, d, entries);
        return;
      }
    }
  }

  // Calls f(index) for every item whose descriptor was not found.
  template <typename F>
  void ForEachUnmatched(F f) const {
    for (const Waiting& w : m_waiting)
      if (!w.done) f(w.index);
  }

 private:
  struct Waiting {
    std::int64_t dataStart;
    std::int32_t index;
    bool zip64;
    bool done;
  };

  // The waiting item whose data the descriptor at offset, read in form,
  // closes, and the descriptor; null when there is none.
  Waiting* Match(std::int64_t offset, DescriptorForm form, Descriptor& d) {
    if (m_open == 0 || offset < 0 || m_size - offset < static_cast<std::int64_t>(form.Length())) return nullptr;
    std::uint8_t bytes[kDataDescriptorLen + 8];
    ReadNear(offset, bytes, form.Length());
    LeCursor c(std::span<const std::uint8_t>(bytes, form.Length()));
    if (form.withSignature && c.U32() != kDataDescriptorSig) return nullptr;
    d.crc = c.U32();
    d.packed = form.wide ? c.U64() : c.U32();
    d.unpacked = form.wide ? c.U64() : c.U32();
    d.wide = form.wide;
    if (d.packed > static_cast<std::uint64_t>(offset)) return nullptr;
    const std::int64_t dataStart = offset - static_cast<std::int64_t>(d.packed);
    const auto it = std::lower_bound(m_waiting.begin(), m_waiting.end(), dataStart,
                                     [](const Waiting& w, std::int64_t at) { return w.dataStart < at; });
    if (it == m_waiting.end() || it->dataStart != dataStart || it->done) return nullptr;
    return &*it;
  }

  bool EndsAtRecord(std::int64_t offset) {
    if (offset == m_size) return true;
    if (m_size - offset < 4) return false;
    std::uint8_t next[4];
    ReadNear(offset, next, sizeof next);
    return IsRecordSignature(LoadU32(next));
  }

  void Close(Waiting& item, const Descriptor& d, TZADirArray& entries) {
    item.done = true;
    --m_open;
    TDirItem& entry = entries.EntryAt(item.index);
    entry.Crc32Value = d.crc;
    if (d.wide) {
      entry.PackedSize32 = kZip64Marker32;
      entry.UnpackedSize32 = kZip64Marker32;
      TZip64Fields& z = entry.Zip64.Edit();
      z.Zip64Packed = d.packed;
      z.Zip64Unpacked = d.unpacked;
    } else {
      entry.PackedSize32 = static_cast<std::uint32_t>(d.packed);
      entry.UnpackedSize32 = static_cast<std::uint32_t>(d.unpacked);
    }
  }

  // Reads count bytes at offset, which lies inside the stream, through a
  // window of the stream: the candidates of one scan position lie within a
  // few bytes of it and the scan only moves forward, so a stream full of
  // signatures costs few reads.
  void ReadNear(std::int64_t offset, std::uint8_t* out, std::size_t count) {
    const std::int64_t windowEnd = m_windowStart + static_cast<std::int64_t>(m_window.size());
    if (offset < m_windowStart || offset + static_cast<std::int64_t>(count) > windowEnd) {
      m_windowStart = std::max<std::int64_t>(offset - static_cast<std::int64_t>(kDescriptorWindowBehind), 0);
      const auto length = static_cast<std::size_t>(std::min<std::int64_t>(kDescriptorWindow, m_size - m_windowStart));
      m_window.resize(length);
      ReadAt(m_stream, m_windowStart, m_window.data(), length);
    }
    std::memcpy(out, m_window.data() + (offset - m_windowStart), count);
  }

  TZAStream& m_stream;
  std::int64_t m_size;
  std::vector<Waiting> m_waiting;  // by dataStart, which grows
  std::size_t m_open = 0;          // waiting items not yet done
  std::vector<std::uint8_t> m_window;
  std::int64_t m_windowStart = 0;
};

}  // namespace

// Scratch buffers of ReadEntries, reused from entry to entry so that a large
// directory costs no allocation per entry.
struct TZADirManager::EntryBuffers {
  std::string storedName;
  std::vector<std::uint8_t> extraArea;
  std::vector<std::uint8_t> keptBlocks;
  std::string comment;
};

TZADirManager::TZADirManager(TZAStream& stream, const TZABaseArchiver* archiver, bool createMode)
    : ArchiveStream(stream), CreateMode(createMode), Archiver(archiver) {
  ForeignStream = archiver == nullptr || archiver->OpenStream() != &stream;
  HasZip64 = false;
  ArchiveStart = 0;
  ResetDirectory();
}

void TZADirManager::ResetDirectory() {
  Entries.SetEntryCount(0);
  Entries.NameIndex.ClearAll();
  EndRecord = TZAEndRecord{};
  EndRecord.Signature = kEndRecordSig;
}

std::u16string TZADirManager::DecodeName(std::string bytes, std::uint16_t flags) const {
  if (const auto zero = bytes.find('\0'); zero != std::string::npos) bytes.resize(zero);
  // Flag bit 11 marks a UTF-8 name, which is what current zip tools write for
  // any non-ASCII name. macOS's archiver writes UTF-8 names without the flag,
  // so a name that is well-formed UTF-8 and not plain ASCII is read as UTF-8
  // too: a name in an 8-bit code page is hardly ever well-formed UTF-8 by
  // chance, as every byte above 0x7F would have to stand in a valid lead and
  // continuation sequence. Any other name, and one that is not valid UTF-8
  // despite the flag, is read in the 8-bit code page.
  if (((flags & kFlagUtf8Name) != 0 || HasNonAscii(bytes)) && IsStrictUtf8(bytes)) return Utf8ToUtf16(bytes);
  const bool oem = Archiver == nullptr || Archiver->Options.OEMFileNames;
  if (oem) OemToAnsiInPlace(bytes);
  return AnsiToWide(bytes);
}

// The recovery steps, in the order they apply: bytes appended behind the
// end record (an earlier record whose directory lies where it says), no end
// record (rebuild, or an empty archive whose end record does not reach the
// end), Zip64 records (found where the locator points or in front of it), a
// directory that is not where the end records place it (rebuild), and a
// prefix in front of the archive (its start looked for, the offsets moved by
// it).
void TZADirManager::ReadDirectory() {
  Rebuilt = false;
  HasZip64 = false;
  DroppedItems = 0;
  const EndRecordScan scan = ScanForEndRecord();
  std::string firstStoredName;
  std::optional<DirectoryPlace> place;
  if (scan.exact.offset >= 0) place = ReadDirectoryOf(scan.exact, false, firstStoredName);
  const bool exactHasZip64 = HasZip64;
  // Download padding, a signature block or a tool's trailer behind an
  // archive leave its end record short of the end; such an archive is read
  // through its own directory, not rebuilt.
  for (std::size_t i = 0; !place && i < scan.inside.size(); ++i)
    place = ReadDirectoryOf(scan.inside[i], true, firstStoredName);
  if (!place) {
    EndRecord = scan.exact.record;
    ZipComment = scan.comment;
    HasZip64 = exactHasZip64;
    if (scan.exact.offset < 0)
      RebuildOrTakeEmptyRecord(scan.loose);
    else
      RebuildFromLocalHeaders();
    return;
  }
  if (place->volume == 0) {
    if (const auto start = FindArchiveStart(place->end, place->PrefixLength(), firstStoredName)) ArchiveStart = *start;
  }
  ShiftHeaderOffsets();
}

std::optional<TZADirManager::DirectoryPlace> TZADirManager::ReadDirectoryOf(const EndRecordAt& at, bool strict,
                                                                            std::string& firstStoredName) {
  EndRecord = at.record;
  const std::int64_t commentStart = at.offset + static_cast<std::int64_t>(kEndRecordLen);
  ZipComment.assign(EndRecord.CommentLength, '\0');
  if (!ZipComment.empty()) ReadAt(ArchiveStream, commentStart, ZipComment.data(), ZipComment.size());
  std::optional<DirectoryPlace> place;
  if (!strict) {
    place = PlaceDirectory(at.offset);
  } else {
    // A record short of the end may be data that holds its signature: it
    // counts only when everything it says fits.
    try {
      place = PlaceDirectory(at.offset);
    } catch (const EZAException&) {
      return std::nullopt;
    }
    if (place && (place->PrefixLength() < 0 || RecordsBehind(at) || ItemInFrontReaches(place->PrefixLength())))
      return std::nullopt;
  }
  if (!place || !ReadEntries(*place, firstStoredName)) return std::nullopt;
  return place;
}

std::int64_t TZADirManager::FindEndRecord() {
  const EndRecordScan scan = ScanForEndRecord();
  EndRecord = scan.exact.record;
  ZipComment = scan.comment;
  return scan.exact.offset;
}

// An archive with bytes appended has junk behind its end record, not the
// records of items: an end record followed by local headers, descriptors or
// central headers is that of an archive stored inside an item of a larger
// one.
bool TZADirManager::RecordsBehind(const EndRecordAt& at) const {
  static constexpr std::uint32_t kItemRecords[] = {kLocalHeaderSig, kDataDescriptorSig, kCentralHeaderSig};
  const std::int64_t junk = at.offset + static_cast<std::int64_t>(kEndRecordLen) + at.record.CommentLength;
  SignatureScanner records(ArchiveStream, kItemRecords, junk, kRebuildChunk);
  return records.Next() >= 0;
}

// Whether a local header in front of archiveStart has data that reaches
// to it or has no size to tell (flag bit 3): the archive is then an item's
// data, as a streamed archive stored in another one whose directory is gone.
bool TZADirManager::ItemInFrontReaches(std::int64_t archiveStart) const {
  SignatureScanner headers(ArchiveStream, kLocalHeaderSig, 0, kRebuildChunk);
  for (std::int64_t p = headers.Next(); p >= 0 && p < archiveStart; p = headers.Next()) {
    if (archiveStart - p < static_cast<std::int64_t>(kLocalHeaderLen)) break;
    const LocalHeader h = ReadLocalHeader(ArchiveStream, p);
    if ((h.flags & kFlagDataDescriptor) != 0 || h.packedSize == kZip64Marker32) return true;
    const std::int64_t dataEnd =
        p + static_cast<std::int64_t>(kLocalHeaderLen) + h.nameLength + h.extraLength + h.packedSize;
    if (dataEnd > archiveStart) return true;
  }
  return false;
}

TZADirManager::EndRecordScan TZADirManager::ScanForEndRecord() const {
  EndRecordScan scan;
  const std::int64_t size = ArchiveStream.Size();
  const auto window = static_cast<std::size_t>(std::min<std::int64_t>(size, kEndRecordScanLen));
  if (window < kEndRecordLen) return scan;
  std::vector<std::uint8_t> tail(window);
  const std::int64_t tailStart = size - static_cast<std::int64_t>(window);
  ReadAt(ArchiveStream, tailStart, tail.data(), window);

  // Backwards from the end: the first record whose comment length reaches
  // exactly to the end of the stream is exact, so a signature inside the
  // comment itself is passed over; records whose comment ends short of the
  // end are kept for an archive with bytes appended.
  for (std::size_t start = window - kEndRecordLen + 1; start-- > 0;) {
    if (LoadU32(tail.data() + start) != kEndRecordSig) continue;
    const EndRecordAt found{tailStart + static_cast<std::int64_t>(start),
                            ParseEndRecord(std::span<const std::uint8_t>(tail).subspan(start, kEndRecordLen))};
    const std::size_t room = window - start - kEndRecordLen;
    if (found.record.CommentLength == room && scan.exact.offset < 0) {
      scan.exact = found;
      scan.comment.assign(reinterpret_cast<const char*>(tail.data() + start + kEndRecordLen),
                          found.record.CommentLength);
      continue;
    }
    if (scan.loose.offset < 0 && scan.exact.offset < 0) scan.loose = found;
    if (found.record.CommentLength < room && scan.inside.size() < kEndRecordCandidates) scan.inside.push_back(found);
  }
  return scan;
}

void TZADirManager::RebuildOrTakeEmptyRecord(const EndRecordAt& loose) {
  try {
    RebuildFromLocalHeaders();
  } catch (const EZAException& e) {
    if (e.NativeError() != native::kInvalidArchive || !TakeLooseEmptyRecord(loose)) throw;
  }
}

bool TZADirManager::TakeLooseEmptyRecord(const EndRecordAt& loose) {
  // An empty archive followed by junk (or with a comment length that lies)
  // has no local header to rebuild from; its end record still says all there
  // is to say.
  if (loose.offset < 0 || loose.record.TotalEntries != 0 || loose.record.EntriesOnDisk != 0) return false;
  EndRecord = loose.record;
  const std::int64_t commentStart = loose.offset + static_cast<std::int64_t>(kEndRecordLen);
  const auto available =
      static_cast<std::size_t>(std::min<std::int64_t>(EndRecord.CommentLength, ArchiveStream.Size() - commentStart));
  ZipComment.assign(available, '\0');
  if (available != 0) ReadAt(ArchiveStream, commentStart, ZipComment.data(), available);
  Entries.ClearEntries();
  Rebuilt = false;
  ArchiveStart = loose.offset;
  DirectoryOffset = loose.offset;
  return true;
}

// Where the end records at endOffset place the directory, or nothing when
// they cannot say (a count of all ones without Zip64 records, a size that
// reaches before the stream): the local headers are then the better source.
std::optional<TZADirManager::DirectoryPlace> TZADirManager::PlaceDirectory(std::int64_t endOffset) {
  const std::int64_t zip64Offset = FindZip64EndRecord(endOffset);
  HasZip64 = zip64Offset >= 0;
  DirectoryPlace place;
  place.volume = EndRecord.DiskNumber;
  if (place.volume == kZip64Marker16) place.volume = HasZip64 ? Zip64Locator.TotalDisks - 1 : 0;
  if (HasZip64) {
    place.end = zip64Offset;
    if (__builtin_sub_overflow(place.end, static_cast<std::int64_t>(Zip64EndRecord.DirectorySize), &place.start))
      return std::nullopt;
    place.count = static_cast<std::uint32_t>(Zip64EndRecord.TotalEntries);
    place.recordedStart = Zip64EndRecord.DirectoryOffset;
  } else {
    if (EndRecord.TotalEntries == kZip64Marker16) return std::nullopt;
    place.end = endOffset;
    place.start = place.end - static_cast<std::int32_t>(EndRecord.DirectorySize);
    place.count = EndRecord.TotalEntries;
    place.recordedStart = EndRecord.DirectoryOffset;
  }
  if (place.start < 0) return std::nullopt;
  return place;
}

std::int64_t TZADirManager::DirectoryPlace::PrefixLength() const {
  // The directory is placed from the end of the stream, so the distance to
  // its recorded offset is the length of any prefix the offsets leave out.
  return recordedStart <= static_cast<std::uint64_t>(start) ? start - static_cast<std::int64_t>(recordedStart) : -1;
}

// The offset of the Zip64 end record in front of the classic one at
// endOffset, or -1 when the archive has none. Raises native error 40 when a
// locator stands there without its record and the classic record defers to
// Zip64 values.
std::int64_t TZADirManager::FindZip64EndRecord(std::int64_t endOffset) {
  if (endOffset <= static_cast<std::int64_t>(kZip64LocatorLen)) return -1;
  const std::int64_t locatorOffset = endOffset - static_cast<std::int64_t>(kZip64LocatorLen);
  Zip64Locator = ReadZip64Locator(ArchiveStream, locatorOffset);
  if (Zip64Locator.Signature != kZip64LocatorSig) return -1;
  const std::int64_t record = LocateZip64EndRecord(locatorOffset, Zip64Locator.EndRecordOffset);
  if (record < 0 && ClassicRecordNeedsZip64()) throw EZAException::Create(native::kNoZip64EndRecord, Archiver);
  // Otherwise a missing record means the locator signature is data that
  // happens to stand there (a stored name can hold it); the classic record
  // says all there is.
  return record;
}

bool TZADirManager::ClassicRecordNeedsZip64() const {
  const TZAEndRecord& r = EndRecord;
  return r.DiskNumber == kZip64Marker16 || r.DirectoryDisk == kZip64Marker16 || r.EntriesOnDisk == kZip64Marker16 ||
         r.TotalEntries == kZip64Marker16 || r.DirectorySize == kZip64Marker32 || r.DirectoryOffset == kZip64Marker32;
}

bool TZADirManager::ReadZip64EndRecord(std::int64_t offset) {
  if (offset < 0 || offset > ArchiveStream.Size() - static_cast<std::int64_t>(kZip64EndRecordLen)) return false;
  std::uint8_t bytes[kZip64EndRecordLen];
  ReadAt(ArchiveStream, offset, bytes, sizeof bytes);
  LeCursor c(bytes);
  TZAZip64EndRecord record;
  record.Signature = c.U32();
  record.RecordSize = c.U64();
  record.MadeByVersion = c.U16();
  record.NeededVersion = c.U16();
  record.DiskNumber = c.U32();
  record.DirectoryDisk = c.U32();
  record.EntriesOnDisk = c.U64();
  record.TotalEntries = c.U64();
  record.DirectorySize = c.U64();
  record.DirectoryOffset = c.U64();
  if (record.Signature != kZip64EndRecordSig) return false;
  Zip64EndRecord = record;
  return true;
}

std::int64_t TZADirManager::LocateZip64EndRecord(std::int64_t locatorOffset, std::uint64_t pointedOffset) {
  // The record is looked for where the locator points and, failing that, in
  // front of the locator, where writers put it: an archive behind a prefix
  // whose offsets count from its own start points too early. A record that
  // ends at the locator is preferred to one that merely holds the signature.
  // A locator pointing outside the stream counts as missing, not as a read
  // error.
  if (locatorOffset <= static_cast<std::int64_t>(kZip64EndRecordLen)) return -1;
  const std::int64_t pointed =
      pointedOffset > static_cast<std::uint64_t>(locatorOffset) ? -1 : static_cast<std::int64_t>(pointedOffset);
  auto endsAtLocator = [&](std::int64_t at) {
    return locatorOffset - at >= static_cast<std::int64_t>(kZip64EndRecordLen) &&
           Zip64EndRecord.RecordSize == static_cast<std::uint64_t>(locatorOffset - at) - kZip64EndRecordSizeBase;
  };
  if (ReadZip64EndRecord(pointed) && endsAtLocator(pointed)) return pointed;
  const std::int64_t adjacent = locatorOffset - static_cast<std::int64_t>(kZip64EndRecordLen);
  if (ReadZip64EndRecord(adjacent)) return adjacent;

  // A record with extensible data stands further in front; its size field
  // must reach exactly to the locator.
  const auto window = static_cast<std::size_t>(
      std::min<std::int64_t>(locatorOffset, static_cast<std::int64_t>(kZip64EndRecordScanLen)));
  std::vector<std::uint8_t> bytes(window);
  const std::int64_t windowStart = locatorOffset - static_cast<std::int64_t>(window);
  ReadAt(ArchiveStream, windowStart, bytes.data(), window);
  for (std::size_t i = window - kZip64EndRecordLen; i-- > 0;) {
    if (LoadU32(bytes.data() + i) != kZip64EndRecordSig) continue;
    LeCursor c(std::span<const std::uint8_t>(bytes).subspan(i + 4, 8));
    if (c.U64() != window - i - kZip64EndRecordSizeBase) continue;
    const std::int64_t at = windowStart + static_cast<std::int64_t>(i);
    if (ReadZip64EndRecord(at)) return at;
  }
  return ReadZip64EndRecord(pointed) ? pointed : -1;
}

// Reads the entries where place puts them; false when the directory is not
// there (no central header where one should stand, a count that lies, a
// read past the stream), when the caller rebuilds instead. firstStoredName
// receives the first entry's name as stored.
bool TZADirManager::ReadEntries(const DirectoryPlace& place, std::string& firstStoredName) {
  try {
    DirectoryOffset = place.start;
    ReserveEntries(place);
    SequentialReader reader(ArchiveStream, place.start);
    EntryBuffers buffers;
    for (std::uint32_t i = 0; i < place.count; ++i) {
      const auto index = static_cast<std::int32_t>(i);
      if (index >= Entries.EntryCount()) Entries.SetEntryCount(index + 1);
      if (!ReadCentralEntry(reader, index, buffers)) return false;
      if (i == 0) firstStoredName = buffers.storedName;
    }
    // Another central header behind the last counted one means the count
    // lies (writers have been seen to store 0); the local headers then give
    // the whole list.
    if (reader.Position() + 4 <= place.end) {
      std::uint8_t next[4];
      reader.Read(next, sizeof next);
      if (LoadU32(next) == kCentralHeaderSig) return false;
    }
    return true;
  } catch (const std::exception&) {
    // Any failure inside the entries (short read, bad name index, memory)
    // sends the reader to the rebuild; the caller does that.
    return false;
  }
}

void TZADirManager::ReserveEntries(const DirectoryPlace& place) {
  // Every entry takes at least a fixed header's worth of the directory, so a
  // count larger than the directory's room can hold is never allocated for
  // up front; a count that fits is allocated exactly.
  Entries.SetEntryCount(0);
  Entries.NameIndex.ClearAll();
  const std::int64_t room = std::max<std::int64_t>(place.end - place.start, 0);
  const auto fits = static_cast<std::uint32_t>(std::min<std::int64_t>(
      room / static_cast<std::int64_t>(kCentralHeaderLen), std::numeric_limits<std::int32_t>::max()));
  const std::uint32_t initial = std::min(place.count, fits);
  Entries.SetEntryCount(static_cast<std::int32_t>(initial));
  Entries.NameIndex.Reserve(initial);
}

// Reads the central header at the reader into entry index; false when the
// record there is no central header, which means the directory is not where
// the end record places it (a size field that lies, or data in between).
bool TZADirManager::ReadCentralEntry(SequentialReader& reader, std::int32_t index, EntryBuffers& buffers) {
  std::uint8_t fixed[kCentralHeaderLen];
  reader.Read(fixed, sizeof fixed);
  TDirItem& entry = Entries.EntryAt(index);
  entry = ParseCentralHeader(fixed);
  if (entry.HeaderSignature != kCentralHeaderSig) return false;

  buffers.storedName.resize(entry.NameLength);
  reader.Read(buffers.storedName.data(), buffers.storedName.size());
  buffers.extraArea.resize(entry.ExtraLength);
  reader.Read(buffers.extraArea.data(), buffers.extraArea.size());
  std::optional<std::u16string> name = TakeExtraArea(entry, buffers.extraArea, buffers.storedName, buffers.keptBlocks);
  Entries.SetEntryName(index, name ? *name : DecodeName(buffers.storedName, entry.PurposeFlags));

  if (entry.CommentSize != 0) {
    buffers.comment.resize(entry.CommentSize);
    reader.Read(buffers.comment.data(), buffers.comment.size());
    entry.EntryComment = buffers.comment;
  }
  return true;
}

// The stream offset of the first item's local header (endOffset for an
// empty archive), or nothing when no header qualifies. prefixLength is how
// far the directory lies behind its recorded offset, or negative when that
// is not known; a first local header without CRC and sizes is looked for
// that far behind its recorded offset.
std::optional<std::int64_t> TZADirManager::FindArchiveStart(std::int64_t endOffset, std::int64_t prefixLength,
                                                            std::string_view firstStoredName) {
  // An empty archive starts at its end record. The classic record's count
  // alone does not say so: a writer may leave it 0 and count the entries in
  // the Zip64 end record only.
  if (Entries.EntryCount() == 0) return endOffset;
  const TDirItem& first = Entries.EntryAt(0);
  const std::int64_t size = ArchiveStream.Size();
  const std::int64_t firstOffset = std::max<std::int64_t>(first.HeaderOffset(), 0);
  // A streaming writer leaves the CRC and sizes of a local header zero
  // behind flag bit 3 and a Zip64 writer puts all ones there, so such a
  // header is known by its name instead: only the one where the directory's
  // displacement puts it, since the prefix may hold an earlier archive with
  // the same first item. Without a usable displacement (a streamed Zip64
  // archive records its directory offset as all ones) a limited number of
  // likely headers are tried, so that a stream full of signatures costs no
  // more than the scan itself.
  std::int64_t expected = -1;
  if (prefixLength < 0 || __builtin_add_overflow(firstOffset, prefixLength, &expected)) expected = -1;
  int nameChecksLeft = kArchiveStartNameChecks;
  SignatureScanner scanner(ArchiveStream, kLocalHeaderSig, firstOffset, kArchiveStartChunk);
  for (std::int64_t hit = scanner.Next(); hit >= 0; hit = scanner.Next()) {
    if (size - hit < static_cast<std::int64_t>(kLocalHeaderLen)) break;
    const LocalHeader h = ReadLocalHeader(ArchiveStream, hit);
    if (size - hit - static_cast<std::int64_t>(kLocalHeaderLen) < h.nameLength) continue;
    const bool sameStamp = h.neededVersion == first.NeededVersion && h.method == first.CompressMethod &&
                           h.time == first.ModTime && h.date == first.ModDate;
    const bool sameItem = sameStamp && h.crc == first.Crc32Value && h.packedSize == first.PackedSize32 &&
                          h.unpackedSize == first.UnpackedSize32;
    if (hit == 0 || sameItem) return hit;
    const bool sizesHeld =
        (h.flags & kFlagDataDescriptor) == 0 && h.packedSize != kZip64Marker32 && h.unpackedSize != kZip64Marker32;
    if (expected >= 0) {
      if (hit == expected && LocalNameIs(hit, h.nameLength, firstStoredName)) return hit;
    } else if (!sizesHeld && sameStamp && h.nameLength == firstStoredName.size() && nameChecksLeft > 0) {
      --nameChecksLeft;
      if (LocalNameIs(hit, h.nameLength, firstStoredName)) return hit;
    }
  }
  return std::nullopt;
}

bool TZADirManager::LocalNameIs(std::int64_t headerOffset, std::uint16_t nameLength, std::string_view name) {
  if (nameLength != name.size()) return false;
  std::string stored(nameLength, '\0');
  if (!stored.empty())
    ReadAt(ArchiveStream, headerOffset + static_cast<std::int64_t>(kLocalHeaderLen), stored.data(), stored.size());
  return stored == name;
}

void TZADirManager::ShiftHeaderOffsets() {
  const auto start32 = static_cast<std::uint32_t>(ArchiveStart);
  for (std::int32_t i = 0; i < Entries.EntryCount(); ++i) {
    const TDirItem& probe = Entries.EntryAt(i);
    if (probe.PackedSize() == 0) continue;
    if (probe.HeaderOffset() >= ArchiveStart) return;
    for (std::int32_t k = 0; k < Entries.EntryCount(); ++k) {
      TDirItem& entry = Entries.EntryAt(k);
      if ((entry.ExternalAttr & kDosAttrDirectory) != 0) continue;
      // An offset of all ones refers to the Zip64 value and must stay the
      // marker; the Zip64 value moves instead.
      if (entry.HeaderOffset32 != kZip64Marker32)
        entry.HeaderOffset32 += start32;
      else
        entry.Zip64.Edit().Zip64HeaderOffset += static_cast<std::uint64_t>(ArchiveStart);
    }
    return;
  }
}

void TZADirManager::RebuildFromLocalHeaders() {
  Rebuilt = true;
  DroppedItems = 0;
  Entries.ClearEntries();
  const std::int64_t size = ArchiveStream.Size();
  SignatureScanner records(ArchiveStream, kRecordSignatures, 0, kRebuildChunk);
  DescriptorMatcher descriptors(ArchiveStream);
  bool anyHeader = false;
  std::string name;
  std::vector<std::uint8_t> extra;
  for (std::int64_t p = records.Next(); p >= 0; p = records.Next()) {
    const std::uint32_t signature = records.LastSignature();
    descriptors.UnsignedEndingAt(p, Entries);
    if (signature == kDataDescriptorSig) descriptors.SignedAt(p, Entries);
    if (signature != kLocalHeaderSig) continue;
    if (size - p < static_cast<std::int64_t>(kLocalHeaderLen)) {
      ++DroppedItems;  // cut off by the end of the stream
      continue;
    }
    anyHeader = true;
    const LocalHeader h = ReadLocalHeader(ArchiveStream, p);
    if (h.extraLength > kMaxRebuildExtraLen) continue;
    const std::int64_t nameStart = p + static_cast<std::int64_t>(kLocalHeaderLen);
    const std::int64_t dataStart = nameStart + h.nameLength + h.extraLength;
    if (dataStart > size) {
      ++DroppedItems;
      continue;
    }
    // A real local header never starts inside another one's name or extra
    // area; skipping them keeps the rebuild linear in the stream size.
    records.SkipTo(dataStart);
    name.resize(h.nameLength);
    if (!name.empty()) ReadAt(ArchiveStream, nameStart, name.data(), name.size());
    extra.resize(h.extraLength);
    if (!extra.empty()) ReadAt(ArchiveStream, nameStart + h.nameLength, extra.data(), extra.size());

    const std::int32_t index = Entries.EntryCount();
    Entries.SetEntryCount(index + 1);
    TDirItem& entry = Entries.EntryAt(index);
    entry = EntryFromLocalHeader(h, p);
    const std::u16string decoded = name.empty() ? std::u16string() : DecodeName(name, h.flags);
    if (!decoded.empty() && (decoded.back() == u'/' || decoded.back() == u'\\')) entry.ExternalAttr = kDosAttrDirectory;
    Entries.SetEntryName(index, decoded);

    const std::optional<std::span<const std::uint8_t>> zip64 = LocalZip64Block(extra);
    const bool sizesDeferred = h.packedSize == kZip64Marker32 || h.unpackedSize == kZip64Marker32;
    if (zip64 && sizesDeferred) ApplyZip64Block(entry, *zip64);
    if ((h.flags & kFlagDataDescriptor) != 0) {
      descriptors.Wait(dataStart, index, zip64.has_value() || sizesDeferred);
      continue;
    }
    // The local header's sizes delimit the data; sizes deferred to a Zip64
    // block that is not there, or data reaching past the stream, do not. A
    // zero-length file has neither data nor a CRC to confirm it, and a
    // header cut off from its item looks the same: it fails rather than
    // yield a file nobody can check.
    const std::int64_t packed = entry.PackedSize();
    const bool unconfirmed = packed == 0 && entry.UnpackedSize() == 0 && (entry.ExternalAttr & kDosAttrDirectory) == 0;
    entry.DataEndUnknown = (sizesDeferred && !zip64) || packed < 0 || packed > size - dataStart || unconfirmed;
  }
  descriptors.UnsignedEndingAt(size, Entries);
  // A streamed item whose descriptor was not found may still carry its
  // sizes in the local header, as some writers put them there too.
  descriptors.ForEachUnmatched([&](std::int32_t index) {
    TDirItem& entry = Entries.EntryAt(index);
    const std::int64_t dataStart =
        entry.HeaderOffset() + static_cast<std::int64_t>(kLocalHeaderLen) + entry.NameLength + entry.ExtraLength;
    const std::int64_t packed = entry.PackedSize();
    entry.DataEndUnknown = packed <= 0 || entry.Crc32Value == 0 || packed > size - dataStart;
  });
  if (!anyHeader) throw EZAException::Create(native::kInvalidArchive, Archiver);
  DirectoryOffset = size;
}

}  // namespace za
