#pragma once
// The case-insensitive name index of an archive directory: a list of wide
// strings held in one arena plus a lazily built hash table from key to list
// position. An archive of many entries holds as many names, so each name is
// stored once, in the arena, and the table keeps positions, not keys.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace za {

// Length-prefixed UTF-16 records: two code units of length (low half first)
// and then the text. A record is addressed by a pointer to its first unit.
namespace textrecord {
inline constexpr std::size_t kHeaderUnits = 2;
inline std::size_t Length(const char16_t* record) {
  return static_cast<std::size_t>(record[0]) | (static_cast<std::size_t>(record[1]) << 16);
}
inline std::u16string_view View(const char16_t* record) { return {record + kHeaderUnits, Length(record)}; }
// Writes the record of text to out, which has room for
// kHeaderUnits + text.size() units.
void Write(char16_t* out, std::u16string_view text);
}  // namespace textrecord

// Text records in large chunks that never move, so a record stays where it
// was written until Clear. A record is known by a 32-bit reference: its
// chunk and its place in the chunk.
class TZATextArena {
 public:
  using Ref = std::uint32_t;
  // Appends the record of text (at most 2^32 - 1 units) and returns it.
  // Raises std::length_error when the arena is full (8 GiB of text).
  Ref Add(std::u16string_view text);
  const char16_t* Record(Ref ref) const { return m_chunks[ref >> kPlaceBits].get() + (ref & (kChunkUnits - 1)); }
  void Clear();

 private:
  static constexpr unsigned kPlaceBits = 15;
  static constexpr std::size_t kChunkUnits = std::size_t{1} << kPlaceBits;
  static constexpr std::size_t kMaxChunks = std::size_t{1} << (32 - kPlaceBits);
  std::size_t NewChunk(std::size_t units);

  std::vector<std::unique_ptr<char16_t[]>> m_chunks;
  std::size_t m_filling = 0;         // the chunk that takes short records
  std::size_t m_used = kChunkUnits;  // units used in it; full while there is none
};

// Bucket heads and, per bucket, a chain of nodes; new nodes go to the head of
// their chain, so of several equal keys the one inserted last is found. A
// node holds a value and its key's hash; the key itself comes from keyOf
// when the hashes match.
class TZAStringHash {
 public:
  // The key of a value; called only with values that were inserted.
  using KeyOf = std::function<std::u16string(std::int32_t value)>;
  TZAStringHash(std::size_t bucketCount, KeyOf keyOf);

  void InsertKey(std::u16string_view key, std::int32_t value);
  // The value of the first node whose key equals key, or -1.
  std::int32_t FindValue(std::u16string_view key) const;
  // Unlinks the first node whose key equals key.
  void RemoveKey(std::u16string_view key);
  // Unlinks the node of key that holds value; false when there is none.
  bool RemoveValue(std::u16string_view key, std::int32_t value);
  void ClearChains();
  void ReserveNodes(std::size_t n) { m_nodes.reserve(n); }
  std::size_t BucketCount() const { return m_heads.size(); }

  // The key in the system ANSI code page, each byte folded in as
  // h = rotl(h, 2) xor b.
  static std::uint32_t KeyHash(std::u16string_view key);

 private:
  struct THashItem {
    std::int32_t next;
    std::uint32_t hash;
    std::int32_t value;
  };
  // The link that points at the first node of key's chain for which match
  // holds, or at the chain's end (-1).
  template <typename Match>
  std::int32_t* FindLink(std::uint32_t hash, Match match);

  std::vector<std::int32_t> m_heads;  // node index or -1
  std::vector<THashItem> m_nodes;
  std::vector<std::int32_t> m_free;  // unlinked nodes for reuse
  KeyOf m_keyOf;
};

// Not copyable: the table reads its keys from this list, and the records
// may be shared (RecordAt).
class TZAHashedStringList {
 public:
  static constexpr std::size_t kMinBuckets = 1000;
  static constexpr std::size_t kMaxLoad = 5;

  TZAHashedStringList() = default;
  TZAHashedStringList(const TZAHashedStringList&) = delete;
  TZAHashedStringList& operator=(const TZAHashedStringList&) = delete;

  // Appends s (stored as given; the table keys are lower-cased) and returns
  // its position.
  std::int32_t AppendName(std::u16string_view s);
  // The position of lowercase(s), or -1; builds the table when it is missing
  // or out of date. Of equal keys the one appended or replaced last wins.
  std::int32_t LookUp(std::u16string_view s);
  // Stores s at position i; the record of the former string stays valid.
  void ReplaceAt(std::int32_t i, std::u16string_view s);
  // Removes position i; the later strings move up one, their records stay.
  void RemoveAt(std::int32_t i);
  // Empties the list; every record it gave out becomes invalid.
  void ClearAll();

  std::int32_t Count() const { return static_cast<std::int32_t>(m_strings.size()); }
  std::u16string_view At(std::int32_t i) const { return textrecord::View(RecordAt(i)); }
  // The text record of position i, valid until ClearAll.
  const char16_t* RecordAt(std::int32_t i) const { return m_text.Record(m_strings[static_cast<std::size_t>(i)]); }
  void Reserve(std::size_t n) { m_strings.reserve(n); }
  // For tests and benchmarks: the bucket count of the current table, 0 when
  // there is none or it is out of date.
  std::size_t TableBuckets() const { return m_tableValid && m_table ? m_table->BucketCount() : 0; }

 private:
  std::u16string KeyAt(std::int32_t i) const;

  TZATextArena m_text;
  std::vector<TZATextArena::Ref> m_strings;  // the record of each position
  std::optional<TZAStringHash> m_table;
  bool m_tableValid = false;
};

}  // namespace za
