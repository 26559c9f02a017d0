// The POSIX backend on a real terminal: a child process gets a new
// pseudo-terminal as its controlling terminal and asks there, the test types
// on the other side and reads what the person would see. A child without
// any terminal shows the fallback answers.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>

#include "ZAUserInteraction.h"

namespace za {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kSessionTimeout = std::chrono::seconds(10);
constexpr unsigned kChildAlarmSeconds = 15;  // a child nobody answers ends itself

class TFd {
 public:
  explicit TFd(int fd = -1) : m_fd(fd) {}
  ~TFd() { Reset(); }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;

  int Get() const { return m_fd; }
  void Reset() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
  }

 private:
  int m_fd;
};

// Appends what arrives on fd to text until marker shows up in it (true), or,
// for an empty marker, until the writing side is gone (true). False when the
// deadline passes first.
bool ReadUntil(int fd, std::string& text, std::string_view marker, Clock::time_point deadline) {
  for (;;) {
    if (!marker.empty() && text.find(marker) != std::string::npos) return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd ready{fd, POLLIN, 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(left));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) return false;
    char buffer[256];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return marker.empty();  // a pseudo-terminal reports EIO once its last user is gone
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

struct TSession {
  std::string screen;  // what the child wrote to its terminal, echo included
  std::string report;  // what ask returned in the child
};

// Runs ask in a child process. With a terminal, a new pseudo-terminal becomes
// the child's controlling terminal; typed is sent once the screen shows
// prompt. Without, the child runs in a session of its own that has none.
TSession RunInChild(bool withTerminal, const std::function<std::string(int terminal)>& ask,
                    std::string_view prompt = {}, std::string_view typed = {}) {
  TSession session;
  TFd master(withTerminal ? ::posix_openpt(O_RDWR | O_NOCTTY) : -1);
  if (withTerminal && (master.Get() < 0 || ::grantpt(master.Get()) != 0 || ::unlockpt(master.Get()) != 0)) {
    ADD_FAILURE() << "no pseudo-terminal";
    return session;
  }
  const std::string terminalName = withTerminal ? ::ptsname(master.Get()) : "";
  int ends[2];
  if (::pipe(ends) != 0) {
    ADD_FAILURE() << "no pipe";
    return session;
  }
  TFd reportIn(ends[0]);
  TFd reportOut(ends[1]);

  const pid_t child = ::fork();
  if (child == 0) {
    ::alarm(kChildAlarmSeconds);
    ::setsid();
    // The first terminal a session leader opens becomes its controlling
    // terminal.
    const int terminal = withTerminal ? ::open(terminalName.c_str(), O_RDWR) : -1;
    const std::string report = withTerminal && terminal < 0 ? "no terminal" : ask(terminal);
    if (::write(reportOut.Get(), report.data(), report.size()) < 0) ::_exit(2);
    ::_exit(0);
  }
  reportOut.Reset();
  if (child < 0) {
    ADD_FAILURE() << "fork failed";
    return session;
  }

  const Clock::time_point deadline = Clock::now() + kSessionTimeout;
  if (withTerminal) {
    if (ReadUntil(master.Get(), session.screen, prompt, deadline)) {
      EXPECT_EQ(::write(master.Get(), typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    } else {
      ADD_FAILURE() << "no prompt on the terminal: " << session.screen;
      ::kill(child, SIGKILL);
    }
    ReadUntil(master.Get(), session.screen, {}, deadline);
  }
  if (!ReadUntil(reportIn.Get(), session.report, {}, deadline)) ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  return session;
}

std::string OverwriteName(TZAOverwriteAnswer answer) {
  switch (answer) {
    case TZAOverwriteAnswer::Yes:
      return "Yes";
    case TZAOverwriteAnswer::No:
      return "No";
    case TZAOverwriteAnswer::NoToAll:
      return "NoToAll";
    case TZAOverwriteAnswer::YesToAll:
      return "YesToAll";
    case TZAOverwriteAnswer::Closed:
      return "Closed";
  }
  return "?";
}

// The password question on the terminal: the answer, the value and whether
// the terminal's local modes were the same afterwards.
std::string AskPassword(int terminal) {
  termios before{};
  ::tcgetattr(terminal, &before);
  std::string value = "old";
  const bool ok = PlatformUserInteraction().InputText(u"Password", u"Password for a.zip:", value);
  termios after{};
  ::tcgetattr(terminal, &after);
  return std::string(ok ? "ok " : "cancel ") + value + (before.c_lflag == after.c_lflag ? " restored" : " changed");
}

TEST(TerminalInteractionTest, AsksOnTheControllingTerminal) {
  const TSession session = RunInChild(
      true, [](int) { return OverwriteName(PlatformUserInteraction().ConfirmOverwrite(u"Overwrite a.txt?")); },
      "[N]one: ", "A\n");
  EXPECT_EQ(session.report, "YesToAll");
  // The answer is echoed as typed.
  EXPECT_NE(session.screen.find("Overwrite a.txt?\r\n[y]es, [n]o, [A]ll, [N]one: A\r\n"), std::string::npos)
      << session.screen;
}

TEST(TerminalInteractionTest, ReadsThePasswordWithoutEcho) {
  const TSession session = RunInChild(true, AskPassword, "a.zip: ", "s3cret\n");
  EXPECT_EQ(session.report, "ok s3cret restored");
  EXPECT_NE(session.screen.find("Password\r\nPassword for a.zip: "), std::string::npos) << session.screen;
  EXPECT_EQ(session.screen.find("s3cret"), std::string::npos) << session.screen;
}

TEST(TerminalInteractionTest, EndOfInputCancelsThePasswordAndRestoresEcho) {
  const TSession session = RunInChild(true, AskPassword, "a.zip: ", "\x04");  // Ctrl+D at the start of a line
  EXPECT_EQ(session.report, "cancel old restored");
}

TEST(TerminalInteractionTest, WithoutTerminalAnswersLikeNobody) {
  const TSession session = RunInChild(false, [](int) {
    TZAUserInteraction& platform = PlatformUserInteraction();
    std::string value = "old";
    const bool ok = platform.InputText(u"Password", u"Password:", value);
    return OverwriteName(platform.ConfirmOverwrite(u"Overwrite?")) + " " +
           (platform.AskFailureAction(u"Failed.", true) == TZAAction::fxaAbort ? "Abort" : "other") + " " +
           (ok ? "ok " : "cancel ") + value;
  });
  EXPECT_EQ(session.report, "No Abort cancel old");
}

}  // namespace
}  // namespace za
