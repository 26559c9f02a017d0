#pragma once
// The engine's wide string list (FileMasks, ExclusionMasks) and its file
// stream opened by wide name.

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "WideWindows.h"
#include "ZAStream.h"

namespace za {

// Raised by the string list for a bad index or an operation a sorted list
// does not allow.
class EStringListError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class TDuplicates { dupIgnore, dupAccept, dupError };

// An ordered list of wide strings, each with an opaque object value.
class TWideStringList {
 public:
  using TNotifyEvent = std::function<void(TWideStringList&)>;

  // Appends (or, when Sorted, inserts in order under the Duplicates policy)
  // and returns the index of the entry.
  int Add(std::u16string s, std::intptr_t object = 0);
  // Inserts at index (0..Count); raises on a sorted list.
  void Insert(int index, std::u16string s, std::intptr_t object = 0);
  int Count() const { return static_cast<int>(m_items.size()); }
  const std::u16string& Get(int index) const;
  void Put(int index, std::u16string s);
  std::intptr_t Object(int index) const;
  void Delete(int index);
  void Clear();
  // Replaces the whole content with a copy of other's strings and objects.
  void Assign(const TWideStringList& other);
  // Index of the first entry equal to s (case-insensitively unless
  // CaseSensitive), or -1.
  int IndexOf(std::u16string_view s) const;

  bool Sorted() const { return m_sorted; }
  void SetSorted(bool sorted);
  TDuplicates Duplicates = TDuplicates::dupIgnore;
  bool CaseSensitive() const { return m_caseSensitive; }
  void SetCaseSensitive(bool caseSensitive);
  int Capacity() const { return m_capacity; }

  // Between the first BeginUpdate and the matching EndUpdate no change is
  // announced; OnChanging fires at the first BeginUpdate and OnChange at the
  // last EndUpdate instead.
  void BeginUpdate();
  void EndUpdate();
  TNotifyEvent OnChange;
  TNotifyEvent OnChanging;

 private:
  struct Item {
    std::u16string text;
    std::intptr_t object = 0;
  };
  int Compare(std::u16string_view a, std::u16string_view b) const;
  bool Find(std::u16string_view s, int& index) const;
  void Grow();
  void Changing();
  void Changed();
  void CheckIndex(int index, bool allowEnd = false) const;
  void Sort();

  std::vector<Item> m_items;
  int m_capacity = 0;
  bool m_sorted = false;
  bool m_caseSensitive = false;
  int m_updateCount = 0;
};

// Raised by the TWideFileStream constructor, with the Windows error number
// of the open that failed (WideFsLastError right after it; 0 when unknown):
// the message is built by further calls, which may change the last error.
class EFCreateError : public EStreamError {
 public:
  explicit EFCreateError(const std::string& message, std::uint32_t systemError = 0)
      : EStreamError(message), m_systemError(systemError) {}
  std::uint32_t SystemError() const { return m_systemError; }

 private:
  std::uint32_t m_systemError;
};
class EFOpenError : public EStreamError {
 public:
  explicit EFOpenError(const std::string& message, std::uint32_t systemError = 0)
      : EStreamError(message), m_systemError(systemError) {}
  std::uint32_t SystemError() const { return m_systemError; }

 private:
  std::uint32_t m_systemError;
};

inline constexpr std::uint16_t fmCreate = 0xFFFF;
// Creates a file that must not exist yet: anything already at the path (a
// file, a folder, a symbolic link, dangling or not) fails the creation and
// stays as it was.
inline constexpr std::uint16_t fmCreateNew = 0xFFFE;
inline constexpr std::uint16_t fmOpenRead = 0x0000;
inline constexpr std::uint16_t fmOpenWrite = 0x0001;
inline constexpr std::uint16_t fmOpenReadWrite = 0x0002;
inline constexpr std::uint16_t fmShareExclusive = 0x0010;
inline constexpr std::uint16_t fmShareDenyWrite = 0x0020;
inline constexpr std::uint16_t fmShareDenyRead = 0x0030;
inline constexpr std::uint16_t fmShareDenyNone = 0x0040;

// A stream over one file handle that it owns. fmCreate creates or empties the
// file, fmCreateNew creates a new one (both with read and write access, no
// sharing); any other mode opens an existing
// file with the access of bits 0-1 and the sharing of bits 4-7.
class TWideFileStream final : public TZAStream {
 public:
  // Raises EFCreateError ("Cannot create file "<full path>". <reason>") or
  // EFOpenError ("Cannot open file "<full path>". <reason>"); the message is
  // ANSI text.
  TWideFileStream(const std::u16string& path, std::uint16_t mode);
  ~TWideFileStream() override;

  std::size_t Read(void* buffer, std::size_t count) override;
  std::size_t Write(const void* buffer, std::size_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  std::int64_t Size() override;
  void SetSize(std::int64_t newSize) override;

  TWideFsNativeHandle Handle() const { return m_handle; }

 private:
  static constexpr std::int64_t kUnknownPosition = -1;

  TWideFsNativeHandle m_handle = kInvalidNativeHandle;
  // The handle's position as our own calls left it (a new handle starts at
  // 0); unknown after a failed call.
  std::int64_t m_position = 0;
};

}  // namespace za
