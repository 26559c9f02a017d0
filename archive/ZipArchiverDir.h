#pragma once
// The directory of an open archive: one TDirItem per central directory
// entry, the growable entry array with its name index, and the manager that
// reads the directory from a stream (or rebuilds it from local headers).

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "ZAStream.h"
#include "ZipArchiverHash.h"

namespace za {

class TZABaseArchiver;

struct ExtraFieldEntry {
  std::uint16_t Tag = 0;
  std::uint16_t DataSize = 0;
  std::vector<std::uint8_t> Data;
};

// One directory entry. The fields up to HeaderOffset32 mirror the fixed part
// of the central file header. The effective sizes and offset are the 32-bit
// field unless it holds all ones, when the Zip64 value counts.
struct TDirItem {
  std::uint32_t HeaderSignature = 0;
  std::uint16_t MadeByVersion = 0;
  std::uint16_t NeededVersion = 0;
  std::uint16_t PurposeFlags = 0;
  std::uint16_t CompressMethod = 0;
  std::uint16_t ModTime = 0;
  std::uint16_t ModDate = 0;
  std::uint32_t Crc32Value = 0;
  std::uint32_t PackedSize32 = 0;
  std::uint32_t UnpackedSize32 = 0;
  std::uint16_t NameLength = 0;
  std::uint16_t ExtraLength = 0;
  std::uint16_t CommentSize = 0;
  std::uint16_t StartDisk16 = 0;
  std::uint16_t InternalAttr = 0;
  std::uint32_t ExternalAttr = 0;
  std::uint32_t HeaderOffset32 = 0;

  std::u16string EntryName;  // decoded name, separators as stored
  std::string EntryComment;  // raw bytes
  std::vector<ExtraFieldEntry> ExtraFields;
  bool HasZip64Extra = false;
  std::uint64_t Zip64Unpacked = 0;
  std::uint64_t Zip64Packed = 0;
  std::uint64_t Zip64HeaderOffset = 0;
  std::uint32_t Zip64StartDisk = 0;

  bool Selected = false;
  std::uint8_t ItemOperation = 0;  // TZAProcessOperation of the run in hand

  std::int64_t PackedSize() const;
  std::int64_t UnpackedSize() const;
  std::int64_t HeaderOffset() const;
  bool IsEncrypted() const { return (PurposeFlags & 0x0001) != 0; }
};

// The growable entry array. NameIndex holds, at position k, the lower-cased
// EntryName of entry k.
class TZADirArray {
 public:
  std::vector<TDirItem> Items;  // SlotCount slots; the first EntryCount are in use
  TZAHashedStringList NameIndex;
  std::int32_t GrowStep = 500;
  std::int32_t ShrinkStep = 100;
  std::int32_t MaxGrowStep = 10000;

  std::int32_t EntryCount() const { return m_entryCount; }
  std::int32_t SlotCount() const { return static_cast<std::int32_t>(Items.size()); }

  // Grows (new slots zeroed) or, for 0, releases every slot; then EntryCount
  // := n.
  void SetEntryCount(std::int32_t n);
  // Entry i for reading or writing in place; raises native error 3 outside
  // 0..EntryCount-1.
  TDirItem& EntryAt(std::int32_t i);
  const TDirItem& EntryAt(std::int32_t i) const;
  // A copy of entry i; raises native error 2 outside 0..EntryCount-1.
  TDirItem CopyEntry(std::int32_t i) const;
  // Sets EntryName of entry i and keeps NameIndex in step. An entry not yet in
  // the index (i = its count) is appended, so any number of entries may share
  // a name, the empty one included. Raises native error 59 when the index
  // position of i holds another name than entry i's.
  void SetEntryName(std::int32_t i, std::u16string name);
  // Case-insensitive lookup; the last entry of that name, or -1.
  std::int32_t FindName(std::u16string_view name) { return NameIndex.LookUp(name); }
  // Frees the extra blocks of the entries in use, EntryCount := 0 and empties
  // NameIndex; the slots stay allocated.
  void ClearEntries();
  void ClearSelection();

 private:
  std::int32_t m_entryCount = 0;
};

struct TZAEndRecord {
  std::uint32_t Signature = 0;
  std::uint16_t DiskNumber = 0;
  std::uint16_t DirectoryDisk = 0;
  std::uint16_t EntriesOnDisk = 0;
  std::uint16_t TotalEntries = 0;
  std::uint32_t DirectorySize = 0;
  std::uint32_t DirectoryOffset = 0;
  std::uint16_t CommentLength = 0;
};

struct TZAZip64Locator {
  std::uint32_t Signature = 0;
  std::uint32_t EndRecordDisk = 0;
  std::uint64_t EndRecordOffset = 0;
  std::uint32_t TotalDisks = 0;
};

struct TZAZip64EndRecord {
  std::uint32_t Signature = 0;
  std::uint64_t RecordSize = 0;
  std::uint16_t MadeByVersion = 0;
  std::uint16_t NeededVersion = 0;
  std::uint32_t DiskNumber = 0;
  std::uint32_t DirectoryDisk = 0;
  std::uint64_t EntriesOnDisk = 0;
  std::uint64_t TotalEntries = 0;
  std::uint64_t DirectorySize = 0;
  std::uint64_t DirectoryOffset = 0;
};

// Reads and holds the directory of one open archive. The stream stays the
// caller's.
class TZADirManager {
 public:
  // archiver supplies the options (OEMFileNames) and may be null, when the
  // defaults apply.
  TZADirManager(TZAStream& stream, const TZABaseArchiver* archiver, bool createMode);

  TZAStream& ArchiveStream;
  bool CreateMode;
  bool ForeignStream = true;
  const TZABaseArchiver* Archiver;
  TZADirArray Entries;
  TZADirArray SavedEntries;
  std::string ZipComment;
  TZAZip64Locator Zip64Locator;
  TZAZip64EndRecord Zip64EndRecord;
  TZAEndRecord EndRecord;
  std::int64_t ArchiveStart = 0;
  bool HasZip64 = false;
  std::int64_t DirectoryOffset = 0;
  // True when the last ReadDirectory rebuilt the entries from local headers.
  bool Rebuilt = false;

  void ResetDirectory();
  // Reads the whole directory of an existing archive; on a damaged directory
  // it rebuilds the entries from local headers. Raises EZAException with
  // native error 35 (no ZIP data at all) or 40 (Zip64 end record missing);
  // stream errors while locating the directory propagate.
  void ReadDirectory();
  // Finds the end record by a backward scan of the last 65600 bytes; fills
  // EndRecord and ZipComment. Returns its offset, or -1.
  std::int64_t FindEndRecord();
  // Sets ArchiveStart to the stream offset of the first item's local header
  // (endOffset for an empty archive). directoryShift is how far the
  // directory lies behind its recorded offset, the length of a prefix the
  // offsets leave out, or negative when that is not known; a first local
  // header without CRC and sizes is looked for that far behind its
  // recorded offset.
  void FindArchiveStart(std::int64_t endOffset, std::int64_t directoryShift);
  // Adds ArchiveStart to the header offsets of the files (32-bit or Zip64)
  // when they count from the archive's own start rather than the stream's.
  void ShiftHeaderOffsets();
  void RebuildFromLocalHeaders();

 private:
  bool ReadZip64EndRecord(std::int64_t offset);
  std::int64_t LocateZip64EndRecord(std::int64_t locatorOffset);
  bool LocalNameIsFirstName(std::int64_t headerOffset, std::uint16_t nameLength);
  bool ReadEntries(std::int64_t position, std::uint32_t count, std::int64_t end);
  bool AcceptLooseEmptyEndRecord();
  bool ClassicRecordNeedsZip64() const;

  // The end-record candidate nearest the end whose comment length does not
  // match the stream's tail, or -1.
  std::int64_t m_looseEndOffset = -1;
  TZAEndRecord m_looseEndRecord;
  // The first entry's name as stored in the central directory.
  std::string m_firstRawName;
  std::u16string DecodeName(std::string bytes, std::uint16_t flags) const;
};

}  // namespace za
