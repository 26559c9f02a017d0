// The wide command line comes from the system, so names outside the ANSI code
// page reach the tool intact; output is written as UTF-8 bytes without CR.

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdio>
#include <memory>

#include "Console.h"

namespace za::pack {

namespace {
struct LocalFreeDeleter {
  void operator()(LPWSTR* p) const { ::LocalFree(p); }
};
}  // namespace

std::vector<std::u16string> CommandLineArguments(int, char**) {
  int count = 0;
  const std::unique_ptr<LPWSTR, LocalFreeDeleter> argv(::CommandLineToArgvW(::GetCommandLineW(), &count));
  std::vector<std::u16string> args;
  for (int i = 1; argv && i < count; ++i) args.emplace_back(reinterpret_cast<const char16_t*>(argv.get()[i]));
  return args;
}

void PrepareConsole() {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

}  // namespace za::pack
