// The file primitives on Windows. The NT family gets the wide entry points;
// on the Windows 95 family they exist only as failing stubs, so the ANSI
// entry points are called there with names in the system ANSI code page. A
// name with characters outside that code page reaches the system altered.
// Every wide call by name goes through WideFsSystemPath, which lets long absolute
// paths past MAX_PATH; the ANSI calls stay within MAX_PATH.

#include <windows.h>

#include <algorithm>
#include <limits>
#include <string>
#include <string_view>

#include "WideSystem.h"
#include "WideText_win32.h"
#include "WideWindows.h"

namespace za {

namespace {

constexpr std::size_t kWideBufferChars = MAX_PATH;
// GetFullPathNameA may need two bytes for one character in a multi-byte
// code page.
constexpr std::size_t kAnsiFullPathBytes = 2 * MAX_PATH;
constexpr DWORD kMessageChars = 256;
// ReadFile and WriteFile take a DWORD count; larger requests are cut into
// calls of this size by the stream.
constexpr std::size_t kMaxTransfer = 0x40000000;

// Paths from this length on go to the wide calls in the "\\?\" form: the
// plain form stops at MAX_PATH characters for files and at MAX_PATH - 12 for
// folders (room for an 8.3 name). Shorter paths keep the plain form, so the
// system still strips trailing dots and blanks and still knows device names
// there.
constexpr std::size_t kLongPathFrom = MAX_PATH - 12;

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

bool IsDriveLetter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

// Appends the components of `rest` to `root` with "\" between them, "." and
// empty components dropped and ".." taking back the one before it (never
// the root): the "\\?\" form resolves nothing itself. A trailing separator
// is kept.
std::u16string Normalised(std::u16string root, std::u16string_view rest) {
  const std::size_t rootSize = root.size();
  std::size_t pos = 0;
  while (pos < rest.size()) {
    std::size_t end = pos;
    while (end < rest.size() && !IsSeparator(rest[end])) ++end;
    const std::u16string_view part = rest.substr(pos, end - pos);
    pos = end + 1;
    if (part.empty() || part == u".") continue;
    if (part == u"..") {
      const std::size_t cut = root.find_last_of(u'\\');
      root.resize(cut == std::u16string::npos || cut < rootSize ? rootSize : cut);
      continue;
    }
    if (root.size() > rootSize || !root.ends_with(u'\\')) root += u'\\';
    root += part;
  }
  if (!rest.empty() && IsSeparator(rest.back()) && !root.ends_with(u'\\')) root += u'\\';
  return root;
}

HANDLE ToHandle(TWideFsNativeHandle handle) { return reinterpret_cast<HANDLE>(handle); }

TWideFsNativeHandle FromHandle(HANDLE handle) { return reinterpret_cast<TWideFsNativeHandle>(handle); }

std::uint64_t FromFileTime(const FILETIME& time) {
  return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// The fixed part of both records (attributes, times, size) is the same; only
// the names differ in width.
template <typename FindData>
void CopyFixedFields(const FindData& source, TWideFindData& data) {
  data.Attributes = source.dwFileAttributes;
  data.CreationTime = FromFileTime(source.ftCreationTime);
  data.LastAccessTime = FromFileTime(source.ftLastAccessTime);
  data.LastWriteTime = FromFileTime(source.ftLastWriteTime);
  data.Size = (static_cast<std::uint64_t>(source.nFileSizeHigh) << 32) | source.nFileSizeLow;
}

void FromWideRecord(const WIN32_FIND_DATAW& source, TWideFindData& data) {
  CopyFixedFields(source, data);
  data.Name = FromWide(source.cFileName);
  data.ShortName = FromWide(source.cAlternateFileName);
}

void FromAnsiRecord(const WIN32_FIND_DATAA& source, TWideFindData& data) {
  CopyFixedFields(source, data);
  data.Name = AnsiToWide(source.cFileName);
  data.ShortName = AnsiToWide(source.cAlternateFileName);
}

// Text that a platform call wrote into a buffer of `capacity` characters and
// whose length it returned: empty when the call failed or the text did not
// fit (the call then returns the size it would need).
template <typename Char>
std::basic_string_view<Char> Filled(const Char* buffer, DWORD length, std::size_t capacity) {
  if (length == 0 || length >= capacity) return {};
  return std::basic_string_view<Char>(buffer, length);
}

// An ANSI result converted to wide text that must still fit into MAX_PATH.
std::u16string WideIfFits(std::string_view ansi) {
  std::u16string wide = AnsiToWide(ansi);
  if (wide.size() >= kWideBufferChars) return {};
  return wide;
}

}  // namespace

void WideFindTraits::Close(Handle handle) noexcept { ::FindClose(ToHandle(handle)); }

TWideFsNativeHandle WideFsCreateFile(const std::u16string& path, std::uint32_t access, std::uint32_t shareMode,
                                     std::uint32_t disposition, std::uint32_t flagsAndAttributes) {
  if (UnicodePlatform)
    return FromHandle(::CreateFileW(WidePtr(WideFsSystemPath(path)), access, shareMode, nullptr, disposition,
                                    flagsAndAttributes, nullptr));
  const std::string ansi = WideToAnsi(path);
  return FromHandle(::CreateFileA(ansi.c_str(), access, shareMode, nullptr, disposition, flagsAndAttributes, nullptr));
}

TWideFindHandle WideFsFindFirst(const std::u16string& path, TWideFindData& data) {
  if (UnicodePlatform) {
    WIN32_FIND_DATAW record{};
    TWideFindHandle handle(FromHandle(::FindFirstFileW(WidePtr(WideFsSystemPath(path)), &record)));
    if (handle.Valid()) FromWideRecord(record, data);
    return handle;
  }
  WIN32_FIND_DATAA record{};
  const std::string ansi = WideToAnsi(path);
  TWideFindHandle handle(FromHandle(::FindFirstFileA(ansi.c_str(), &record)));
  if (handle.Valid()) FromAnsiRecord(record, data);
  return handle;
}

bool WideFsFindNext(const TWideFindHandle& handle, TWideFindData& data) {
  if (UnicodePlatform) {
    WIN32_FIND_DATAW record{};
    if (!::FindNextFileW(ToHandle(handle.Get()), &record)) return false;
    FromWideRecord(record, data);
    return true;
  }
  WIN32_FIND_DATAA record{};
  if (!::FindNextFileA(ToHandle(handle.Get()), &record)) return false;
  FromAnsiRecord(record, data);
  return true;
}

bool WideFsGetFileData(const std::u16string& path, TWideFindData& data) {
  WIN32_FILE_ATTRIBUTE_DATA record{};
  const BOOL found = UnicodePlatform
                         ? ::GetFileAttributesExW(WidePtr(WideFsSystemPath(path)), GetFileExInfoStandard, &record)
                         : ::GetFileAttributesExA(WideToAnsi(path).c_str(), GetFileExInfoStandard, &record);
  if (!found) return false;
  CopyFixedFields(record, data);
  data.Name.clear();
  data.ShortName.clear();
  return true;
}

std::uint32_t WideFsGetAttributesRaw(const std::u16string& path) {
  if (UnicodePlatform) return ::GetFileAttributesW(WidePtr(WideFsSystemPath(path)));
  return ::GetFileAttributesA(WideToAnsi(path).c_str());
}

bool WideFsSetAttributesRaw(const std::u16string& path, std::uint32_t attributes) {
  if (UnicodePlatform) return ::SetFileAttributesW(WidePtr(WideFsSystemPath(path)), attributes) != FALSE;
  return ::SetFileAttributesA(WideToAnsi(path).c_str(), attributes) != FALSE;
}

bool WideFsCreateFolder(const std::u16string& path) {
  if (UnicodePlatform) return ::CreateDirectoryW(WidePtr(WideFsSystemPath(path)), nullptr) != FALSE;
  return ::CreateDirectoryA(WideToAnsi(path).c_str(), nullptr) != FALSE;
}

bool WideFsDeleteFileRaw(const std::u16string& path) { return ::DeleteFileW(WidePtr(WideFsSystemPath(path))) != FALSE; }

bool WideFsRemoveFolderRaw(const std::u16string& path) {
  return ::RemoveDirectoryW(WidePtr(WideFsSystemPath(path))) != FALSE;
}

bool WideFsMoveReplaceRaw(const std::u16string& from, const std::u16string& to) {
  return ::MoveFileExW(WidePtr(WideFsSystemPath(from)), WidePtr(WideFsSystemPath(to)), MOVEFILE_REPLACE_EXISTING) !=
         FALSE;
}

std::u16string WideFsCurrentFolderRaw() {
  if (UnicodePlatform) {
    wchar_t buffer[kWideBufferChars] = {};
    const DWORD length = ::GetCurrentDirectoryW(kWideBufferChars, buffer);
    const std::wstring_view text = Filled(buffer, length, kWideBufferChars);
    return FromWide(text.data(), text.size());
  }
  char buffer[kWideBufferChars] = {};
  const DWORD length = ::GetCurrentDirectoryA(kWideBufferChars, buffer);
  return WideIfFits(Filled(buffer, length, kWideBufferChars));
}

std::u16string WideFsFullPathRaw(const std::u16string& path) {
  if (UnicodePlatform) {
    wchar_t buffer[kWideBufferChars] = {};
    const DWORD length = ::GetFullPathNameW(WidePtr(path), kWideBufferChars, buffer, nullptr);
    const std::wstring_view text = Filled(buffer, length, kWideBufferChars);
    return FromWide(text.data(), text.size());
  }
  char buffer[kAnsiFullPathBytes] = {};
  const std::string ansi = WideToAnsi(path);
  const DWORD length = ::GetFullPathNameA(ansi.c_str(), kAnsiFullPathBytes, buffer, nullptr);
  return WideIfFits(Filled(buffer, length, kAnsiFullPathBytes));
}

std::u16string WideFsSystemMessageRaw(std::uint32_t errorCode) {
  constexpr DWORD kFlags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  if (UnicodePlatform) {
    wchar_t buffer[kMessageChars] = {};
    const DWORD length = ::FormatMessageW(kFlags, nullptr, errorCode, 0, buffer, kMessageChars, nullptr);
    return FromWide(buffer, std::min<std::size_t>(length, kMessageChars));
  }
  char buffer[kMessageChars] = {};
  const DWORD length = ::FormatMessageA(kFlags, nullptr, errorCode, 0, buffer, kMessageChars, nullptr);
  return AnsiToWide(std::string_view(buffer, std::min<std::size_t>(length, kMessageChars)));
}

std::int32_t WideFsFileTimeToDosLocal(std::uint64_t fileTime) {
  FILETIME utc{};
  utc.dwLowDateTime = static_cast<DWORD>(fileTime & 0xFFFFFFFF);
  utc.dwHighDateTime = static_cast<DWORD>(fileTime >> 32);
  FILETIME local{};
  WORD date = 0;
  WORD time = 0;
  if (!::FileTimeToLocalFileTime(&utc, &local) || !::FileTimeToDosDateTime(&local, &date, &time)) return -1;
  return static_cast<std::int32_t>((static_cast<std::uint32_t>(date) << 16) | time);
}

std::uint32_t WideFsLastError() { return ::GetLastError(); }

bool WideFsHandleSetDosTime(TWideFsNativeHandle handle, std::uint16_t dosDate, std::uint16_t dosTime) {
  FILETIME local{};
  FILETIME utc{};
  if (!::DosDateTimeToFileTime(dosDate, dosTime, &local) || !::LocalFileTimeToFileTime(&local, &utc)) return false;
  return ::SetFileTime(ToHandle(handle), nullptr, nullptr, &utc) != FALSE;
}

bool WideFsHandleSetFileTime(TWideFsNativeHandle handle, std::uint64_t fileTime) {
  // SetFileTime reads 0 as "leave this time" and all ones as "stop updating
  // it"; neither is a time.
  if (fileTime == 0 || fileTime > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  FILETIME written{};
  written.dwLowDateTime = static_cast<DWORD>(fileTime & 0xFFFFFFFF);
  written.dwHighDateTime = static_cast<DWORD>(fileTime >> 32);
  return ::SetFileTime(ToHandle(handle), nullptr, nullptr, &written) != FALSE;
}

bool WideFsHandleFlush(TWideFsNativeHandle handle) { return ::FlushFileBuffers(ToHandle(handle)) != FALSE; }

bool WideFsIsRemovableDrive(const std::u16string& drive) {
  const std::u16string root = drive + u"\\";
  const UINT type = UnicodePlatform ? ::GetDriveTypeW(WidePtr(root)) : ::GetDriveTypeA(WideToAnsi(root).c_str());
  return type == DRIVE_REMOVABLE;
}

bool WideFsHasDeviceNames() { return true; }

std::u16string WideFsSystemPath(const std::u16string& path) {
  if (path.size() < kLongPathFrom) return path;
  if (path.size() >= 3 && IsDriveLetter(path[0]) && path[1] == u':' && IsSeparator(path[2]))
    return Normalised(u"\\\\?\\" + path.substr(0, 2) + u"\\", std::u16string_view(path).substr(3));
  if (path.size() >= 3 && IsSeparator(path[0]) && IsSeparator(path[1]) && path[2] != u'?' && path[2] != u'.') {
    // The server and the share are part of the root: ".." never climbs above
    // them.
    const std::u16string_view rest = std::u16string_view(path).substr(2);
    std::size_t end = rest.find_first_of(u"\\/");
    if (end != std::u16string_view::npos) end = rest.find_first_of(u"\\/", end + 1);
    const std::u16string_view share = rest.substr(0, end);
    std::u16string root = u"\\\\?\\UNC\\";
    for (const char16_t c : share) root += IsSeparator(c) ? u'\\' : c;
    return Normalised(root, end == std::u16string_view::npos ? std::u16string_view() : rest.substr(end));
  }
  return path;
}

std::uint64_t WideFsAvailablePhysicalMemory() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  if (!::GlobalMemoryStatusEx(&status)) return 0;
  return status.ullAvailPhys;
}

bool WideFsFreeSpace(const std::u16string& folder, std::uint64_t& freeBytes, std::u16string& volume) {
  const std::u16string path = WideFsSystemPath(folder);
  char16_t mount[kWideBufferChars] = {};
  if (!::GetVolumePathNameW(WidePtr(path), WidePtr(mount), static_cast<DWORD>(kWideBufferChars))) return false;
  ULARGE_INTEGER available{};
  if (!::GetDiskFreeSpaceExW(WidePtr(mount), &available, nullptr, nullptr)) return false;
  freeBytes = available.QuadPart;
  volume = WideUpperCase(mount);
  return true;
}

std::int64_t WideFsHandleRead(TWideFsNativeHandle handle, void* buffer, std::size_t count) {
  DWORD done = 0;
  const auto chunk = static_cast<DWORD>(std::min(count, kMaxTransfer));
  if (!::ReadFile(ToHandle(handle), buffer, chunk, &done, nullptr)) return -1;
  return done;
}

std::int64_t WideFsHandleWrite(TWideFsNativeHandle handle, const void* buffer, std::size_t count) {
  DWORD done = 0;
  const auto chunk = static_cast<DWORD>(std::min(count, kMaxTransfer));
  if (!::WriteFile(ToHandle(handle), buffer, chunk, &done, nullptr)) return -1;
  return done;
}

std::int64_t WideFsHandleSeek(TWideFsNativeHandle handle, std::int64_t offset, int origin) {
  if (origin < 0 || origin > 2) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  LARGE_INTEGER distance{};
  distance.QuadPart = offset;
  LARGE_INTEGER position{};
  if (!::SetFilePointerEx(ToHandle(handle), distance, &position, static_cast<DWORD>(origin))) return -1;
  return position.QuadPart;
}

bool WideFsHandleSetSize(TWideFsNativeHandle handle, std::int64_t size) {
  // SetEndOfFile cuts at the file pointer, so move there and back.
  const std::int64_t position = WideFsHandleSeek(handle, 0, FILE_CURRENT);
  if (position < 0 || WideFsHandleSeek(handle, size, FILE_BEGIN) < 0) return false;
  const bool resized = ::SetEndOfFile(ToHandle(handle)) != FALSE;
  const DWORD error = ::GetLastError();
  WideFsHandleSeek(handle, position, FILE_BEGIN);
  if (!resized) ::SetLastError(error);
  return resized;
}

void WideFsHandleClose(TWideFsNativeHandle handle) { ::CloseHandle(ToHandle(handle)); }

}  // namespace za
