// rerunline PROGRAM [FOLDER]...: prints the command line with which the
// installer re-runs PROGRAM under administrator credentials for targets with
// these destination folders (an empty FOLDER: a target without one). The
// logon-and-start service that would run it is not available everywhere, so
// the scenarios hand this line to runcmd and check what the child makes of it.

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "WideSystem.h"
#include "WideText_win32.h"
#include "main.h"
#include "miscLogon.h"

int main(int argc, char** argv) {
  if (argc < 2 || std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0) {
    std::fputs(
        "Usage: rerunline PROGRAM [FOLDER]...\n"
        "Prints the command line of the installer's elevated re-run of PROGRAM for targets\n"
        "with these destination folders, in target order (\"\" for a target without one),\n"
        "as UTF-8 without a line break.\n"
        "Exit codes: 0 printed, 1 the line could not be built, 2 bad usage.\n",
        argc < 2 ? stderr : stdout);
    return argc < 2 ? 2 : 0;
  }
  try {
    const std::vector<std::string> folders(argv + 2, argv + argc);
    const std::u16string line =
        installer::BuildCommandLine(za::AnsiToWide(argv[1]), installer::RerunArguments(folders));
    const wchar_t* wide = za::WidePtr(line);
    const int wideLength = static_cast<int>(line.size());
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, wide, wideLength, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide, wideLength, utf8.data(), size, nullptr, nullptr);
    _setmode(_fileno(stdout), _O_BINARY);
    std::fwrite(utf8.data(), 1, utf8.size(), stdout);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "rerunline: %s\n", e.what());
    return 1;
  }
}
