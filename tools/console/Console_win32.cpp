// The wide command line comes from the system, so names outside the ANSI code
// page reach the tool intact; output is written as UTF-8 bytes without CR.

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdio>

#include "Console.h"
#include "UniqueHandle_win32.h"
#include "WideText_win32.h"

namespace za::tool {

namespace {
// Gives the tool its arguments, terminal tests, width and typed lines from the Windows console.
// The other functions reach the standard streams' handles through HandleOf, and a stream counts as
// a terminal when GetConsoleMode succeeds on its handle. ReadTerminalLine makes that test first,
// then changes the input mode through ConsoleModeScope, which puts the old mode back at the end of
// the inner block.
HANDLE HandleOf(StandardStream stream) {
  switch (stream) {
    case StandardStream::Input:
      return ::GetStdHandle(STD_INPUT_HANDLE);
    case StandardStream::Output:
      return ::GetStdHandle(STD_OUTPUT_HANDLE);
    case StandardStream::Error:
      break;
  }
  return ::GetStdHandle(STD_ERROR_HANDLE);
}

// A console input mode in force for the object's life.
class ConsoleModeScope {
 public:
  ConsoleModeScope(HANDLE input, DWORD mode) : m_input(input) {
    // Active only when the old mode was read and the new one set, so the destructor never writes
    // back a mode that was not saved.
    m_active = ::GetConsoleMode(input, &m_saved) != 0 && ::SetConsoleMode(input, mode) != 0;
  }
  ~ConsoleModeScope() {
    if (m_active) ::SetConsoleMode(m_input, m_saved);
  }
  ConsoleModeScope(const ConsoleModeScope&) = delete;
  ConsoleModeScope& operator=(const ConsoleModeScope&) = delete;

 private:
  HANDLE m_input;
  DWORD m_saved = 0;
  bool m_active = false;
};

constexpr wchar_t kEndOfInput = 0x1A;  // Ctrl+Z typed at the start of a line
}  // namespace

std::vector<std::u16string> CommandLineArguments(int, char**) {
  int count = 0;
  const UniqueLocalMemory<LPWSTR*> argv(::CommandLineToArgvW(::GetCommandLineW(), &count));
  std::vector<std::u16string> args;
  // Index 0 is the program name. CommandLineToArgvW returns null on failure, which gives an empty
  // list here.
  for (int i = 1; argv && i < count; ++i) args.push_back(FromWide(argv.Get()[i]));
  return args;
}

void PrepareConsole() {
  // In text mode the C runtime would write each "\n" as CR LF.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

bool IsTerminal(StandardStream stream) {
  const HANDLE handle = HandleOf(stream);
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode) != 0;
}

int TerminalColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (::GetConsoleScreenBufferInfo(HandleOf(StandardStream::Error), &info) == 0) return 0;
  // Both edges belong to the window: columns 0 to 79 make 80.
  return info.srWindow.Right - info.srWindow.Left + 1;
}

std::optional<std::u16string> ReadTerminalLine(bool echo) {
  if (!IsTerminal(StandardStream::Input)) return std::nullopt;
  const HANDLE input = HandleOf(StandardStream::Input);
  std::u16string line;
  bool ended = false;
  {
    DWORD mode = 0;
    ::GetConsoleMode(input, &mode);
    DWORD wanted = mode | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT;
    if (echo)
      wanted |= ENABLE_ECHO_INPUT;
    else
      wanted &= ~static_cast<DWORD>(ENABLE_ECHO_INPUT);
    const ConsoleModeScope scope(input, wanted);
    wchar_t buffer[256];
    DWORD count = 0;
    // A line longer than the buffer arrives over several reads, so reading goes on until "\n" is
    // seen, a read fails or nothing comes.
    while (!ended && ::ReadConsoleW(input, buffer, 256, &count, nullptr) != 0 && count > 0) {
      for (DWORD i = 0; i < count && !ended; ++i) {
        if (buffer[i] == L'\n')
          ended = true;
        else
          line.push_back(static_cast<char16_t>(buffer[i]));
      }
    }
  }
  if (!echo) {
    DWORD written = 0;
    ::WriteFile(HandleOf(StandardStream::Error), "\n", 1, &written, nullptr);
  }
  // In line mode Enter arrives as CR LF; the loop dropped the LF and this drops the CR.
  if (!line.empty() && line.back() == u'\r') line.pop_back();
  if (!line.empty() && line.front() == kEndOfInput) return std::nullopt;
  // Enter alone sets ended and so returns an empty line, not the end of the input.
  if (!ended && line.empty()) return std::nullopt;
  return line;
}

}  // namespace za::tool
