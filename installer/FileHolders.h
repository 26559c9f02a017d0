#pragma once
// Which programs hold a file open, as the system can tell it: the Restart
// Manager of Windows Vista and later, looked up at run time. Backends:
// FileHolders_win32.cpp, FileHolders_posix.cpp (which knows none).

#include <functional>
#include <string>
#include <vector>

namespace installer {

// The programs that have the file `path` (a full path) open, each by the
// file name of its program ("DemoApp.exe", or the name the system gives a
// service or a program it cannot open), each once, in the order the system
// lists them. Empty when nobody holds the file or the system cannot say (no
// Restart Manager, a session it refuses, any other failure). Never raises.
std::vector<std::u16string> ProgramsHoldingFile(const std::u16string& path);

// The question as the installation worker asks it, so that tests can
// answer it.
using FileHoldersLookup = std::function<std::vector<std::u16string>(const std::u16string& path)>;

}  // namespace installer
