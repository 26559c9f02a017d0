#pragma once
// The case-insensitive name index of an archive directory: a list of wide
// strings plus a lazily built hash table from key to list position.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace za {

// Bucket heads and, per bucket, a chain of nodes; new nodes go to the head of
// their chain, so of several equal keys the one inserted last is found.
class TZAStringHash {
 public:
  explicit TZAStringHash(std::size_t bucketCount);

  void InsertKey(std::u16string key, std::int32_t value);
  // The value of the first node whose key equals key, or -1.
  std::int32_t FindValue(std::u16string_view key) const;
  // Unlinks the first node whose key equals key.
  void RemoveKey(std::u16string_view key);
  void ClearChains();
  std::size_t BucketCount() const { return m_heads.size(); }

  // The key in the system ANSI code page, each byte folded in as
  // h = rotl(h, 2) xor b.
  static std::uint32_t KeyHash(std::u16string_view key);

 private:
  struct THashItem {
    std::int32_t next;
    std::u16string key;
    std::int32_t value;
  };
  std::size_t BucketOf(std::u16string_view key) const { return KeyHash(key) % m_heads.size(); }

  std::vector<std::int32_t> m_heads;  // node index or -1
  std::vector<THashItem> m_nodes;
  std::vector<std::int32_t> m_free;  // unlinked nodes for reuse
};

class TZAHashedStringList {
 public:
  static constexpr std::size_t kMinBuckets = 1000;
  static constexpr std::size_t kMaxLoad = 5;

  // Appends s (stored as given; the table keys are lower-cased) and returns
  // its position.
  std::int32_t AppendName(std::u16string s);
  // The position of lowercase(s), or -1; builds the table when it is missing
  // or out of date.
  std::int32_t LookUp(std::u16string_view s);
  void ReplaceAt(std::int32_t i, std::u16string s);
  void RemoveAt(std::int32_t i);
  void ClearAll();

  std::int32_t Count() const { return static_cast<std::int32_t>(m_strings.size()); }
  const std::u16string& At(std::int32_t i) const { return m_strings[static_cast<std::size_t>(i)]; }
  void Reserve(std::size_t n) { m_strings.reserve(n); }
  // For tests and benchmarks: the bucket count of the current table, 0 when
  // there is none or it is out of date.
  std::size_t TableBuckets() const { return m_tableValid && m_table ? m_table->BucketCount() : 0; }

 private:
  std::vector<std::u16string> m_strings;
  std::optional<TZAStringHash> m_table;
  bool m_tableValid = false;
};

}  // namespace za
