/*
 * Finds the position of a name in a list without regard to case, through hash chains whose nodes
 * sit in one vector and link by index. The table is filled by the first lookup that needs it;
 * appends and replacements then update it, while a removal only marks it out of date. A lookup can
 * therefore change the list object, and threads that share one need a lock even for searches.
 */
#include "ZipArchiverHash.h"

#include <algorithm>
#include <bit>

#include "WideSystem.h"

namespace za {

// BucketOf divides by the bucket count, so there must be at least one.
TZAStringHash::TZAStringHash(std::size_t bucketCount) : m_heads(std::max<std::size_t>(bucketCount, 1), -1) {}

std::uint32_t TZAStringHash::KeyHash(std::u16string_view key) {
  std::uint32_t h = 0;
  // For "ab", h becomes 97, then 388 xor 98 = 486, which is bucket 486 of 1000. The cast keeps
  // bytes above 127 from being sign-extended.
  for (const char b : WideToAnsi(key)) h = std::rotl(h, 2) ^ static_cast<unsigned char>(b);
  return h;
}

void TZAStringHash::InsertKey(std::u16string key, std::int32_t value) {
  const std::size_t bucket = BucketOf(key);
  std::int32_t node;
  if (!m_free.empty()) {
    node = m_free.back();
    m_free.pop_back();
    m_nodes[static_cast<std::size_t>(node)] = THashItem{m_heads[bucket], std::move(key), value};
  } else {
    node = static_cast<std::int32_t>(m_nodes.size());
    m_nodes.push_back(THashItem{m_heads[bucket], std::move(key), value});
  }
  m_heads[bucket] = node;
}

std::int32_t TZAStringHash::FindValue(std::u16string_view key) const {
  for (std::int32_t n = m_heads[BucketOf(key)]; n >= 0;) {
    const THashItem& item = m_nodes[static_cast<std::size_t>(n)];
    if (item.key == key) return item.value;
    n = item.next;
  }
  return -1;
}

void TZAStringHash::RemoveKey(std::u16string_view key) {
  // link points at the index that leads to the current node, a bucket head or the previous node's
  // next, so unlinking is one store in either case.
  std::int32_t* link = &m_heads[BucketOf(key)];
  while (*link >= 0) {
    THashItem& item = m_nodes[static_cast<std::size_t>(*link)];
    if (item.key == key) {
      const std::int32_t node = *link;
      *link = item.next;
      item.key.clear();
      m_free.push_back(node);
      return;
    }
    link = &item.next;
  }
}

void TZAStringHash::ClearChains() {
  std::fill(m_heads.begin(), m_heads.end(), -1);
  m_nodes.clear();
  m_free.clear();
}

std::int32_t TZAHashedStringList::AppendName(std::u16string s) {
  const auto position = static_cast<std::int32_t>(m_strings.size());
  if (m_tableValid && m_table) {
    m_table->InsertKey(WideLowerCase(s), position);
  }
  m_strings.push_back(std::move(s));
  // With 1000 buckets the 5001st string drops the table, and the next LookUp builds one with a
  // bucket per string.
  if (m_table && m_strings.size() > kMaxLoad * m_table->BucketCount()) {
    m_table.reset();
    m_tableValid = false;
  }
  return position;
}

std::int32_t TZAHashedStringList::LookUp(std::u16string_view s) {
  if (!m_table) m_table.emplace(std::max(m_strings.size(), kMinBuckets));
  if (!m_tableValid) {
    TZAStringHash& table = *m_table;
    table.ClearChains();
    for (std::size_t i = 0; i < m_strings.size(); ++i)
      table.InsertKey(WideLowerCase(m_strings[i]), static_cast<std::int32_t>(i));
    m_tableValid = true;
  }
  return m_table->FindValue(WideLowerCase(s));
}

void TZAHashedStringList::ReplaceAt(std::int32_t i, std::u16string s) {
  // at() throws for a position outside the list, before the table is touched.
  auto& slot = m_strings.at(static_cast<std::size_t>(i));
  if (m_tableValid && m_table) {
    m_table->RemoveKey(WideLowerCase(slot));
    m_table->InsertKey(WideLowerCase(s), i);
  }
  slot = std::move(s);
}

void TZAHashedStringList::RemoveAt(std::int32_t i) {
  m_strings.erase(m_strings.begin() + i);
  // Every string behind i has moved down by one, so the positions stored in the table no longer
  // hold.
  m_tableValid = false;
}

void TZAHashedStringList::ClearAll() {
  m_strings.clear();
  if (m_table) m_table->ClearChains();
}

}  // namespace za
