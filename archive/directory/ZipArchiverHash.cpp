// The name arena and its hash table.

#include "ZipArchiverHash.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <stdexcept>

#include "WideSystem.h"

namespace za {

// Keeps names as length-prefixed records in big blocks and answers which position holds a given
// name, whatever its case. Appending writes a record and notes its 32-bit reference; a lookup
// lower-cases the wanted name, hashes it and walks one bucket chain, fetching a candidate's key
// back from the list through a callback. The first lookup builds the table; appends and
// replacements keep it in step, while a removal or overfilling puts it out of use until the next
// lookup. Since nodes hold positions, a change to the list must update the table or invalidate it.
void textrecord::Write(char16_t* out, std::u16string_view text) {
  const auto length = static_cast<std::uint32_t>(text.size());
  out[0] = static_cast<char16_t>(length & 0xFFFF);
  // A length of 70000 (0x11170) is stored as 0x1170 and then 1.
  out[1] = static_cast<char16_t>(length >> 16);
  std::copy(text.begin(), text.end(), out + kHeaderUnits);
}

std::size_t TZATextArena::NewChunk(std::size_t units) {
  if (m_chunks.size() == kMaxChunks) throw std::length_error("text arena full");
  m_chunks.push_back(std::make_unique_for_overwrite<char16_t[]>(units));
  return m_chunks.size() - 1;
}

TZATextArena::Ref TZATextArena::Add(std::u16string_view text) {
  if (text.size() > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("text record too long");
  const std::size_t units = textrecord::kHeaderUnits + text.size();
  std::size_t chunk = 0, place = 0;
  if (units > kChunkUnits / 4) {
    // A long text gets a chunk of its own; the one being filled goes on
    // taking the short ones.
    chunk = NewChunk(units);
  } else {
    // The first short text also allocates here, as an empty arena counts as full. What is left of
    // the old chunk, fewer than 8192 units, is given up.
    if (kChunkUnits - m_used < units) {
      m_filling = NewChunk(kChunkUnits);
      m_used = 0;
    }
    chunk = m_filling;
    place = m_used;
    m_used += units;
  }
  textrecord::Write(m_chunks[chunk].get() + place, text);
  // Chunk 2, place 100 gives 2 * 32768 + 100 = 65636. A long record starts at place 0 of its own
  // chunk, so 15 bits suffice for it too.
  return static_cast<Ref>((chunk << kPlaceBits) | place);
}

void TZATextArena::Clear() {
  m_chunks.clear();
  m_chunks.shrink_to_fit();
  // m_filling still names a freed chunk; counting it as full makes the next short text allocate a
  // new one first.
  m_used = kChunkUnits;
}

TZAStringHash::TZAStringHash(std::size_t bucketCount, KeyOf keyOf)
    : m_heads(std::max<std::size_t>(bucketCount, 1), -1), m_keyOf(std::move(keyOf)) {}

std::uint32_t TZAStringHash::KeyHash(std::u16string_view key) {
  std::uint32_t h = 0;
  // For "ab": h is 0x61, rotated to 0x184, and xor 0x62 gives 0x1E6.
  for (const char b : WideToAnsi(key)) h = std::rotl(h, 2) ^ static_cast<unsigned char>(b);
  return h;
}

// Returning the link instead of the node lets a caller unlink a chain's head and its inner nodes
// alike. The pointer leads into m_heads or m_nodes, so it must be used before either vector grows.
template <typename Match>
std::int32_t* TZAStringHash::FindLink(std::uint32_t hash, Match match) {
  std::int32_t* link = &m_heads[hash % m_heads.size()];
  while (*link >= 0) {
    const THashItem& item = m_nodes[static_cast<std::size_t>(*link)];
    if (item.hash == hash && match(item)) break;
    link = &m_nodes[static_cast<std::size_t>(*link)].next;
  }
  return link;
}

void TZAStringHash::InsertKey(std::u16string_view key, std::int32_t value) {
  const std::uint32_t hash = KeyHash(key);
  std::int32_t& head = m_heads[hash % m_heads.size()];
  // Copies the old head into the node before head is overwritten; in the other order the node
  // would point at itself.
  const THashItem item{head, hash, value};
  if (!m_free.empty()) {
    head = m_free.back();
    m_free.pop_back();
    m_nodes[static_cast<std::size_t>(head)] = item;
  } else {
    head = static_cast<std::int32_t>(m_nodes.size());
    m_nodes.push_back(item);
  }
}

std::int32_t TZAStringHash::FindValue(std::u16string_view key) const {
  const std::uint32_t hash = KeyHash(key);
  for (std::int32_t n = m_heads[hash % m_heads.size()]; n >= 0;) {
    const THashItem& item = m_nodes[static_cast<std::size_t>(n)];
    if (item.hash == hash && m_keyOf(item.value) == key) return item.value;
    n = item.next;
  }
  return -1;
}

void TZAStringHash::RemoveKey(std::u16string_view key) {
  // The stored keys are asked for here, so the list must still hold the old text.
  std::int32_t* link = FindLink(KeyHash(key), [&](const THashItem& item) { return m_keyOf(item.value) == key; });
  if (*link < 0) return;
  const std::int32_t node = *link;
  *link = m_nodes[static_cast<std::size_t>(node)].next;
  m_free.push_back(node);
}

bool TZAStringHash::RemoveValue(std::u16string_view key, std::int32_t value) {
  std::int32_t* link = FindLink(KeyHash(key), [&](const THashItem& item) { return item.value == value; });
  if (*link < 0) return false;
  const std::int32_t node = *link;
  *link = m_nodes[static_cast<std::size_t>(node)].next;
  m_free.push_back(node);
  return true;
}

void TZAStringHash::ClearChains() {
  std::fill(m_heads.begin(), m_heads.end(), -1);
  m_nodes.clear();
  // Indices left here would make InsertKey write to nodes that no longer exist.
  m_free.clear();
}

std::u16string TZAHashedStringList::KeyAt(std::int32_t i) const { return WideLowerCase(At(i)); }

std::int32_t TZAHashedStringList::AppendName(std::u16string_view s) {
  const auto position = static_cast<std::int32_t>(m_strings.size());
  m_strings.push_back(m_text.Add(s));
  if (m_tableValid && m_table) m_table->InsertKey(WideLowerCase(s), position);
  // With 1000 buckets the 5001st string drops the table, and the next LookUp builds one with 5001
  // buckets.
  if (m_table && m_strings.size() > kMaxLoad * m_table->BucketCount()) {
    m_table.reset();
    m_tableValid = false;
  }
  return position;
}

std::int32_t TZAHashedStringList::LookUp(std::u16string_view s) {
  if (!m_table) m_table.emplace(std::max(m_strings.size(), kMinBuckets), [this](std::int32_t i) { return KeyAt(i); });
  if (!m_tableValid) {
    TZAStringHash& table = *m_table;
    table.ClearChains();
    table.ReserveNodes(m_strings.size());
    for (std::int32_t i = 0; i < Count(); ++i) table.InsertKey(KeyAt(i), i);
    m_tableValid = true;
  }
  return m_table->FindValue(WideLowerCase(s));
}

void TZAHashedStringList::ReplaceAt(std::int32_t i, std::u16string_view s) {
  if (i < 0 || i >= Count()) throw std::out_of_range("TZAHashedStringList::ReplaceAt");
  // The node of this very position goes, not the first of its key: another
  // position may hold the same key.
  if (m_tableValid && m_table) m_table->RemoveValue(KeyAt(i), i);
  // Must follow RemoveValue, which needs the old name to find the right bucket.
  m_strings[static_cast<std::size_t>(i)] = m_text.Add(s);
  if (m_tableValid && m_table) m_table->InsertKey(WideLowerCase(s), i);
}

void TZAHashedStringList::RemoveAt(std::int32_t i) {
  m_strings.erase(m_strings.begin() + i);
  // Nodes for positions after i are now off by one. A run of removals costs a single rebuild.
  m_tableValid = false;
}

void TZAHashedStringList::ClearAll() {
  m_strings.clear();
  m_text.Clear();
  if (m_table) m_table->ClearChains();
}

}  // namespace za
