// The file primitives of the native build. They keep the Win32 contract so
// that the engine and its tests behave the same on both backends: names are
// UTF-16 with backslashes (turned into UTF-8 with "/"), results carry the
// Windows attribute word and failures leave Windows error numbers.
//
// Attribute word: the directory bit comes from the file type; plain files
// report archive (0x20), as Windows and Wine do. Read-only (0x01) is "no owner
// write permission": setting it on a file clears every write permission,
// clearing it gives the owner's back. Wine ignores read-only when it is set on
// a folder, and so does this backend. Hidden, system and the remaining bits
// have no POSIX counterpart: setting them succeeds and they are dropped.
//
// There is a single form of each primitive, so UnicodePlatform has no effect
// here. Share modes are accepted and ignored: POSIX has no mandatory locks.
// Exact names follow the file system's case rules; only wildcard patterns
// ignore case as Windows does.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "WideStrUtils.h"
#include "WideSystem.h"
#include "WideWindows.h"

namespace za {

namespace {

constexpr std::size_t kMaxPathChars = 259;  // MAX_PATH less the terminating zero
constexpr std::int64_t kUnixEpochInFileTimeSeconds = 11644473600;
constexpr std::int64_t kFileTimeUnitsPerSecond = 10000000;
constexpr std::uint32_t kErrorInvalidHandle = 6;
constexpr std::uint32_t kErrorNoMoreFiles = 18;
constexpr std::uint32_t kErrorGenFailure = 31;
constexpr std::uint32_t kErrorInvalidName = 123;

thread_local std::uint32_t threadLastError = 0;
// A missing path whose code (2 or 3) is decided when it is asked for: most
// callers only want to know that the path is missing, and deciding takes a
// look at its folder.
thread_local std::string threadMissingPath;

struct ErrnoMapping {
  std::uint32_t code;
  int error;
};

// The first row of an errno gives its Windows number (ENOENT is refined by
// ErrorFromErrno); the first row of a number gives the errno whose text
// describes it.
constexpr ErrnoMapping kErrnoMap[] = {
    {0, 0},
    {kErrorFileNotFound, ENOENT},
    {kErrorPathNotFound, ENOENT},
    {kErrorPathNotFound, ENOTDIR},
    {4, EMFILE},  // ERROR_TOO_MANY_OPEN_FILES
    {4, ENFILE},
    {kErrorAccessDenied, EACCES},
    {kErrorAccessDenied, EPERM},
    {kErrorAccessDenied, EISDIR},  // opening or deleting a folder as a file
    {kErrorInvalidHandle, EBADF},
    {8, ENOMEM},  // ERROR_NOT_ENOUGH_MEMORY
    {17, EXDEV},  // ERROR_NOT_SAME_DEVICE
    {19, EROFS},  // ERROR_WRITE_PROTECT
    {kErrorSharingViolation, ETXTBSY},
    {kErrorSharingViolation, EBUSY},
    {kErrorAlreadyExists, EEXIST},
    {kErrorFileExists, EEXIST},
    {kErrorInvalidParameter, EINVAL},
    {kErrorInvalidName, EINVAL},
    {112, ENOSPC},  // ERROR_DISK_FULL
    {112, EDQUOT},
    {145, ENOTEMPTY},     // ERROR_DIR_NOT_EMPTY
    {206, ENAMETOOLONG},  // ERROR_FILENAME_EXCED_RANGE
    {223, EFBIG},         // ERROR_FILE_TOO_LARGE
    {1117, EIO},          // ERROR_IO_DEVICE
    {1921, ELOOP},        // ERROR_CANT_RESOLVE_FILENAME
};

void SetError(std::uint32_t code) {
  threadLastError = code;
  threadMissingPath.clear();
}

bool FolderOfExists(const std::string& nativePath) {
  const std::size_t slash = nativePath.find_last_of('/');
  if (slash == std::string::npos) return true;  // relative to the current folder
  const std::string folder = slash == 0 ? std::string("/") : nativePath.substr(0, slash);
  struct stat st {};
  return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Windows tells a missing file (2) from a missing folder on the way (3);
// ENOENT does not, so the folder of the path decides.
std::uint32_t ErrorFromErrno(int error, const std::string& nativePath) {
  if (error == ENOENT) return FolderOfExists(nativePath) ? kErrorFileNotFound : kErrorPathNotFound;
  for (const ErrnoMapping& m : kErrnoMap)
    if (m.error == error) return m.code;
  return kErrorGenFailure;
}

void SetErrorFromErrno(int error, const std::string& nativePath = {}) {
  if (error == ENOENT && !nativePath.empty()) {
    threadLastError = kErrorFileNotFound;
    threadMissingPath = nativePath;
    return;
  }
  SetError(ErrorFromErrno(error, nativePath));
}

std::string ToNative(std::u16string_view path) {
  std::string native = Utf16ToUtf8(path);
  for (char& c : native)
    if (c == '\\') c = '/';
  return native;
}

std::u16string FromNative(std::string_view native) {
  std::u16string wide = Utf8ToUtf16(native);
  for (char16_t& c : wide)
    if (c == u'/') c = u'\\';
  return wide;
}

std::uint64_t ToFileTime(const struct timespec& ts) {
  const std::int64_t seconds = static_cast<std::int64_t>(ts.tv_sec) + kUnixEpochInFileTimeSeconds;
  if (seconds < 0) return 0;
  return static_cast<std::uint64_t>(seconds) * kFileTimeUnitsPerSecond + static_cast<std::uint64_t>(ts.tv_nsec / 100);
}

std::uint32_t AttributesOf(const struct stat& st) {
  std::uint32_t attributes = S_ISDIR(st.st_mode) ? kAttrDirectory : kAttrArchive;
  if ((st.st_mode & S_IWUSR) == 0) attributes |= kAttrReadOnly;
  return attributes;
}

void FillFindData(std::u16string name, const struct stat& st, TWideFindData& data) {
  data.Attributes = AttributesOf(st);
  // POSIX keeps no creation time; the status-change time stands in for it.
  data.CreationTime = ToFileTime(st.st_ctim);
  data.LastAccessTime = ToFileTime(st.st_atim);
  data.LastWriteTime = ToFileTime(st.st_mtim);
  data.Size = S_ISDIR(st.st_mode) ? 0 : static_cast<std::uint64_t>(st.st_size);
  data.Name = std::move(name);
  data.ShortName.clear();
}

// A dangling symbolic link has no target to describe; the link stands in.
// What a path names, following a symbolic link; a dangling link describes
// itself, as FindFirstFile lists it. lstat comes first: for anything but a
// link it is the whole answer, and nothing there means nothing to follow.
bool StatOrLink(const std::string& nativePath, struct stat& st) {
  if (::lstat(nativePath.c_str(), &st) != 0) return false;
  if (S_ISLNK(st.st_mode)) {
    struct stat target {};
    if (::stat(nativePath.c_str(), &target) == 0) st = target;
  }
  return true;
}

// Windows wildcard matching over UTF-16 code units, without regard to case.
// fnmatch is not used: it counts UTF-8 bytes for "?" and gives brackets a
// meaning that Windows names do not have.
bool WildcardMatches(std::u16string_view name, std::u16string_view pattern) {
  std::size_t n = 0, p = 0;
  std::size_t starP = std::u16string_view::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == u'*') {
      starP = p++;
      starN = n;
    } else if (p < pattern.size() && (pattern[p] == u'?' || WideUpperChar(pattern[p]) == WideUpperChar(name[n]))) {
      ++p;
      ++n;
    } else if (starP != std::u16string_view::npos) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == u'*') ++p;
  return p == pattern.size();
}

// "*.*" lists names without a full stop too: a trailing ".*" may match nothing.
bool PatternMatches(std::u16string_view name, std::u16string_view pattern) {
  if (WildcardMatches(name, pattern)) return true;
  return pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == u".*" &&
         WildcardMatches(name, pattern.substr(0, pattern.size() - 2));
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// The state behind a find handle. A search for a single name keeps no folder
// open and has nothing more to find.
struct FindState {
  std::unique_ptr<DIR, DirCloser> dir;
  std::string folder;  // native, ending in "/" (empty for the current folder)
  std::u16string pattern;
  std::vector<std::string> dots;  // "." and ".." still to report, in reverse order
};

TWideFsNativeHandle ToHandle(std::unique_ptr<FindState> state) {
  return reinterpret_cast<TWideFsNativeHandle>(state.release());
}

FindState* StateOf(TWideFsNativeHandle handle) { return reinterpret_cast<FindState*>(handle); }

bool IsRootFolder(const std::string& folder) {
  struct stat self {};
  struct stat parent {};
  const std::string base = folder.empty() ? std::string("./") : folder;
  return ::stat(base.c_str(), &self) == 0 && ::stat((base + "..").c_str(), &parent) == 0 &&
         self.st_dev == parent.st_dev && self.st_ino == parent.st_ino;
}

bool NextMatch(FindState& state, TWideFindData& data) {
  while (true) {
    std::string name;
    if (!state.dots.empty()) {
      name = std::move(state.dots.back());
      state.dots.pop_back();
    } else {
      const struct dirent* entry = state.dir ? ::readdir(state.dir.get()) : nullptr;
      if (entry == nullptr) return false;
      name = entry->d_name;
      if (name == "." || name == "..") continue;
    }
    std::u16string wideName = Utf8ToUtf16(name);
    if (!PatternMatches(wideName, state.pattern)) continue;
    struct stat st {};
    if (!StatOrLink(state.folder + name, st)) continue;  // gone since the listing
    FillFindData(std::move(wideName), st, data);
    return true;
  }
}

}  // namespace

void WideFindTraits::Close(Handle handle) noexcept {
  // Takes back what ToHandle released; the state's destructor closes the folder.
  const std::unique_ptr<FindState> state(StateOf(handle));
}

TWideFsNativeHandle WideFsCreateFile(const std::u16string& path, std::uint32_t access, std::uint32_t /*shareMode*/,
                                     std::uint32_t disposition, std::uint32_t flagsAndAttributes) {
  int flags = O_CLOEXEC;
  const bool read = (access & kGenericRead) != 0;
  const bool write = (access & kGenericWrite) != 0;
  flags |= write ? (read ? O_RDWR : O_WRONLY) : O_RDONLY;
  switch (disposition) {
    case kCreateNew:
      flags |= O_CREAT | O_EXCL;
      break;
    case kCreateAlways:
      flags |= O_CREAT | O_TRUNC;
      break;
    case kOpenExisting:
      break;
    case kOpenAlways:
      flags |= O_CREAT;
      break;
    case kTruncateExisting:
      flags |= O_TRUNC;
      break;
    default:
      SetError(kErrorInvalidParameter);
      return kInvalidNativeHandle;
  }
  const mode_t mode = (flagsAndAttributes & kAttrReadOnly) != 0 ? 0444 : 0666;
  const std::string native = ToNative(path);
  int fd = -1;
  do {
    fd = ::open(native.c_str(), flags, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int error = errno;
    SetError(error == EEXIST ? kErrorFileExists : ErrorFromErrno(error, native));
    return kInvalidNativeHandle;
  }
  // open() lets a folder be read like a file (it refuses writing to one);
  // CreateFile refuses it either way.
  struct stat st {};
  if (!write && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    SetError(kErrorAccessDenied);
    return kInvalidNativeHandle;
  }
  return fd;
}

TWideFindHandle WideFsFindFirst(const std::u16string& path, TWideFindData& data) {
  const std::size_t slash = path.find_last_of(u"\\/");
  const std::u16string last = slash == std::u16string::npos ? path : path.substr(slash + 1);
  if (last.empty()) {
    SetError(kErrorFileNotFound);
    return {};
  }
  if (last.find_first_of(u"*?") == std::u16string::npos) {
    const std::string native = ToNative(path);
    struct stat st {};
    if (!StatOrLink(native, st)) {
      SetErrorFromErrno(errno, native);
      return {};
    }
    FillFindData(last, st, data);
    return TWideFindHandle(ToHandle(std::make_unique<FindState>()));
  }

  auto state = std::make_unique<FindState>();
  state->folder = slash == std::u16string::npos ? std::string() : ToNative(path.substr(0, slash + 1));
  state->pattern = last;
  const std::string dirName = state->folder.empty() ? std::string(".") : state->folder;
  state->dir.reset(::opendir(dirName.c_str()));
  if (!state->dir) {
    const int error = errno;
    SetError(error == ENOENT ? kErrorPathNotFound : ErrorFromErrno(error, dirName));
    return {};
  }
  // Windows lists "." and ".." first in every folder but a drive's root.
  if (!IsRootFolder(state->folder)) state->dots = {"..", "."};
  if (!NextMatch(*state, data)) {
    SetError(kErrorFileNotFound);
    return {};
  }
  return TWideFindHandle(ToHandle(std::move(state)));
}

bool WideFsFindNext(const TWideFindHandle& handle, TWideFindData& data) {
  if (!handle.Valid()) {
    SetError(kErrorInvalidHandle);
    return false;
  }
  if (NextMatch(*StateOf(handle.Get()), data)) return true;
  SetError(kErrorNoMoreFiles);
  return false;
}

bool WideFsGetFileData(const std::u16string& path, TWideFindData& data) {
  const std::string native = ToNative(path);
  struct stat st {};
  if (!StatOrLink(native, st)) {
    SetErrorFromErrno(errno, native);
    return false;
  }
  FillFindData({}, st, data);
  return true;
}

std::uint32_t WideFsGetAttributesRaw(const std::u16string& path) {
  const std::string native = ToNative(path);
  struct stat st {};
  if (::stat(native.c_str(), &st) != 0) {
    SetErrorFromErrno(errno, native);
    return kInvalidFileAttributes;
  }
  return AttributesOf(st);
}

bool WideFsSetAttributesRaw(const std::u16string& path, std::uint32_t attributes) {
  const std::string native = ToNative(path);
  struct stat st {};
  if (::lstat(native.c_str(), &st) != 0) {
    SetErrorFromErrno(errno, native);
    return false;
  }
  // SetFileAttributes changes a symbolic link itself, never its target; a
  // link here has no permissions of its own to change.
  if (S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode)) return true;
  mode_t mode = st.st_mode & 07777;
  if ((attributes & kAttrReadOnly) != 0)
    mode &= static_cast<mode_t>(~(S_IWUSR | S_IWGRP | S_IWOTH));
  else
    mode |= S_IWUSR;
  if (mode == (st.st_mode & 07777)) return true;
  if (::chmod(native.c_str(), mode) != 0) {
    SetErrorFromErrno(errno, native);
    return false;
  }
  return true;
}

bool WideFsCreateFolder(const std::u16string& path) {
  const std::string native = ToNative(path);
  if (::mkdir(native.c_str(), 0777) == 0) return true;
  SetErrorFromErrno(errno, native);
  return false;
}

bool WideFsDeleteFileRaw(const std::u16string& path) {
  const std::string native = ToNative(path);
  // DeleteFile refuses a read-only file even where the folder would allow
  // the unlink; callers must clear the attribute first on both backends.
  struct stat st {};
  if (::lstat(native.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) == 0) {
    SetError(kErrorAccessDenied);
    return false;
  }
  if (::unlink(native.c_str()) == 0) return true;
  SetErrorFromErrno(errno, native);
  return false;
}

bool WideFsRemoveFolderRaw(const std::u16string& path) {
  const std::string native = ToNative(path);
  if (::rmdir(native.c_str()) == 0) return true;
  SetErrorFromErrno(errno, native);
  return false;
}

bool WideFsMoveReplaceRaw(const std::u16string& from, const std::u16string& to) {
  const std::string nativeFrom = ToNative(from);
  const std::string nativeTo = ToNative(to);
  // MoveFileEx refuses to replace a read-only file (rename would replace
  // it) and any folder (rename replaces an empty one).
  struct stat st {};
  if (::lstat(nativeTo.c_str(), &st) == 0 &&
      (S_ISDIR(st.st_mode) || (S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) == 0))) {
    SetError(kErrorAccessDenied);
    return false;
  }
  if (::rename(nativeFrom.c_str(), nativeTo.c_str()) == 0) return true;
  SetErrorFromErrno(errno, nativeFrom);
  return false;
}

namespace {

// The current folder as a native path; empty when getcwd fails.
std::string CurrentNativeFolder() {
  std::vector<char> buffer(PATH_MAX + 1);
  if (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    SetErrorFromErrno(errno);
    return {};
  }
  return buffer.data();
}

}  // namespace

std::u16string WideFsCurrentFolderRaw() {
  std::u16string folder = FromNative(CurrentNativeFolder());
  if (folder.size() > kMaxPathChars) return {};
  return folder;
}

std::u16string WideFsFullPathRaw(const std::u16string& path) {
  std::string native = ToNative(path);
  if (native.empty()) {
    SetError(kErrorInvalidName);
    return {};
  }
  if (native.front() != '/') {
    const std::string current = CurrentNativeFolder();
    if (current.empty()) return {};
    native = current + "/" + native;
  }
  // Like GetFullPathName: "." and ".." are resolved as text, links are not
  // followed and nothing needs to exist.
  std::vector<std::string_view> parts;
  std::string_view rest(native);
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string full;
  for (const std::string_view part : parts) {
    full += '/';
    full += part;
  }
  const bool trailing = native.back() == '/' && !parts.empty();
  if (full.empty() || trailing) full += '/';
  std::u16string result = FromNative(full);
  if (result.size() > kMaxPathChars) return {};
  return result;
}

namespace {

// Copes with both strerror_r flavours (XSI returns a status, GNU a text).
[[maybe_unused]] std::string StrErrorText(int status, const char* buffer) { return status == 0 ? buffer : ""; }
[[maybe_unused]] std::string StrErrorText(const char* text, const char*) { return text != nullptr ? text : ""; }

}  // namespace

std::u16string WideFsSystemMessageRaw(std::uint32_t errorCode) {
  for (const ErrnoMapping& m : kErrnoMap) {
    if (m.code != errorCode) continue;
    char buffer[256] = {};
    return Utf8ToUtf16(StrErrorText(::strerror_r(m.error, buffer, sizeof buffer), buffer));
  }
  return {};
}

std::int32_t WideFsFileTimeToDosLocal(std::uint64_t fileTime) {
  if (fileTime > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return -1;
  const auto seconds = static_cast<std::int64_t>(fileTime) / kFileTimeUnitsPerSecond - kUnixEpochInFileTimeSeconds;
  const auto unixTime = static_cast<std::time_t>(seconds);
  std::tm local{};
  if (::localtime_r(&unixTime, &local) == nullptr) return -1;
  const int year = local.tm_year + 1900;
  if (year < 1980 || year > 2107) return -1;  // the range of an MS-DOS date
  const auto date = static_cast<std::uint32_t>(((year - 1980) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
  const auto time = static_cast<std::uint32_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
  return static_cast<std::int32_t>((date << 16) | time);
}

std::uint32_t WideFsLastError() {
  if (!threadMissingPath.empty()) SetError(ErrorFromErrno(ENOENT, threadMissingPath));
  return threadLastError;
}

bool WideFsHandleSetDosTime(TWideFsNativeHandle handle, std::uint16_t dosDate, std::uint16_t dosTime) {
  std::tm local{};
  local.tm_year = 80 + (dosDate >> 9);
  local.tm_mon = ((dosDate >> 5) & 0x0F) - 1;
  local.tm_mday = dosDate & 0x1F;
  local.tm_hour = dosTime >> 11;
  local.tm_min = (dosTime >> 5) & 0x3F;
  local.tm_sec = (dosTime & 0x1F) * 2;
  // The fields MS-DOS cannot hold in range would be carried over; Windows
  // refuses them, and so does this backend.
  if (local.tm_mon < 0 || local.tm_mon > 11 || local.tm_mday < 1 || local.tm_hour > 23 || local.tm_min > 59 ||
      local.tm_sec > 59) {
    SetError(kErrorInvalidParameter);
    return false;
  }
  // Local time to UTC by the zone's offset at that moment, found in two
  // rounds (the offset near a change of daylight saving time may differ).
  // mktime would do the same but reads the zone file again on every call.
  const std::time_t asUtc = ::timegm(&local);
  std::time_t when = asUtc;
  for (int round = 0; round < 2; ++round) {
    std::tm probe{};
    if (::localtime_r(&when, &probe) == nullptr) {
      SetError(kErrorInvalidParameter);
      return false;
    }
    when = asUtc - probe.tm_gmtoff;
  }
  const struct timespec times[2] = {{0, UTIME_OMIT}, {when, 0}};
  if (::futimens(static_cast<int>(handle), times) != 0) {
    SetErrorFromErrno(errno);
    return false;
  }
  return true;
}

bool WideFsHandleSetFileTime(TWideFsNativeHandle handle, std::uint64_t fileTime) {
  if (fileTime == 0 || fileTime > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    SetError(kErrorInvalidParameter);
    return false;
  }
  // Whole seconds and the rest in nanoseconds, both counted from 1970; the
  // rest stays non-negative before 1970 too, as futimens wants it.
  const auto ticks = static_cast<std::int64_t>(fileTime);
  const std::int64_t seconds = ticks / kFileTimeUnitsPerSecond - kUnixEpochInFileTimeSeconds;
  const std::int64_t rest = ticks % kFileTimeUnitsPerSecond;
  const struct timespec times[2] = {{0, UTIME_OMIT},
                                    {static_cast<std::time_t>(seconds), static_cast<long>(rest * 100)}};
  if (::futimens(static_cast<int>(handle), times) != 0) {
    SetErrorFromErrno(errno);
    return false;
  }
  return true;
}

bool WideFsHandleFlush(TWideFsNativeHandle handle) {
  if (::fsync(static_cast<int>(handle)) != 0) {
    SetErrorFromErrno(errno);
    return false;
  }
  return true;
}

bool WideFsIsRemovableDrive(const std::u16string&) { return false; }

bool WideFsHasDeviceNames() { return false; }

std::u16string WideFsSystemPath(const std::u16string& path) { return path; }

std::uint64_t WideFsAvailablePhysicalMemory() {
  const long pages = ::sysconf(_SC_AVPHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return 0;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
}

bool WideFsFreeSpace(const std::u16string& folder, std::uint64_t& freeBytes, std::u16string& volume) {
  const std::string native = ToNative(folder);
  struct statvfs fs {};
  struct stat st {};
  if (::statvfs(native.c_str(), &fs) != 0 || ::stat(native.c_str(), &st) != 0) {
    SetErrorFromErrno(errno, native);
    return false;
  }
  freeBytes = static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
  volume = Utf8ToUtf16("device " + std::to_string(static_cast<unsigned long long>(st.st_dev)));
  return true;
}

std::int64_t WideFsHandleRead(TWideFsNativeHandle handle, void* buffer, std::size_t count) {
  const std::size_t chunk = std::min<std::size_t>(count, std::numeric_limits<ssize_t>::max());
  ssize_t n = -1;
  do {
    n = ::read(static_cast<int>(handle), buffer, chunk);
  } while (n < 0 && errno == EINTR);
  if (n < 0) SetErrorFromErrno(errno);
  return n;
}

std::int64_t WideFsHandleWrite(TWideFsNativeHandle handle, const void* buffer, std::size_t count) {
  const std::size_t chunk = std::min<std::size_t>(count, std::numeric_limits<ssize_t>::max());
  ssize_t n = -1;
  do {
    n = ::write(static_cast<int>(handle), buffer, chunk);
  } while (n < 0 && errno == EINTR);
  if (n < 0) SetErrorFromErrno(errno);
  return n;
}

std::int64_t WideFsHandleSeek(TWideFsNativeHandle handle, std::int64_t offset, int origin) {
  int whence = SEEK_SET;
  switch (origin) {
    case 0:
      whence = SEEK_SET;
      break;
    case 1:
      whence = SEEK_CUR;
      break;
    case 2:
      whence = SEEK_END;
      break;
    default:
      SetError(kErrorInvalidParameter);
      return -1;
  }
  const off_t position = ::lseek(static_cast<int>(handle), static_cast<off_t>(offset), whence);
  if (position < 0) {
    SetErrorFromErrno(errno);
    return -1;
  }
  return position;
}

bool WideFsHandleSetSize(TWideFsNativeHandle handle, std::int64_t size) {
  if (::ftruncate(static_cast<int>(handle), static_cast<off_t>(size)) == 0) return true;
  SetErrorFromErrno(errno);
  return false;
}

void WideFsHandleClose(TWideFsNativeHandle handle) { ::close(static_cast<int>(handle)); }

}  // namespace za
