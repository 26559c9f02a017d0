/*
 * Computes an entry's effective sizes and offset, and maintains the entry array together with its
 * lower-cased name index. Growing the array leaves the index alone, so a caller first raises the
 * count and then names the entries in ascending order, which appends one key per entry.
 */
#include <algorithm>

#include "WideSystem.h"
#include "ZAConst.h"
#include "ZAExcept.h"
#include "ZipArchiverDir.h"
#include "ZipFormat.h"

namespace za {

using zipformat::kZip64Marker32;

std::int64_t TDirItem::PackedSize() const {
  // The 32-bit field widens unsigned, so 0xFFFFFFFE gives 4294967294; a Zip64 value of 2^63 or
  // more comes out negative.
  return PackedSize32 == kZip64Marker32 ? static_cast<std::int64_t>(Zip64Packed) : PackedSize32;
}

std::int64_t TDirItem::UnpackedSize() const {
  return UnpackedSize32 == kZip64Marker32 ? static_cast<std::int64_t>(Zip64Unpacked) : UnpackedSize32;
}

std::int64_t TDirItem::HeaderOffset() const {
  return HeaderOffset32 == kZip64Marker32 ? static_cast<std::int64_t>(Zip64HeaderOffset) : HeaderOffset32;
}

void TZADirArray::SetEntryCount(std::int32_t n) {
  if (n <= 0) {
    Items.clear();
    Items.shrink_to_fit();
    m_entryCount = 0;
    return;
  }
  if (n > SlotCount()) {
    // The step doubles before use: from no slots, a count of 1 allocates 1000, and a count of 1001
    // then allocates 3000.
    GrowStep = std::min(GrowStep * 2, MaxGrowStep);
    const auto slots = static_cast<std::size_t>(
        std::max(static_cast<std::int64_t>(SlotCount()) + GrowStep, static_cast<std::int64_t>(n)));
    Items.resize(slots);
  }
  // A smaller positive count keeps the slots beyond it, with their old contents, and NameIndex
  // unchanged.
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

void TZADirArray::SetEntryName(std::int32_t i, std::u16string name) {
  TDirItem& entry = EntryAt(i);
  std::u16string key = WideLowerCase(name);
  if (i == NameIndex.Count()) {
    // The old name must still be in place here, since it proves that position i belongs to this
    // entry.
    NameIndex.AppendName(std::move(key));
  } else if (i < NameIndex.Count() && NameIndex.At(i) == WideLowerCase(entry.EntryName)) {
    NameIndex.ReplaceAt(i, std::move(key));
  } else {
    throw EZAException::Create(native::kNameIndexInvalid, nullptr);
  }
  entry.EntryName = std::move(name);
}

void TZADirArray::ClearEntries() {
  // Slots are reset because a later SetEntryCount within SlotCount hands them out again as they
  // are.
  for (std::int32_t i = 0; i < m_entryCount; ++i) Items[static_cast<std::size_t>(i)] = TDirItem{};
  m_entryCount = 0;
  NameIndex.ClearAll();
}

void TZADirArray::ClearSelection() {
  for (std::int32_t i = 0; i < m_entryCount; ++i) Items[static_cast<std::size_t>(i)].Selected = false;
}

}  // namespace za
