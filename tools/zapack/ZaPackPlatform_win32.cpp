// zapack's platform services on Windows (NT family): FindFirstFileW
// listings with reparse points shown as links, GetModuleFileNameW,
// MoveFileExW and the system's code page conversions.

#include <windows.h>

#include <string>

#include "UniqueHandle_win32.h"
#include "WideStrUtils.h"
#include "WideSysUtils.h"
#include "WideText_win32.h"
#include "ZaPackPlatform.h"

namespace za::pack {

namespace {

std::string ErrorText(DWORD error) { return Utf16ToUtf8(WideFsSystemErrorText(error)); }

// The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
std::uint64_t FromFileTime(const FILETIME& time) {
  return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

}  // namespace

// Any failure to read the attributes gives Missing, not only an absent path. What is neither a
// folder nor a device counts as a file.
PathKind KindOfPath(const std::u16string& path) {
  const DWORD attributes = ::GetFileAttributesW(WidePtr(path));
  if (attributes == INVALID_FILE_ATTRIBUTES) return PathKind::Missing;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return PathKind::Folder;
  if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) return PathKind::Other;
  return PathKind::File;
}

bool ListFolder(const std::u16string& folder, std::vector<FolderEntry>& entries, std::string& error) {
  entries.clear();
  std::u16string pattern = folder;
  // The separator is added only where none is present: "C:\x" becomes "C:\x\*" and "C:\" becomes
  // "C:\*". An empty folder gives "*", which lists the current directory.
  if (!pattern.empty() && pattern.back() != u'\\' && pattern.back() != u'/') pattern += u'\\';
  pattern += u'*';
  WIN32_FIND_DATAW data{};
  const UniqueFindHandle find(::FindFirstFileW(WidePtr(pattern), &data));
  if (!find) {
    // The root of an empty drive has no "." entry, so finding nothing there is a success. A folder
    // that does not exist gives ERROR_PATH_NOT_FOUND instead and is reported.
    const DWORD code = ::GetLastError();
    if (code == ERROR_FILE_NOT_FOUND) return true;  // nothing at all, not even "."
    error = ErrorText(code);
    return false;
  }
  do {
    const std::u16string name = FromWide(data.cFileName);
    // In a do-while loop, continue jumps to the condition, so FindNextFileW still moves on to the
    // next entry.
    if (name == u"." || name == u"..") continue;
    FolderEntry entry;
    entry.Name = name;
    // This test has to come first: a junction or a link to a folder carries the directory
    // attribute too, and would otherwise be walked as a plain folder.
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
      entry.Type = FolderEntry::Kind::Link;
    else if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
      entry.Type = FolderEntry::Kind::Folder;
    else if ((data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) == 0)
      entry.Type = FolderEntry::Kind::File;
    entry.ReadOnly = (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
    entry.Size = entry.Type == FolderEntry::Kind::File
                     ? (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow
                     : 0;
    entry.LastWriteTime = FromFileTime(data.ftLastWriteTime);
    entries.push_back(std::move(entry));
  } while (::FindNextFileW(find.Get(), &data));
  // FindNextFileW returns false both at the end and on an error; only the code tells them apart.
  // It is read before the find handle is closed on return, as another system call could change it.
  const DWORD code = ::GetLastError();
  if (code != ERROR_NO_MORE_FILES) {
    error = ErrorText(code);
    return false;
  }
  return true;
}

std::u16string ProgramFilePath() { return ModuleFileNameW(nullptr); }

std::string ShownPath(std::u16string_view path) { return Utf16ToUtf8(path); }

// Without MOVEFILE_COPY_ALLOWED, a move to another volume fails instead of turning into a copy.
// MOVEFILE_WRITE_THROUGH holds the call back until the move has reached the disk.
bool MoveOnto(const std::u16string& from, const std::u16string& to, std::string& error) {
  if (::MoveFileExW(WidePtr(from), WidePtr(to), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
  error = ErrorText(::GetLastError());
  return false;
}

bool CodePageAvailable(unsigned codePage) { return ::IsValidCodePage(codePage) != 0; }

// The text is measured, converted, then converted back and compared with the source, so only an
// exact form is returned.
std::optional<std::string> WideToCodePage(std::u16string_view text, unsigned codePage) {
  // WideCharToMultiByte rejects a length of 0, which would look like a character that cannot be
  // converted.
  if (text.empty()) return std::string();
  const wchar_t* source = WideData(text);
  const int length = static_cast<int>(text.size());
  // No best-fit look-alikes, and the default character tells a character
  // that the code page lacks. Some code pages take neither; for them the
  // round trip below is the whole check.
  DWORD flags = WC_NO_BEST_FIT_CHARS;
  BOOL usedDefault = FALSE;
  // When the pointer is withheld below, usedDefault keeps its FALSE and the later test on it
  // passes, leaving the decision to the comparison.
  BOOL* usedDefaultPtr = &usedDefault;
  int n = ::WideCharToMultiByte(codePage, flags, source, length, nullptr, 0, nullptr, usedDefaultPtr);
  // Either the flag or the pointer can be what the code page refuses, so both are dropped together
  // for the second try. The filling call must then use the same pair, or its length could differ
  // from n.
  if (n <= 0 && (::GetLastError() == ERROR_INVALID_FLAGS || ::GetLastError() == ERROR_INVALID_PARAMETER)) {
    flags = 0;
    usedDefaultPtr = nullptr;
    n = ::WideCharToMultiByte(codePage, flags, source, length, nullptr, 0, nullptr, nullptr);
  }
  if (n <= 0) return std::nullopt;
  std::string out(static_cast<std::size_t>(n), '\0');
  if (::WideCharToMultiByte(codePage, flags, source, length, out.data(), n, nullptr, usedDefaultPtr) != n)
    return std::nullopt;
  if (usedDefault) return std::nullopt;
  std::wstring back(static_cast<std::size_t>(length) + 1, L'\0');
  const int m = ::MultiByteToWideChar(codePage, 0, out.data(), n, back.data(), static_cast<int>(back.size()));
  // A failed conversion gives 0 and is caught by the length test. A replaced character shows in
  // the comparison: if "Ł" had become "?", it would come back as "?" and not as "Ł".
  if (m != length || back.compare(0, static_cast<std::size_t>(m), source, static_cast<std::size_t>(length)) != 0)
    return std::nullopt;
  return out;
}

// The first call only measures and the second fills. With flags 0, a byte without a character does
// not make the call fail.
std::u16string CodePageToWide(std::string_view bytes, unsigned codePage) {
  if (bytes.empty()) return {};
  const int length = static_cast<int>(bytes.size());
  const int n = ::MultiByteToWideChar(codePage, 0, bytes.data(), length, nullptr, 0);
  // When the system cannot convert at all, ASCII bytes are kept and each other byte becomes
  // U+FFFD, as the POSIX version does without a converter: 41 E9 gives A, U+FFFD.
  if (n <= 0) {
    std::u16string result;
    for (unsigned char b : bytes) result.push_back(b < 0x80 ? char16_t{b} : char16_t{0xFFFD});
    return result;
  }
  std::u16string out(static_cast<std::size_t>(n), u'\0');
  ::MultiByteToWideChar(codePage, 0, bytes.data(), length, WidePtr(out.data()), n);
  return out;
}

}  // namespace za::pack
