#pragma once
// The platform primitives under the wide-name file layer. Each has a wide and
// an ANSI form on Windows, chosen by UnicodePlatform (WideSystem.h); the
// native build implements the same contract on POSIX calls (UTF-16 names to
// UTF-8, "\" to "/"). Backends: WideWindows_win32.cpp, WideWindows_posix.cpp.
//
// The attribute word on POSIX: kAttrDirectory comes from the file type, plain
// files report kAttrArchive (as Windows and Wine do), and kAttrReadOnly means
// "no owner write permission". Setting kAttrReadOnly on a file clears every
// write permission, clearing it restores the owner's; on a folder it is
// ignored, as Wine ignores it. Hidden, system and the other bits have nowhere
// to live on POSIX: setting them succeeds and they are dropped. Setting
// attributes on a symbolic link succeeds and changes nothing: as on Windows,
// the link's target is never touched.
//
// Failures leave a Windows error number in WideFsLastError() on both
// backends (2 file not found, 3 path not found, 5 access denied, 183 already
// exists, ...). Like GetLastError, the value is per thread.

#include <cstddef>
#include <cstdint>
#include <string>

#include "UniqueHandle.h"

namespace za {

inline constexpr std::uint32_t kInvalidFileAttributes = 0xFFFFFFFF;
inline constexpr std::uint32_t kAttrReadOnly = 0x01;
inline constexpr std::uint32_t kAttrHidden = 0x02;
inline constexpr std::uint32_t kAttrSystem = 0x04;
inline constexpr std::uint32_t kAttrVolume = 0x08;
inline constexpr std::uint32_t kAttrDirectory = 0x10;
inline constexpr std::uint32_t kAttrArchive = 0x20;
inline constexpr std::uint32_t kAttrNormal = 0x80;
// True for the attributes a newly created file has anyway (the archive bit,
// or none): setting them would change nothing and costs a system call.
constexpr bool PlainFileAttributes(std::uint32_t attributes) {
  return (attributes & ~(kAttrArchive | kAttrNormal)) == 0;
}

// Access, sharing and disposition values of WideFsCreateFile (CreateFileW).
inline constexpr std::uint32_t kGenericRead = 0x80000000;
inline constexpr std::uint32_t kGenericWrite = 0x40000000;
inline constexpr std::uint32_t kFileShareRead = 0x01;
inline constexpr std::uint32_t kFileShareWrite = 0x02;
inline constexpr std::uint32_t kFileShareDelete = 0x04;
inline constexpr std::uint32_t kCreateNew = 1;
inline constexpr std::uint32_t kCreateAlways = 2;
inline constexpr std::uint32_t kOpenExisting = 3;
inline constexpr std::uint32_t kOpenAlways = 4;
inline constexpr std::uint32_t kTruncateExisting = 5;

// Windows error numbers that WideFsLastError() reports on every backend.
inline constexpr std::uint32_t kErrorFileNotFound = 2;
inline constexpr std::uint32_t kErrorPathNotFound = 3;
inline constexpr std::uint32_t kErrorAccessDenied = 5;
// Another program holds the file open without sharing it, or holds a lock
// on a range of it.
inline constexpr std::uint32_t kErrorSharingViolation = 32;
inline constexpr std::uint32_t kErrorLockViolation = 33;
// CreateFile with CREATE_NEW on an existing file.
inline constexpr std::uint32_t kErrorFileExists = 80;
inline constexpr std::uint32_t kErrorInvalidParameter = 87;
inline constexpr std::uint32_t kErrorAlreadyExists = 183;

// The platform's wide find record. Times are FILETIME values (100 ns units
// since 1601-01-01 UTC).
struct TWideFindData {
  std::uint32_t Attributes = 0;
  std::uint64_t CreationTime = 0;
  std::uint64_t LastAccessTime = 0;
  std::uint64_t LastWriteTime = 0;
  std::uint64_t Size = 0;
  std::u16string Name;
  std::u16string ShortName;
};

// An open OS file handle (a Windows HANDLE or a POSIX descriptor); -1 is the
// invalid value on both (INVALID_HANDLE_VALUE, and a failed open()).
using TWideFsNativeHandle = std::intptr_t;
inline constexpr TWideFsNativeHandle kInvalidNativeHandle = -1;

// A search of WideFsFindFirst; each backend closes it its own way (FindClose,
// or the folder stream and pattern behind the POSIX handle).
struct WideFindTraits {
  using Handle = std::intptr_t;
  static Handle Invalid() noexcept { return kInvalidNativeHandle; }
  static void Close(Handle handle) noexcept;
};
// Owns a find handle; closes it when destroyed.
using TWideFindHandle = UniqueHandle<WideFindTraits>;

// CreateFileW / CreateFileA. Returns kInvalidNativeHandle on failure, with the
// reason in WideFsLastError().
TWideFsNativeHandle WideFsCreateFile(const std::u16string& path, std::uint32_t access, std::uint32_t shareMode,
                                     std::uint32_t disposition, std::uint32_t flagsAndAttributes);
// FindFirstFileW / FindFirstFileA. An invalid handle when nothing matches.
// Wildcards (* and ?) count in the last component only and match as on
// Windows: without regard to case, one UTF-16 code unit per "?", a trailing
// ".*" also matching names without a full stop, "." and ".." listed first in
// a folder that has them.
TWideFindHandle WideFsFindFirst(const std::u16string& path, TWideFindData& data);
bool WideFsFindNext(const TWideFindHandle& handle, TWideFindData& data);
// The record of exactly the entry `path` names: no wildcards, so "*", "?"
// and "[" are characters of the name. GetFileAttributesExW/A; Name and
// ShortName stay empty. On POSIX a symbolic link describes its target, and a
// dangling one itself, as in a find record. False when nothing is there.
bool WideFsGetFileData(const std::u16string& path, TWideFindData& data);
std::uint32_t WideFsGetAttributesRaw(const std::u16string& path);
bool WideFsSetAttributesRaw(const std::u16string& path, std::uint32_t attributes);
bool WideFsCreateFolder(const std::u16string& path);
// DeleteFileW on every Windows platform (there is no ANSI form); unlink on
// POSIX. Neither a folder nor a read-only file is deleted (error 5).
bool WideFsDeleteFileRaw(const std::u16string& path);
// Removes an empty folder: RemoveDirectoryW, rmdir on POSIX. A folder that
// holds anything stays (false).
bool WideFsRemoveFolderRaw(const std::u16string& path);
// Renames the file `from` to `to` in one step, replacing a file at `to`:
// MoveFileExW with MOVEFILE_REPLACE_EXISTING on every Windows platform,
// rename on POSIX. Whatever lies at `to` is replaced, never followed (on
// POSIX a symbolic link there goes, its target stays). A read-only file at
// `to` is not replaced (error 5), nor a folder; a file that another program
// has open or runs is not replaced on Windows.
bool WideFsMoveReplaceRaw(const std::u16string& from, const std::u16string& to);
// The current folder, at most 259 characters; empty when it needs more.
std::u16string WideFsCurrentFolderRaw();
// The absolute, normalised form of path ("." and ".." resolved, nothing
// looked up on disk), at most 259 characters; empty when it needs more or the
// platform refuses the path.
std::u16string WideFsFullPathRaw(const std::u16string& path);
// The system's message text for a Windows error number, untrimmed; empty when
// the system has none. FormatMessageW/A on Windows; on POSIX the strerror
// text of the errno the number stands for.
std::u16string WideFsSystemMessageRaw(std::uint32_t errorCode);
// Converts a FILETIME to local time and then to an MS-DOS date (high 16 bits)
// and time (low 16 bits); -1 when a conversion fails.
std::int32_t WideFsFileTimeToDosLocal(std::uint64_t fileTime);
std::uint32_t WideFsLastError();

// Sets the last-write time of an open file from an MS-DOS date and time taken
// as local time; creation and last-access times stay. False when the
// date-time cannot be converted or the system refuses.
bool WideFsHandleSetDosTime(TWideFsNativeHandle handle, std::uint16_t dosDate, std::uint16_t dosTime);
// Sets the last-write time of an open file to a FILETIME value (UTC, 100 ns
// units since 1601-01-01), to the full precision the file system keeps;
// creation and last-access times stay. 0 and values above the largest
// signed 64-bit number are refused (error 87), as are times the system
// cannot hold.
bool WideFsHandleSetFileTime(TWideFsNativeHandle handle, std::uint64_t fileTime);
// Writes the file's buffers through to the medium.
bool WideFsHandleFlush(TWideFsNativeHandle handle);
// True when the platform reports the drive (such as "E:") as removable. The
// native build has no drive letters and answers false.
bool WideFsIsRemovableDrive(const std::u16string& drive);
// True where some file names open devices instead of files (CON, NUL, ...):
// Windows; the native build has none.
bool WideFsHasDeviceNames();
// The name the platform's file calls get for `path`. Windows: a path of
// MAX_PATH - 12 characters or more that is absolute, with a drive ("C:\...")
// or on a share ("\\server\share\..."), gets the "\\?\" form ("\\?\UNC\" for
// a share), which passes MAX_PATH but resolves nothing, so "/" becomes "\"
// and "." and ".." are resolved first (".." never above the drive or the
// share); any other path is given unchanged. The native build has no such
// limit and gives every path unchanged.
std::u16string WideFsSystemPath(const std::u16string& path);
// The physical memory available now, in bytes.
std::uint64_t WideFsAvailablePhysicalMemory();
// The free space that the caller may use on the volume holding the existing
// folder `folder`, and a name of that volume that is the same for every
// folder on it (Windows: its mount point, such as "C:\"; POSIX: its device
// number). False when the system cannot say.
bool WideFsFreeSpace(const std::u16string& folder, std::uint64_t& freeBytes, std::u16string& volume);

// Handle I/O for TWideFileStream. Read and write transfer at most count
// bytes and return how many, or -1 on failure. Seek takes origin 0 (start),
// 1 (current) or 2 (end) and returns the new position, or -1 on failure
// (also for a position before the start). SetSize truncates or extends the
// file and leaves the position where it was. A share mode has no effect on
// POSIX, which has no mandatory locks.
std::int64_t WideFsHandleRead(TWideFsNativeHandle handle, void* buffer, std::size_t count);
std::int64_t WideFsHandleWrite(TWideFsNativeHandle handle, const void* buffer, std::size_t count);
std::int64_t WideFsHandleSeek(TWideFsNativeHandle handle, std::int64_t offset, int origin);
bool WideFsHandleSetSize(TWideFsNativeHandle handle, std::int64_t size);
void WideFsHandleClose(TWideFsNativeHandle handle);

}  // namespace za
