// runcmd [--code] "EXACT COMMAND LINE": starts a program with exactly that
// command line, waits for it and returns its exit code; --code also prints
// "exit code N" with the whole 32-bit value, which a Linux parent, seeing
// only its low byte, cannot read from the exit status. `wine64 program args...`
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
  const bool printCode = argc == 3 && std::wcscmp(argv[1], L"--code") == 0;
  if (argc != 2 && !printCode) {
    std::fputs(
        "Usage: runcmd [--code] \"EXACT COMMAND LINE\"\n"
        "Starts the program named at the start of the line with exactly that command line,\n"
        "waits for it and returns its exit code (--code: also prints \"exit code N\").\n"
        "Exit codes: the program's own, 2 bad usage, 127 the program could not be started.\n",
        stderr);
    return kExitUsage;
  }
  const wchar_t* commandLine = argv[argc - 1];
  // CreateProcessW may write into the command line buffer.
  std::vector<wchar_t> line(commandLine, commandLine + std::wcslen(commandLine) + 1);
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
  if (printCode) std::printf("exit code %lu\n", static_cast<unsigned long>(code));
  return static_cast<int>(code);
}
