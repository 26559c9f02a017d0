#pragma once
// The engine's file-system operations by wide name. Every operation reports
// failure through its result (false, kInvalidFileAttributes, -1); only
// WideFsForceFolders raises, and only for an empty path.

#include <cstdint>
#include <stdexcept>
#include <string>

#include "WideStrUtils.h"
#include "WideWindows.h"

namespace za {

// Raised by WideFsForceFolders for an empty path ("Unable to create directory").
class EWideFsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// True when path names an existing entry that is not a folder. The name is
// taken as it is: "*", "?" and "[" are characters of it, not wildcards. On
// POSIX a dangling symbolic link counts as a file.
bool WideFsFileExists(const std::u16string& path);
// True when path names an existing folder.
bool WideFsFolderExists(const std::u16string& path);
// Creates path and every missing folder above it, from the top down. True
// when the folder exists afterwards; false when one on the way cannot be made.
bool WideFsForceFolders(const std::u16string& path);
std::uint32_t WideFsGetAttributes(const std::u16string& path);
bool WideFsSetAttributes(const std::u16string& path, std::uint32_t attributes);
// DeleteFileW on every platform (so it fails on the Windows 95 family).
bool WideFsDeleteFile(const std::u16string& path);
// Moves the file `from` over `to` in one step (see WideFsMoveReplaceRaw).
bool WideFsMoveReplace(const std::u16string& from, const std::u16string& to);
// True when another program holds the file at `path` open in a way that
// keeps it from being written. A move over (or of) a held file is refused
// as "access denied" on some systems (Wine for any open file, Windows for
// a running program's image), which reads like missing rights; an open for
// writing tells the two apart by a sharing violation. It changes nothing:
// no data, no time, and every kind of sharing is allowed to others.
bool WideFsHeldOpenByAnother(const std::u16string& path);
// Removes the folder when it is empty (see WideFsRemoveFolderRaw).
bool WideFsRemoveFolder(const std::u16string& path);
// The local last-write time as an MS-DOS date (high 16 bits) and time (low 16
// bits), of exactly the name given; -1 for a folder, a missing file or a
// failed conversion.
std::int32_t WideFsFileAge(const std::u16string& path);
std::u16string WideFsCurrentFolder();
std::u16string WideFsFullPath(const std::u16string& path);
// The system's message for an error code, trimmed; "Unspecified error (%d)
// from system." when there is none.
std::u16string WideFsSystemErrorText(std::uint32_t errorCode);

}  // namespace za
