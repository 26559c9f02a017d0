// runcmd "EXACT COMMAND LINE": starts a program with exactly that command
// line, waits for it and returns its exit code. `wine64 program args...`
// rebuilds a command line from its arguments with the C runtime's quoting
// rules; the installer splits its command line its own way, so the scenarios
// that test the splitter hand over the line byte for byte through this helper.

#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <vector>

// Header-only; this helper links nothing of the engine.
#include "UniqueHandle_win32.h"

namespace {

constexpr int kExitUsage = 2;
constexpr int kExitCannotStart = 127;

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fputs(
        "Usage: runcmd \"EXACT COMMAND LINE\"\n"
        "Starts the program named at the start of the line with exactly that command line,\n"
        "waits for it and returns its exit code.\n"
        "Exit codes: the program's own, 2 bad usage, 127 the program could not be started.\n",
        stderr);
    return kExitUsage;
  }
  // CreateProcessW may write into the command line buffer.
  std::vector<wchar_t> line(argv[1], argv[1] + std::wcslen(argv[1]) + 1);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    std::fprintf(stderr, "runcmd: CreateProcessW failed with error %lu\n", ::GetLastError());
    return kExitCannotStart;
  }
  const za::UniqueKernelHandle thread(process.hThread);
  const za::UniqueKernelHandle child(process.hProcess);
  ::WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  if (!::GetExitCodeProcess(process.hProcess, &code)) {
    std::fprintf(stderr, "runcmd: GetExitCodeProcess failed with error %lu\n", ::GetLastError());
    return kExitCannotStart;
  }
  return static_cast<int>(code);
}
