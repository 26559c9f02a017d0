// The wide string list: its order and duplicate policies, sorting and change
// events.

#include "WideClasses.h"

#include <algorithm>
#include <string>

#include "WideSystem.h"

namespace za {

namespace {

constexpr char kSortedListError[] = "Operation not allowed on sorted list";
constexpr char kDuplicateError[] = "String list does not allow duplicates";

[[noreturn]] void RaiseIndexError(int index) {
  throw EStringListError("List index out of bounds (" + std::to_string(index) + ")");
}

// Ends an update on every way out of a scope, so that an exception in the
// middle of a bulk change does not leave the list silent for good.
class UpdateScope {
 public:
  explicit UpdateScope(TWideStringList& list) : m_list(list) { m_list.BeginUpdate(); }
  ~UpdateScope() { m_list.EndUpdate(); }
  UpdateScope(const UpdateScope&) = delete;
  UpdateScope& operator=(const UpdateScope&) = delete;

 private:
  TWideStringList& m_list;
};

}  // namespace

int TWideStringList::Add(std::u16string s, std::intptr_t object) {
  int index = Count();
  if (m_sorted && Find(s, index)) {
    switch (Duplicates) {
      case TDuplicates::dupIgnore:
        return index;
      case TDuplicates::dupError:
        throw EStringListError(kDuplicateError);
      case TDuplicates::dupAccept:
        break;
    }
  }
  Changing();
  if (Count() == m_capacity) Grow();
  m_items.insert(m_items.begin() + index, Item{std::move(s), object});
  Changed();
  return index;
}

void TWideStringList::Insert(int index, std::u16string s, std::intptr_t object) {
  if (m_sorted) throw EStringListError(kSortedListError);
  CheckIndex(index, true);
  Changing();
  if (Count() == m_capacity) Grow();
  m_items.insert(m_items.begin() + index, Item{std::move(s), object});
  Changed();
}

const std::u16string& TWideStringList::Get(int index) const {
  CheckIndex(index);
  return m_items[static_cast<std::size_t>(index)].text;
}

void TWideStringList::Put(int index, std::u16string s) {
  if (m_sorted) throw EStringListError(kSortedListError);
  CheckIndex(index);
  Changing();
  m_items[static_cast<std::size_t>(index)].text = std::move(s);
  Changed();
}

std::intptr_t TWideStringList::Object(int index) const {
  CheckIndex(index);
  return m_items[static_cast<std::size_t>(index)].object;
}

void TWideStringList::Delete(int index) {
  CheckIndex(index);
  Changing();
  m_items.erase(m_items.begin() + index);
  Changed();
}

void TWideStringList::Clear() {
  if (m_items.empty()) return;
  Changing();
  m_items.clear();
  m_items.shrink_to_fit();
  m_capacity = 0;
  Changed();
}

void TWideStringList::Assign(const TWideStringList& other) {
  if (&other == this) return;
  // Copied first, so that a handler that edits `other` while this list
  // announces its changes cannot disturb the copy.
  const std::vector<Item> source = other.m_items;
  UpdateScope update(*this);
  Clear();
  for (const Item& item : source) Add(item.text, item.object);
}

int TWideStringList::IndexOf(std::u16string_view s) const {
  if (m_sorted) {
    int index = 0;
    return Find(s, index) ? index : -1;
  }
  for (int i = 0; i < Count(); ++i)
    if (Compare(m_items[static_cast<std::size_t>(i)].text, s) == 0) return i;
  return -1;
}

void TWideStringList::SetSorted(bool sorted) {
  if (sorted == m_sorted) return;
  if (sorted) Sort();
  m_sorted = sorted;
}

void TWideStringList::SetCaseSensitive(bool caseSensitive) {
  if (caseSensitive == m_caseSensitive) return;
  m_caseSensitive = caseSensitive;
  // Bisection needs the order of the new comparison.
  if (m_sorted) Sort();
}

void TWideStringList::BeginUpdate() {
  if (m_updateCount == 0) Changing();
  ++m_updateCount;
}

void TWideStringList::EndUpdate() {
  if (m_updateCount == 0) return;
  if (--m_updateCount == 0) Changed();
}

int TWideStringList::Compare(std::u16string_view a, std::u16string_view b) const {
  // Code-unit order of the upper-cased text, the same on every platform, so
  // that a sorted list and its lookups agree between the backends.
  if (m_caseSensitive) return a.compare(b);
  return WideUpperCase(a).compare(WideUpperCase(b));
}

bool TWideStringList::Find(std::u16string_view s, int& index) const {
  // The first entry not less than s: where s belongs, and the first of its
  // equals when there are several.
  int low = 0;
  int high = Count();
  while (low < high) {
    const int middle = low + (high - low) / 2;
    if (Compare(m_items[static_cast<std::size_t>(middle)].text, s) < 0)
      low = middle + 1;
    else
      high = middle;
  }
  index = low;
  return low < Count() && Compare(m_items[static_cast<std::size_t>(low)].text, s) == 0;
}

void TWideStringList::Grow() {
  int delta = 4;
  if (m_capacity > 64)
    delta = m_capacity / 4;
  else if (m_capacity > 8)
    delta = 16;
  m_capacity += delta;
  m_items.reserve(static_cast<std::size_t>(m_capacity));
}

void TWideStringList::Changing() {
  if (m_updateCount == 0 && OnChanging) OnChanging(*this);
}

void TWideStringList::Changed() {
  if (m_updateCount == 0 && OnChange) OnChange(*this);
}

void TWideStringList::CheckIndex(int index, bool allowEnd) const {
  const int limit = allowEnd ? Count() : Count() - 1;
  if (index < 0 || index > limit) RaiseIndexError(index);
}

void TWideStringList::Sort() {
  if (Count() < 2) return;
  Changing();
  std::stable_sort(m_items.begin(), m_items.end(),
                   [this](const Item& a, const Item& b) { return Compare(a.text, b.text) < 0; });
  Changed();
}

}  // namespace za
