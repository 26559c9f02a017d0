#include <algorithm>
#include <limits>
#include <string_view>

#include "WideStrUtils.h"
#include "WideSystem.h"
#include "ZAConst.h"
#include "ZAExcept.h"
#include "ZipArchiver.h"
#include "ZipArchiverDir.h"
#include "ZipArchiverNames.h"
#include "ZipArchiverUnpackInflate.h"
#include "ZipFormat.h"
#include "ZipScan.h"

namespace za {

using namespace zipformat;

namespace {

constexpr std::size_t kArchiveStartChunk = 10000;
constexpr int kArchiveStartNameChecks = 64;
constexpr std::size_t kRebuildChunk = 65535;
constexpr std::uint16_t kMaxRebuildExtraLen = 260;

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

struct LocalHeader {
  std::uint32_t signature = 0;
  std::uint16_t neededVersion = 0;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint16_t time = 0;
  std::uint16_t date = 0;
  std::uint32_t crc = 0;
  std::uint32_t packedSize = 0;
  std::uint32_t unpackedSize = 0;
  std::uint16_t nameLength = 0;
  std::uint16_t extraLength = 0;
};

LocalHeader ReadLocalHeader(TZAStream& stream, std::int64_t offset) {
  std::uint8_t bytes[kLocalHeaderLen];
  ReadAt(stream, offset, bytes, sizeof bytes);
  LeCursor c(bytes);
  LocalHeader h;
  h.signature = c.U32();
  h.neededVersion = c.U16();
  h.flags = c.U16();
  h.method = c.U16();
  h.time = c.U16();
  h.date = c.U16();
  h.crc = c.U32();
  h.packedSize = c.U32();
  h.unpackedSize = c.U32();
  h.nameLength = c.U16();
  h.extraLength = c.U16();
  return h;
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

}  // namespace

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

std::int64_t TZADirManager::FindEndRecord() {
  m_looseEndOffset = -1;
  ZipComment.clear();
  EndRecord = TZAEndRecord{};
  const std::int64_t size = ArchiveStream.Size();
  const auto window = static_cast<std::size_t>(std::min<std::int64_t>(size, kEndRecordScanLen));
  if (window < kEndRecordLen) return -1;
  std::vector<std::uint8_t> tail(window);
  const std::int64_t tailStart = size - static_cast<std::int64_t>(window);
  ReadAt(ArchiveStream, tailStart, tail.data(), window);

  // Backwards from the end: the first record whose comment length reaches
  // exactly to the end of the stream wins, so a signature inside the comment
  // itself is passed over.
  for (std::size_t i = window - kEndRecordLen + 3; i >= 3; --i) {
    if (tail[i] != 0x06 || tail[i - 1] != 0x05 || tail[i - 2] != 0x4B || tail[i - 3] != 0x50) continue;
    const std::size_t start = i - 3;
    LeCursor c(std::span<const std::uint8_t>(tail).subspan(start, kEndRecordLen));
    TZAEndRecord record;
    record.Signature = c.U32();
    record.DiskNumber = c.U16();
    record.DirectoryDisk = c.U16();
    record.EntriesOnDisk = c.U16();
    record.TotalEntries = c.U16();
    record.DirectorySize = c.U32();
    record.DirectoryOffset = c.U32();
    record.CommentLength = c.U16();
    if (record.CommentLength != window - start - kEndRecordLen) {
      if (m_looseEndOffset < 0) {
        m_looseEndOffset = tailStart + static_cast<std::int64_t>(start);
        m_looseEndRecord = record;
      }
      continue;
    }
    EndRecord = record;
    ZipComment.assign(reinterpret_cast<const char*>(tail.data() + start + kEndRecordLen), record.CommentLength);
    return tailStart + static_cast<std::int64_t>(start);
  }
  return -1;
}

void TZADirManager::ReadDirectory() {
  Rebuilt = false;
  HasZip64 = false;
  const std::int64_t endOffset = FindEndRecord();
  if (endOffset < 0) {
    try {
      RebuildFromLocalHeaders();
    } catch (const EZAException& e) {
      if (e.NativeError() != native::kInvalidArchive || !AcceptLooseEmptyEndRecord()) throw;
    }
    return;
  }

  std::int64_t e = endOffset;
  if (e > static_cast<std::int64_t>(kZip64LocatorLen)) {
    std::uint8_t bytes[kZip64LocatorLen];
    ReadAt(ArchiveStream, e - static_cast<std::int64_t>(kZip64LocatorLen), bytes, sizeof bytes);
    LeCursor c(bytes);
    TZAZip64Locator locator;
    locator.Signature = c.U32();
    locator.EndRecordDisk = c.U32();
    locator.EndRecordOffset = c.U64();
    locator.TotalDisks = c.U32();
    Zip64Locator = locator;
    if (locator.Signature == kZip64LocatorSig) {
      HasZip64 = true;
      e -= static_cast<std::int64_t>(kZip64LocatorLen);
    }
  }
  if (HasZip64) {
    const std::int64_t record = LocateZip64EndRecord(e);
    if (record >= 0) {
      e = record;
    } else if (ClassicRecordNeedsZip64()) {
      throw EZAException::Create(native::kNoZip64EndRecord, Archiver);
    } else {
      // The locator signature is data that happens to stand there (a stored
      // name can hold it); the classic record says all there is.
      HasZip64 = false;
      e = endOffset;
    }
  } else if (EndRecord.TotalEntries == kZip64Marker16) {
    RebuildFromLocalHeaders();
    return;
  }

  std::uint32_t volume = EndRecord.DiskNumber;
  if (volume == kZip64Marker16) volume = HasZip64 ? Zip64Locator.TotalDisks - 1 : 0;

  std::int64_t position = 0;
  std::uint32_t count = 0;
  bool placed = false;
  std::uint64_t recordedOffset = 0;
  if (HasZip64) {
    const auto dirSize = static_cast<std::int64_t>(Zip64EndRecord.DirectorySize);
    placed = !__builtin_sub_overflow(e, dirSize, &position);
    count = static_cast<std::uint32_t>(Zip64EndRecord.TotalEntries);
    recordedOffset = Zip64EndRecord.DirectoryOffset;
  } else {
    position = e - static_cast<std::int32_t>(EndRecord.DirectorySize);
    placed = true;
    count = EndRecord.TotalEntries;
    recordedOffset = EndRecord.DirectoryOffset;
  }
  if (!placed || position < 0 || !ReadEntries(position, count, e)) {
    RebuildFromLocalHeaders();
    return;
  }
  // The directory is placed from the end of the stream, so the distance to
  // its recorded offset is the length of any prefix the offsets leave out.
  const std::int64_t shift = recordedOffset <= static_cast<std::uint64_t>(position)
                                 ? position - static_cast<std::int64_t>(recordedOffset)
                                 : -1;
  if (volume == 0) FindArchiveStart(e, shift);
  ShiftHeaderOffsets();
}

bool TZADirManager::ClassicRecordNeedsZip64() const {
  const TZAEndRecord& r = EndRecord;
  return r.DiskNumber == kZip64Marker16 || r.DirectoryDisk == kZip64Marker16 || r.EntriesOnDisk == kZip64Marker16 ||
         r.TotalEntries == kZip64Marker16 || r.DirectorySize == kZip64Marker32 || r.DirectoryOffset == kZip64Marker32;
}

bool TZADirManager::AcceptLooseEmptyEndRecord() {
  // An empty archive followed by junk (or with a comment length that lies)
  // has no local header to rebuild from; its end record still says all there
  // is to say.
  if (m_looseEndOffset < 0 || m_looseEndRecord.TotalEntries != 0 || m_looseEndRecord.EntriesOnDisk != 0) return false;
  EndRecord = m_looseEndRecord;
  const std::int64_t commentStart = m_looseEndOffset + static_cast<std::int64_t>(kEndRecordLen);
  const auto available =
      static_cast<std::size_t>(std::min<std::int64_t>(EndRecord.CommentLength, ArchiveStream.Size() - commentStart));
  ZipComment.assign(available, '\0');
  if (available != 0) ReadAt(ArchiveStream, commentStart, ZipComment.data(), available);
  Entries.ClearEntries();
  Rebuilt = false;
  ArchiveStart = m_looseEndOffset;
  DirectoryOffset = m_looseEndOffset;
  return true;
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

std::int64_t TZADirManager::LocateZip64EndRecord(std::int64_t locatorOffset) {
  // The record is looked for where the locator points and, failing that, in
  // front of the locator, where writers put it: an archive behind a prefix
  // whose offsets count from its own start points too early. A record that
  // ends at the locator is preferred to one that merely holds the signature.
  // A locator pointing outside the stream counts as missing, not as a read
  // error.
  if (locatorOffset <= static_cast<std::int64_t>(kZip64EndRecordLen)) return -1;
  const std::uint64_t pointedValue = Zip64Locator.EndRecordOffset;
  const std::int64_t pointed =
      pointedValue > static_cast<std::uint64_t>(locatorOffset) ? -1 : static_cast<std::int64_t>(pointedValue);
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

bool TZADirManager::ReadEntries(std::int64_t position, std::uint32_t count, std::int64_t end) {
  try {
    Entries.SetEntryCount(0);
    Entries.NameIndex.ClearAll();
    DirectoryOffset = position;
    // Every entry takes at least a fixed header's worth of the directory,
    // which ends where its end record starts, so a count larger than that
    // room can hold is never allocated for up front; a count that fits is
    // allocated exactly.
    const std::int64_t room = std::max<std::int64_t>(end - position, 0);
    const auto fits = static_cast<std::uint32_t>(std::min<std::int64_t>(
        room / static_cast<std::int64_t>(kCentralHeaderLen), std::numeric_limits<std::int32_t>::max()));
    const std::uint32_t initial = std::min(count, fits);
    Entries.SetEntryCount(static_cast<std::int32_t>(initial));
    Entries.NameIndex.Reserve(initial);

    SequentialReader reader(ArchiveStream, position);
    std::string buffer;
    std::vector<std::uint8_t> extra;
    std::u16string name;
    for (std::uint32_t i = 0; i < count; ++i) {
      const auto index = static_cast<std::int32_t>(i);
      if (index >= Entries.EntryCount()) Entries.SetEntryCount(index + 1);
      std::uint8_t fixed[kCentralHeaderLen];
      reader.Read(fixed, sizeof fixed);
      TDirItem& entry = Entries.EntryAt(index);
      entry = ParseCentralHeader(fixed);
      // A record without the central header signature means the directory is
      // not where the end record places it (a size field that lies, or data
      // in between); the local headers are then the better source.
      if (entry.HeaderSignature != kCentralHeaderSig) return false;

      buffer.resize(entry.NameLength);
      reader.Read(buffer.data(), buffer.size());
      if (i == 0) m_firstRawName = buffer;
      Entries.SetEntryName(index, entry.NameLength == 0 ? std::u16string() : DecodeName(buffer, entry.PurposeFlags));

      // The blocks are kept in their stored form, each size clamped to the
      // area, in one buffer that the entry takes at the end.
      extra.clear();
      std::size_t consumed = 0;
      bool engineName = false;
      while (consumed < entry.ExtraLength) {
        const std::size_t remaining = entry.ExtraLength - consumed;
        if (remaining < kExtraBlockHeaderLen) {
          // A fragment too short for a block header: skip it, so that the
          // reader stays inside this entry's extra area.
          reader.Skip(remaining);
          break;
        }
        std::uint8_t header[kExtraBlockHeaderLen];
        reader.Read(header, sizeof header);
        consumed += kExtraBlockHeaderLen;
        const auto tag = static_cast<std::uint16_t>(header[0] | (header[1] << 8));
        const auto size = static_cast<std::uint16_t>(std::min<std::size_t>(
            static_cast<std::size_t>(header[2] | (header[3] << 8)), entry.ExtraLength - consumed));
        header[2] = static_cast<std::uint8_t>(size & 0xFF);
        header[3] = static_cast<std::uint8_t>(size >> 8);
        const std::size_t at = extra.size();
        extra.insert(extra.end(), header, header + kExtraBlockHeaderLen);
        extra.resize(at + kExtraBlockHeaderLen + size);
        reader.Read(extra.data() + at + kExtraBlockHeaderLen, size);
        consumed += size;
        const std::span<const std::uint8_t> data(extra.data() + at + kExtraBlockHeaderLen, size);
        if (tag == kExtraZip64) {
          ApplyZip64Block(entry, data);
        } else if (tag == kExtraUnicodeName) {
          // The engine's own block names the item whatever else the entry
          // holds, a UTF-8 path block included, before or after it.
          if (ParseUnicodeNameBlock(data, name)) {
            Entries.SetEntryName(index, name);
            engineName = true;
          }
        } else if (tag == kExtraUnicodePath && !engineName) {
          if (ParseUnicodePathBlock(data, buffer, name)) Entries.SetEntryName(index, name);
        }
      }
      if (!extra.empty()) entry.ExtraFields.Assign(extra);

      if (entry.CommentSize != 0) {
        buffer.resize(entry.CommentSize);
        reader.Read(buffer.data(), buffer.size());
        entry.EntryComment = buffer;
      }
    }
    Entries.SetEntryCount(static_cast<std::int32_t>(count));
    // Another central header behind the last counted one means the count
    // lies (writers have been seen to store 0); the local headers then give
    // the whole list.
    if (reader.Position() + 4 <= end) {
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

void TZADirManager::FindArchiveStart(std::int64_t endOffset, std::int64_t directoryShift) {
  // An empty archive starts at its end record. The classic record's count
  // alone does not say so: a writer may leave it 0 and count the entries in
  // the Zip64 end record only.
  if (Entries.EntryCount() == 0) {
    ArchiveStart = endOffset;
    return;
  }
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
  if (directoryShift < 0 || __builtin_add_overflow(firstOffset, directoryShift, &expected)) expected = -1;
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
    const bool sizesHeld =
        (h.flags & kFlagDataDescriptor) == 0 && h.packedSize != kZip64Marker32 && h.unpackedSize != kZip64Marker32;
    bool sameName = false;
    if (expected >= 0) {
      sameName = hit == expected && LocalNameIsFirstName(hit, h.nameLength);
    } else if (!sizesHeld && sameStamp && h.nameLength == m_firstRawName.size() && nameChecksLeft > 0) {
      --nameChecksLeft;
      sameName = LocalNameIsFirstName(hit, h.nameLength);
    }
    if (h.signature == kLocalHeaderSig && (hit == 0 || sameItem || sameName)) {
      ArchiveStart = hit;
      return;
    }
  }
}

bool TZADirManager::LocalNameIsFirstName(std::int64_t headerOffset, std::uint16_t nameLength) {
  if (nameLength != m_firstRawName.size()) return false;
  std::string name(nameLength, '\0');
  if (!name.empty())
    ReadAt(ArchiveStream, headerOffset + static_cast<std::int64_t>(kLocalHeaderLen), name.data(), name.size());
  return name == m_firstRawName;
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
  Entries.ClearEntries();
  const std::int64_t size = ArchiveStream.Size();
  SignatureScanner headers(ArchiveStream, kLocalHeaderSig, 0, kRebuildChunk);
  SignatureScanner descriptors(ArchiveStream, kDataDescriptorSig, 0, kRebuildChunk);
  std::int64_t descriptor = -1;  // the last descriptor hit; searches only move forward
  bool descriptorsExhausted = false;
  bool anyHeader = false;
  std::string name;

  for (std::int64_t p = headers.Next(); p >= 0; p = headers.Next()) {
    if (size - p < static_cast<std::int64_t>(kLocalHeaderLen)) break;
    anyHeader = true;
    const LocalHeader h = ReadLocalHeader(ArchiveStream, p);
    if (static_cast<std::int64_t>(h.packedSize) >= size || h.extraLength > kMaxRebuildExtraLen) continue;

    const std::int32_t index = Entries.EntryCount();
    Entries.SetEntryCount(index + 1);
    TDirItem& entry = Entries.EntryAt(index);
    entry = TDirItem{};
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
    // A zero-length item without a data descriptor is taken for a folder.
    entry.ExternalAttr =
        (h.unpackedSize != 0 || (h.flags & kFlagDataDescriptor) != 0) ? kDosAttrArchive : kDosAttrDirectory;
    entry.HeaderOffset32 = static_cast<std::uint32_t>(p);

    const std::int64_t nameStart = p + static_cast<std::int64_t>(kLocalHeaderLen);
    std::u16string decoded;
    if (size - nameStart >= h.nameLength) {
      name.resize(h.nameLength);
      if (!name.empty()) ArchiveStream.ReadBuffer(name.data(), name.size());
      decoded = name.empty() ? std::u16string() : DecodeName(name, h.flags);
      // A real local header never starts inside another one's name or extra
      // area; skipping them keeps the rebuild linear in the stream size.
      headers.SkipTo(nameStart + h.nameLength + h.extraLength);
    }
    Entries.SetEntryName(index, std::move(decoded));

    if ((h.flags & kFlagDataDescriptor) != 0) {
      if (!descriptorsExhausted && descriptor < p) {
        descriptors.SkipTo(p);
        descriptor = descriptors.Next();
        descriptorsExhausted = descriptor < 0;
      }
      if (!descriptorsExhausted && size - descriptor >= static_cast<std::int64_t>(kDataDescriptorLen)) {
        std::uint8_t bytes[kDataDescriptorLen];
        ReadAt(ArchiveStream, descriptor, bytes, sizeof bytes);
        LeCursor c(bytes);
        c.Skip(4);
        TDirItem& target = Entries.EntryAt(index);
        target.Crc32Value = c.U32();
        target.PackedSize32 = c.U32();
        target.UnpackedSize32 = c.U32();
      }
    }
  }
  if (!anyHeader) throw EZAException::Create(native::kInvalidArchive, Archiver);
  DirectoryOffset = size;
}

}  // namespace za
