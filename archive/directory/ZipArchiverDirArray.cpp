/*
 * Implements the storage behind directory entries and the array that holds them. Comments, extra
 * blocks and names each sit in one heap block that carries its own length, so an object needs just
 * a pointer and the length is read back from the block for viewing and freeing. An entry's name
 * normally borrows its record from the array's name index, while a name assigned directly owns a
 * copy. Callers therefore bring an entry into use with SetEntryCount first and then name it
 * through SetEntryName, in index order, so that entry i and index position i stay paired.
 */
#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>

#include "WideSystem.h"
#include "ZAConst.h"
#include "ZAExcept.h"
#include "ZipArchiverDir.h"
#include "ZipFormat.h"

namespace za {

using zipformat::kExtraBlockHeaderLen;
using zipformat::kZip64Marker32;

namespace {

constexpr std::size_t kSizeLen = sizeof(std::uint32_t);

// An archive may hold a great many entries; the fields are ordered so that
// none is padded.
static_assert(sizeof(TDirItem) <= 104);

// Owned name records come from here, sized by the length they hold.
std::allocator<char16_t> g_recordAllocator;

// Returns the bare record address, or 0 for empty text; the callers add the kOwned bit. Because
// empty text gets no record, an owned name has at least one unit.
std::uintptr_t OwnedRecordOf(std::u16string_view text) {
  if (text.empty()) return 0;
  if (text.size() > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("entry name too long");
  char16_t* record = g_recordAllocator.allocate(textrecord::kHeaderUnits + text.size());
  textrecord::Write(record, text);
  return reinterpret_cast<std::uintptr_t>(record);
}

}  // namespace

TZAPackedBytes& TZAPackedBytes::operator=(const TZAPackedBytes& other) {
  if (this != &other) Assign(other.Bytes());
  return *this;
}

TZAPackedBytes& TZAPackedBytes::operator=(TZAPackedBytes&& other) noexcept {
  if (this != &other) {
    Release();
    m_block = std::exchange(other.m_block, nullptr);
  }
  return *this;
}

void TZAPackedBytes::Assign(std::span<const std::uint8_t> bytes) {
  if (bytes.size() > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("packed bytes too long");
  // The new block is filled before the old one is released, so bytes may lie inside the current
  // block, and a throw here leaves the old content in place.
  std::uint8_t* block = nullptr;
  if (!bytes.empty()) {
    block = std::allocator<std::uint8_t>().allocate(kSizeLen + bytes.size());
    const auto size = static_cast<std::uint32_t>(bytes.size());
    std::memcpy(block, &size, kSizeLen);
    std::memcpy(block + kSizeLen, bytes.data(), bytes.size());
  }
  Release();
  m_block = block;
}

std::span<const std::uint8_t> TZAPackedBytes::Bytes() const {
  if (m_block == nullptr) return {};
  std::uint32_t size = 0;
  std::memcpy(&size, m_block, kSizeLen);
  return {m_block + kSizeLen, size};
}

void TZAPackedBytes::Release() {
  if (m_block == nullptr) return;
  // The deallocation must name the allocated length, which is the stored size plus its prefix, so
  // the size is read while m_block is still set.
  std::allocator<std::uint8_t>().deallocate(m_block, kSizeLen + Bytes().size());
  m_block = nullptr;
}

TZAEntryComment& TZAEntryComment::operator=(std::string_view text) {
  Assign({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  return *this;
}

std::string_view TZAEntryComment::view() const {
  const auto bytes = Bytes();
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::size_t TZAExtraFields::size() const {
  const auto bytes = Bytes();
  std::size_t count = 0;
  // Steps from header to header: a block with size bytes 08 00 at position 0 moves the walk to 4 +
  // 8 = 12. Fewer bytes than a block header at the end are not counted.
  for (std::size_t at = 0; at + kExtraBlockHeaderLen <= bytes.size(); ++count)
    at += kExtraBlockHeaderLen + (bytes[at + 2] | (bytes[at + 3] << 8));
  return count;
}

ExtraFieldEntry TZAExtraFields::operator[](std::size_t i) const {
  const auto bytes = Bytes();
  std::size_t at = 0;
  for (;;) {
    if (at + kExtraBlockHeaderLen > bytes.size()) throw std::out_of_range("TZAExtraFields");
    const auto tag = static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
    const auto size = static_cast<std::uint16_t>(bytes[at + 2] | (bytes[at + 3] << 8));
    // The span needs size to fit in what is left of the area; TakeExtraArea ensures this by
    // cutting each size before it stores the block.
    if (i-- == 0) return {tag, size, bytes.subspan(at + kExtraBlockHeaderLen, size)};
    at += kExtraBlockHeaderLen + size;
  }
}

TZAEntryName::TZAEntryName(const TZAEntryName& other)
    : m_record((other.m_record & kOwned) != 0 ? OwnedRecordOf(other.view()) | kOwned : other.m_record) {}

TZAEntryName& TZAEntryName::operator=(const TZAEntryName& other) {
  // The copy is complete before the move releases the old name, so a failed allocation leaves this
  // name unchanged.
  if (this != &other) *this = TZAEntryName(other);
  return *this;
}

TZAEntryName& TZAEntryName::operator=(TZAEntryName&& other) noexcept {
  if (this != &other) {
    Release();
    m_record = std::exchange(other.m_record, 0);
  }
  return *this;
}

TZAEntryName& TZAEntryName::operator=(std::u16string_view text) {
  // Copied before Release, since text may be a view of this very name.
  const std::uintptr_t record = OwnedRecordOf(text);
  Release();
  // An empty name must stay plain 0: with kOwned set alone, Release would read a length through a
  // null record.
  m_record = record == 0 ? 0 : record | kOwned;
  return *this;
}

TZAEntryName TZAEntryName::Shared(const char16_t* record) {
  TZAEntryName name;
  // With bit 0 left clear, Release only forgets the address and leaves the record to its holder.
  name.m_record = reinterpret_cast<std::uintptr_t>(record);
  return name;
}

std::u16string_view TZAEntryName::view() const {
  return m_record == 0 ? std::u16string_view() : textrecord::View(Record());
}

void TZAEntryName::Release() {
  if ((m_record & kOwned) != 0) {
    char16_t* record = reinterpret_cast<char16_t*>(m_record & ~kOwned);
    g_recordAllocator.deallocate(record, textrecord::kHeaderUnits + textrecord::Length(record));
  }
  m_record = 0;
}

std::int64_t TDirItem::PackedSize() const {
  // With the field at all ones and Zip64Packed at 5000000000, the result is 5000000000; without
  // Zip64 values it is 0. A stored value above the signed range turns negative, which the rebuild
  // checks for.
  return PackedSize32 == kZip64Marker32 ? static_cast<std::int64_t>(Zip64->Zip64Packed) : PackedSize32;
}

std::int64_t TDirItem::UnpackedSize() const {
  return UnpackedSize32 == kZip64Marker32 ? static_cast<std::int64_t>(Zip64->Zip64Unpacked) : UnpackedSize32;
}

std::int64_t TDirItem::HeaderOffset() const {
  return HeaderOffset32 == kZip64Marker32 ? static_cast<std::int64_t>(Zip64->Zip64HeaderOffset) : HeaderOffset32;
}

// Leaves NameIndex alone, so callers that restart the list clear it themselves. Adding slots may
// move Items, which invalidates references obtained from EntryAt.
void TZADirArray::SetEntryCount(std::int32_t n) {
  if (n <= 0) {
    Items.clear();
    Items.shrink_to_fit();
    m_entryCount = 0;
    return;
  }
  // Slots given up by a smaller count come back empty: their names may share
  // records of an index cleared since. New slots are empty already.
  for (std::int32_t i = m_entryCount; i < std::min(n, SlotCount()); ++i)
    Items[static_cast<std::size_t>(i)] = TDirItem{};
  if (n > SlotCount()) {
    // The step doubles before it is used: from 500, the first growth of an empty array to one
    // entry makes 1000 slots, and the next adds 2000, up to MaxGrowStep. A larger n wins over the
    // step.
    GrowStep = std::min(GrowStep * 2, MaxGrowStep);
    const auto slots = static_cast<std::size_t>(
        std::max(static_cast<std::int64_t>(SlotCount()) + GrowStep, static_cast<std::int64_t>(n)));
    Items.resize(slots);
  }
  m_entryCount = n;
}

TDirItem& TZADirArray::EntryAt(std::int32_t i) {
  if (i < 0 || i >= m_entryCount) throw EZAException::Create(native::kEntryAtIndex, nullptr);
  return Items[static_cast<std::size_t>(i)];
}

const TDirItem& TZADirArray::EntryAt(std::int32_t i) const {
  if (i < 0 || i >= m_entryCount) throw EZAException::Create(native::kEntryAtIndex, nullptr);
  return Items[static_cast<std::size_t>(i)];
}

TDirItem TZADirArray::CopyEntry(std::int32_t i) const {
  if (i < 0 || i >= m_entryCount) throw EZAException::Create(native::kCopyEntryIndex, nullptr);
  return Items[static_cast<std::size_t>(i)];
}

void TZADirArray::SetEntryName(std::int32_t i, std::u16string_view name) {
  TDirItem& entry = EntryAt(i);
  if (i == NameIndex.Count()) {
    NameIndex.AppendName(name);
  } else if (i < NameIndex.Count() && (entry.EntryName.SharesRecord(NameIndex.RecordAt(i)) ||
                                       WideLowerCase(NameIndex.At(i)) == WideLowerCase(entry.EntryName))) {
    // Reached when the entry still shares the record at i, or when its own name matches that
    // record apart from case; the cheap pointer test comes first and spares the lowercasing.
    NameIndex.ReplaceAt(i, name);
  } else {
    throw EZAException::Create(native::kNameIndexInvalid, nullptr);
  }
  // Taken after the index was updated, so that the entry refers to the record the index now holds.
  entry.EntryName = TZAEntryName::Shared(NameIndex.RecordAt(i));
}

void TZADirArray::ClearEntries() {
  // Resetting the entries drops their borrowed names, so none is left referring to records of the
  // index emptied below.
  for (std::int32_t i = 0; i < m_entryCount; ++i) Items[static_cast<std::size_t>(i)] = TDirItem{};
  m_entryCount = 0;
  NameIndex.ClearAll();
}

void TZADirArray::ClearSelection() {
  for (std::int32_t i = 0; i < m_entryCount; ++i) Items[static_cast<std::size_t>(i)].Selected = false;
}

}  // namespace za
