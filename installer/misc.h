#pragma once
// The installer's operating-system utilities: the running-program and
// loaded-library tests, the registry and system-folder reads of target
// detection, and the command-line splitter. They report failure by their
// result, except ReadRegistryString, whose errors end the Check step.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "OsServices.h"

namespace installer {

// ASCII-only case mapping: a-z and A-Z change, every other byte stays, the
// second byte of a double-byte character of the ANSI code page too.
std::string UpperCaseAscii(std::string_view text);
std::string LowerCaseAscii(std::string_view text);
// The folder part of a path in the ANSI code page: up to and including its
// last backslash or colon character (empty when it has neither; the second
// byte of a double-byte character is none); the name part is the rest.
std::string FolderPart(std::string_view path);
std::string NamePart(std::string_view path);

// Walks process snapshots for a process whose executable name part and
// folder part equal `wantedName` and `wantedFolder` (both sides upper-cased,
// ASCII only); at most five snapshots, each followed by a 500 ms sleep.
// Returns the process identifier, or 0 when none was found.
std::uint32_t FindProcessId(OsServices& os, const std::string& wantedName, const std::string& wantedFolder);
// True when a running process has the executable name and folder of `path`.
// Never raises: a failure counts as not running.
bool IsProgramRunning(OsServices& os, const std::string& path);
// True when a module of that name is loaded in this process.
bool IsLibraryLoaded(OsServices& os, const std::string& name);

// A registry value that exists but cannot be used as text.
class ERegistryError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// The text of a string value under HKEY_LOCAL_MACHINE (REG_SZ or
// REG_EXPAND_SZ, up to its first NUL, environment references left as they
// stand), or "" when the key or value is missing or empty. A leading
// backslash of `keyPath` is dropped. Raises ERegistryError "Invalid data type
// for '<value>'" for a value of any other type and "Failed to get data for
// '<value>'" when its data cannot be read.
std::string ReadRegistryString(OsServices& os, std::string_view keyPath, const std::string& valueName);
// The system folder, without a trailing backslash.
std::string GetSystemFolder(OsServices& os);

// Splits a command line into arguments the way the installer's runtime does:
// characters 1 to 32 separate arguments; a double quote opens a run that ends
// at the next one (the quotes are dropped, the run may hold separators); a
// backslash is an ordinary character; a pair of double quotes at the start of
// an argument is skipped, so an empty argument cannot be passed. Gives every
// argument, the program token first.
std::vector<std::string> SplitCommandLine(std::string_view commandLine);
// The same for the wide command line (GetCommandLineW), which carries every
// character whatever the ANSI code page.
std::vector<std::u16string> SplitCommandLineWide(std::u16string_view commandLine);

}  // namespace installer
