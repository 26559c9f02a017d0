#pragma once
// What zapack needs from its platform beyond the engine's file layer:
// folder listings that show symbolic links as such, the kind of a path, the
// program's own file, replacing a file by another, and conversions between
// UTF-16 and a Windows code page (iconv natively, WideCharToMultiByte and
// MultiByteToWideChar on Windows). ZaPackPlatform_posix.cpp and
// ZaPackPlatform_win32.cpp implement it.
//
// Paths are UTF-16 with backslashes as separators, as the engine takes them;
// the native build turns them into UTF-8 with slashes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace za::pack {

enum class PathKind { Missing, File, Folder, Other };

// What a path names, following symbolic links (a link to a folder is a
// folder; a dangling link is missing).
PathKind KindOfPath(const std::u16string& path);

struct FolderEntry {
  enum class Kind { File, Folder, Link, Other };
  std::u16string Name;
  Kind Type = Kind::Other;  // a symbolic link (or, on Windows, any reparse point) is Link
  bool ReadOnly = false;    // Windows: the read-only attribute; POSIX: no owner write permission
  std::uint64_t Size = 0;
  std::uint64_t LastWriteTime = 0;  // FILETIME: 100 ns units since 1601-01-01 UTC
};

// The entries of a folder, without "." and "..", in the order the system
// gives them. False with a one-line reason in error when the folder cannot
// be read.
bool ListFolder(const std::u16string& folder, std::vector<FolderEntry>& entries, std::string& error);

// The full path of the running program's own file (engine form); empty
// when unknown.
std::u16string ProgramFilePath();
// A path in engine form as this platform writes it, in UTF-8 (slashes on
// POSIX).
std::string ShownPath(std::u16string_view path);

// Moves from onto to, replacing a file that is there. False with a one-line
// reason in error when it cannot.
bool MoveOnto(const std::u16string& from, const std::u16string& to, std::string& error);

// True when text can be converted to and from the code page here. Code page
// 65001 (UTF-8) is handled by the callers and need not be known.
bool CodePageAvailable(unsigned codePage);
// UTF-16 to the code page; nothing when a character has no exact form
// there (no best-fit look-alikes, no default character).
std::optional<std::string> WideToCodePage(std::u16string_view text, unsigned codePage);
// Code page bytes to UTF-16; bytes without a character become U+FFFD.
std::u16string CodePageToWide(std::string_view bytes, unsigned codePage);

}  // namespace za::pack
