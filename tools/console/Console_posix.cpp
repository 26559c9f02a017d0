// The console of a POSIX system: the UTF-8 arguments as UTF-16, terminal
// tests and width, and reading a line with or without echo.

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "Console.h"
#include "WideStrUtils.h"

namespace za::tool {

namespace {

int DescriptorOf(StandardStream stream) {
  switch (stream) {
    case StandardStream::Input:
      return STDIN_FILENO;
    case StandardStream::Output:
      return STDOUT_FILENO;
    case StandardStream::Error:
      break;
  }
  return STDERR_FILENO;
}

// Echo switched off on standard input for the object's life.
class EchoOff {
 public:
  EchoOff() {
    if (::tcgetattr(STDIN_FILENO, &m_saved) != 0) return;
    termios quiet = m_saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    m_active = ::tcsetattr(STDIN_FILENO, TCSADRAIN, &quiet) == 0;
  }
  ~EchoOff() {
    if (m_active) ::tcsetattr(STDIN_FILENO, TCSADRAIN, &m_saved);
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  termios m_saved{};
  bool m_active = false;
};

}  // namespace

std::vector<std::u16string> CommandLineArguments(int argc, char** argv) {
  std::vector<std::u16string> args;
  for (int i = 1; i < argc; ++i) args.push_back(Utf8ToUtf16(argv[i]));
  return args;
}

void PrepareConsole() {}

bool IsTerminal(StandardStream stream) { return ::isatty(DescriptorOf(stream)) == 1; }

int TerminalColumns() {
  winsize size{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

std::optional<std::u16string> ReadTerminalLine(bool echo) {
  if (!IsTerminal(StandardStream::Input)) return std::nullopt;
  std::string line;
  bool ended = false;
  {
    std::optional<EchoOff> hidden;
    if (!echo) hidden.emplace();
    char c = 0;
    // Byte by byte from the descriptor: nothing beyond the line is taken
    // from the input.
    while (::read(STDIN_FILENO, &c, 1) == 1) {
      if (c == '\n') {
        ended = true;
        break;
      }
      line.push_back(c);
    }
  }
  if (!echo) (void)!::write(STDERR_FILENO, "\n", 1);
  if (!ended && line.empty()) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return Utf8ToUtf16(line);
}

}  // namespace za::tool
