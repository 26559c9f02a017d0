#pragma once
// The directory of an open archive: one TDirItem per central directory
// entry, the growable entry array with its name index, and the manager that
// reads the directory from a stream (or rebuilds it from local headers).

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ZAStream.h"
#include "ZipArchiverHash.h"

namespace za {

class TZABaseArchiver;
namespace zipformat {
class SequentialReader;
}

// Bytes in one heap block behind one pointer, null when there are none:
// most entries have no comment and no extra blocks, and an empty one costs
// the pointer only.
class TZAPackedBytes {
 public:
  TZAPackedBytes() = default;
  TZAPackedBytes(const TZAPackedBytes& other) { Assign(other.Bytes()); }
  TZAPackedBytes(TZAPackedBytes&& other) noexcept : m_block(std::exchange(other.m_block, nullptr)) {}
  TZAPackedBytes& operator=(const TZAPackedBytes& other);
  TZAPackedBytes& operator=(TZAPackedBytes&& other) noexcept;
  ~TZAPackedBytes() { Release(); }

  void Assign(std::span<const std::uint8_t> bytes);
  std::span<const std::uint8_t> Bytes() const;
  std::size_t size() const { return Bytes().size(); }
  bool empty() const { return m_block == nullptr; }

 private:
  void Release();
  std::uint8_t* m_block = nullptr;  // a 32-bit size, then the bytes
};

// The comment of an entry: raw bytes that read like a std::string.
class TZAEntryComment : public TZAPackedBytes {
 public:
  TZAEntryComment() = default;
  TZAEntryComment& operator=(std::string_view text);
  std::string_view view() const;
  operator std::string_view() const { return view(); }
  operator std::string() const { return std::string(view()); }
  friend bool operator==(const TZAEntryComment& a, std::string_view b) { return a.view() == b; }
};

// One extra block as stored: its data lies in the entry's ExtraFields and
// lives as long as they do.
struct ExtraFieldEntry {
  std::uint16_t Tag = 0;
  std::uint16_t DataSize = 0;
  std::span<const std::uint8_t> Data;
};

// The extra blocks of an entry, each kept as tag, size and data in one
// block of bytes.
class TZAExtraFields : public TZAPackedBytes {
 public:
  // Takes the blocks of area: each a tag, a size and that many bytes of
  // data, all little-endian, as in the extra area of a header.
  using TZAPackedBytes::Assign;
  std::size_t size() const;
  ExtraFieldEntry operator[](std::size_t i) const;
};

// The name of an entry: UTF-16 in a text record (see ZipArchiverHash.h)
// behind one pointer. The record is either shared with the name index of
// the entry's array, and then valid until that index is cleared, or owned,
// when the name was assigned directly. A copy shares what its original
// shares and copies what it owns.
class TZAEntryName {
 public:
  using value_type = char16_t;
  using const_iterator = const char16_t*;
  using iterator = const_iterator;

  TZAEntryName() = default;
  TZAEntryName(const TZAEntryName& other);
  TZAEntryName(TZAEntryName&& other) noexcept : m_record(std::exchange(other.m_record, 0)) {}
  TZAEntryName& operator=(const TZAEntryName& other);
  TZAEntryName& operator=(TZAEntryName&& other) noexcept;
  // Takes an owned copy of text.
  TZAEntryName& operator=(std::u16string_view text);
  ~TZAEntryName() { Release(); }
  // The name whose text is record, which stays the caller's.
  static TZAEntryName Shared(const char16_t* record);
  bool SharesRecord(const char16_t* record) const { return m_record == reinterpret_cast<std::uintptr_t>(record); }

  std::u16string_view view() const;
  operator std::u16string_view() const { return view(); }
  operator std::u16string() const { return std::u16string(view()); }
  std::size_t size() const { return view().size(); }
  bool empty() const { return view().empty(); }
  const char16_t* data() const { return view().data(); }
  const_iterator begin() const { return data(); }
  const_iterator end() const { return data() + size(); }
  char16_t front() const { return view().front(); }
  char16_t back() const { return view().back(); }
  char16_t operator[](std::size_t i) const { return view()[i]; }
  friend bool operator==(const TZAEntryName& a, std::u16string_view b) { return a.view() == b; }
  friend bool operator==(const TZAEntryName& a, const TZAEntryName& b) { return a.view() == b.view(); }

 private:
  static constexpr std::uintptr_t kOwned = 1;  // records are 2-aligned, so bit 0 is free
  void Release();
  const char16_t* Record() const { return reinterpret_cast<const char16_t*>(m_record & ~kOwned); }
  std::uintptr_t m_record = 0;  // 0 for the empty name
};

// The values of an entry's Zip64 block.
struct TZip64Fields {
  std::uint64_t Zip64Unpacked = 0;
  std::uint64_t Zip64Packed = 0;
  std::uint64_t Zip64HeaderOffset = 0;
  std::uint32_t Zip64StartDisk = 0;
};

// An entry's Zip64 values behind one pointer, null while they are all 0:
// few entries have a Zip64 block, and this keeps the other 28 bytes out of
// every entry. Reading gives zeros when there are none; Edit makes them.
class TZAZip64Values {
 public:
  TZAZip64Values() = default;
  TZAZip64Values(const TZAZip64Values& other)
      : m_fields(other.m_fields ? std::make_unique<TZip64Fields>(*other.m_fields) : nullptr) {}
  TZAZip64Values(TZAZip64Values&&) noexcept = default;
  TZAZip64Values& operator=(const TZAZip64Values& other) {
    if (this != &other) m_fields = other.m_fields ? std::make_unique<TZip64Fields>(*other.m_fields) : nullptr;
    return *this;
  }
  TZAZip64Values& operator=(TZAZip64Values&&) noexcept = default;

  const TZip64Fields* operator->() const { return m_fields ? m_fields.get() : &kNone; }
  TZip64Fields& Edit() {
    if (!m_fields) m_fields = std::make_unique<TZip64Fields>();
    return *m_fields;
  }

 private:
  static constexpr TZip64Fields kNone{};
  std::unique_ptr<TZip64Fields> m_fields;
};

// One directory entry. The fixed fields mirror the fixed part of the central
// file header, ordered by size so that the entry packs without padding. The
// effective sizes and offset are the 32-bit field unless it holds all ones,
// when the Zip64 value counts (Zip64->Zip64Unpacked and the like).
struct TDirItem {
  TZAZip64Values Zip64;
  TZAEntryName EntryName;        // decoded name, separators as stored
  TZAEntryComment EntryComment;  // raw bytes
  TZAExtraFields ExtraFields;

  std::uint32_t HeaderSignature = 0;
  std::uint32_t Crc32Value = 0;
  std::uint32_t PackedSize32 = 0;
  std::uint32_t UnpackedSize32 = 0;
  std::uint32_t ExternalAttr = 0;
  std::uint32_t HeaderOffset32 = 0;

  std::uint16_t MadeByVersion = 0;
  std::uint16_t NeededVersion = 0;
  std::uint16_t PurposeFlags = 0;
  std::uint16_t CompressMethod = 0;
  std::uint16_t ModTime = 0;
  std::uint16_t ModDate = 0;
  std::uint16_t NameLength = 0;
  std::uint16_t ExtraLength = 0;
  std::uint16_t CommentSize = 0;
  std::uint16_t StartDisk16 = 0;
  std::uint16_t InternalAttr = 0;

  bool HasZip64Extra = false;
  // Rebuilt from a local header behind which the end of the item's data was
  // not found (no data descriptor that fits the data in front of it, sizes
  // that reach past the stream), or of a zero-length file without a data
  // descriptor, which nothing confirms: the item is not unpacked, and fails.
  bool DataEndUnknown = false;
  bool Selected = false;
  std::uint8_t ItemOperation = 0;  // TZAProcessOperation of the run in hand

  std::int64_t PackedSize() const;
  std::int64_t UnpackedSize() const;
  std::int64_t HeaderOffset() const;
  bool IsEncrypted() const { return (PurposeFlags & 0x0001) != 0; }
  // The MS-DOS date and time as one value, the date in the high word (the
  // form of a file's age), so that later compares as greater.
  std::int32_t DosDateTime() const {
    return static_cast<std::int32_t>((static_cast<std::uint32_t>(ModDate) << 16) | ModTime);
  }
};

// The growable entry array. NameIndex holds, at position k, the name of
// entry k, whose EntryName shares that record. Not copyable, as the names
// live in NameIndex.
class TZADirArray {
 public:
  TZADirArray() = default;
  TZADirArray(const TZADirArray&) = delete;
  TZADirArray& operator=(const TZADirArray&) = delete;

  std::vector<TDirItem> Items;  // SlotCount slots; the first EntryCount are in use
  TZAHashedStringList NameIndex;
  std::int32_t GrowStep = 500;
  std::int32_t ShrinkStep = 100;
  std::int32_t MaxGrowStep = 10000;

  std::int32_t EntryCount() const { return m_entryCount; }
  std::int32_t SlotCount() const { return static_cast<std::int32_t>(Items.size()); }

  // Grows or shrinks the entries in use to n; entries that come into use
  // are empty, slots are added as needed and, for 0, all released.
  void SetEntryCount(std::int32_t n);
  // Entry i for reading or writing in place; raises native error 3 outside
  // 0..EntryCount-1.
  TDirItem& EntryAt(std::int32_t i);
  const TDirItem& EntryAt(std::int32_t i) const;
  // A copy of entry i, whose name stays valid while its record is in
  // NameIndex; raises native error 2 outside 0..EntryCount-1.
  TDirItem CopyEntry(std::int32_t i) const;
  // Sets EntryName of entry i and keeps NameIndex in step. An entry not yet in
  // the index (i = its count) is appended, so any number of entries may share
  // a name, the empty one included. Raises native error 59 when the index
  // position of i holds another name than entry i's (case aside).
  void SetEntryName(std::int32_t i, std::u16string_view name);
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
  // True when the last ReadDirectory rebuilt the entries from local headers:
  // the archive is damaged, whatever became of its items.
  bool Rebuilt = false;
  // The local headers the last rebuild found but could not list (cut off by
  // the end of the stream, a name reaching past it); 0 without a rebuild.
  std::int32_t DroppedItems = 0;

  void ResetDirectory();
  // Reads the whole directory of an existing archive. The end record is the
  // one whose comment reaches the end of the stream or, behind bytes
  // appended to an archive, the last one within the longest comment's reach
  // whose directory lies where it says; on a damaged directory it rebuilds
  // the entries from local headers. Raises EZAException with
  // native error 35 (no ZIP data at all) or 40 (Zip64 end record missing);
  // stream errors while locating the directory propagate.
  void ReadDirectory();
  // Finds the end record by a backward scan of the last 65600 bytes; fills
  // EndRecord and ZipComment. Returns its offset, or -1.
  std::int64_t FindEndRecord();
  // Adds ArchiveStart to the header offsets of the files (32-bit or Zip64)
  // when they count from the archive's own start rather than the stream's.
  void ShiftHeaderOffsets();
  // Lists the items from their local headers, for an archive without a
  // usable directory; sets Rebuilt and DroppedItems. An item's data ends
  // where its local header's sizes (or their Zip64 block) say or, behind
  // flag bit 3, at the first data descriptor (with or without its signature,
  // 32- or 64-bit sizes) whose packed size is the length of the data in
  // front of it; an item without either gets DataEndUnknown, and so does a
  // zero-length file without a descriptor. An item is a folder when its name
  // ends with a separator. Raises native error 35 when the stream holds no
  // local header at all.
  void RebuildFromLocalHeaders();

 private:
  // An end record and its stream offset, -1 when there is none.
  struct EndRecordAt {
    std::int64_t offset = -1;
    TZAEndRecord record;
  };
  // What the backward scan for the end record found: the record whose
  // comment reaches exactly to the end of the stream, with that comment, the
  // candidate nearest the end whose comment length does not fit, and every
  // candidate whose comment ends inside the stream, nearest the end first.
  struct EndRecordScan {
    EndRecordAt exact;
    std::string comment;
    EndRecordAt loose;
    std::vector<EndRecordAt> inside;
  };
  // Where the end records place the central directory.
  struct DirectoryPlace {
    std::int64_t start = 0;  // stream offset of the first central header
    std::int64_t end = 0;    // where the directory ends: the first end record
    std::uint32_t count = 0;
    std::uint64_t recordedStart = 0;  // the start as the end records give it
    std::uint32_t volume = 0;         // the number of the volume holding the end record
    // How far the directory lies behind its recorded offset, the length of
    // a prefix the offsets leave out, or -1 when it lies in front of it.
    std::int64_t PrefixLength() const;
  };
  struct EntryBuffers;

  EndRecordScan ScanForEndRecord() const;
  // Takes the end record at, with its comment, and reads the entries where
  // it places them. Returns that place, or nothing when the directory is not
  // there (the caller tries the next record or rebuilds). strict, for a
  // record whose comment ends short of the stream: the Zip64 records must
  // be there when it asks for them, the directory must not lie in front of
  // its recorded offset, no record may follow the comment, and no item in
  // front of the archive may hold it.
  std::optional<DirectoryPlace> ReadDirectoryOf(const EndRecordAt& at, bool strict, std::string& firstStoredName);
  // Whether a local header, data descriptor or central header signature
  // stands behind the end record at and its comment.
  bool RecordsBehind(const EndRecordAt& at) const;
  // Whether a local header in front of archiveStart has data reaching it
  // (or no sizes to say otherwise).
  bool ItemInFrontReaches(std::int64_t archiveStart) const;
  void RebuildOrTakeEmptyRecord(const EndRecordAt& loose);
  bool TakeLooseEmptyRecord(const EndRecordAt& loose);
  std::optional<DirectoryPlace> PlaceDirectory(std::int64_t endOffset);
  std::int64_t FindZip64EndRecord(std::int64_t endOffset);
  bool ReadZip64EndRecord(std::int64_t offset);
  std::int64_t LocateZip64EndRecord(std::int64_t locatorOffset, std::uint64_t pointedOffset);
  bool ClassicRecordNeedsZip64() const;
  bool ReadEntries(const DirectoryPlace& place, std::string& firstStoredName);
  void ReserveEntries(const DirectoryPlace& place);
  bool ReadCentralEntry(zipformat::SequentialReader& reader, std::int32_t index, EntryBuffers& buffers);
  std::optional<std::int64_t> FindArchiveStart(std::int64_t endOffset, std::int64_t prefixLength,
                                               std::string_view firstStoredName);
  bool LocalNameIs(std::int64_t headerOffset, std::uint16_t nameLength, std::string_view name);
  std::u16string DecodeName(std::string bytes, std::uint16_t flags) const;
};

}  // namespace za
