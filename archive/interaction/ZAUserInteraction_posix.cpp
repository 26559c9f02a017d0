// The questions on the controlling terminal (/dev/tty), so they reach the
// person even when standard input and output are redirected. Without a
// terminal every question gets the TZANoInteraction answer.

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <istream>
#include <mutex>
#include <ostream>
#include <streambuf>

#include "ZAUserInteraction.h"
#include "ZAUserInteractionPrompt.h"
#include "ZAUserInteractionSecret.h"

namespace za {

namespace {

// Owns a descriptor of the controlling terminal; invalid when the process
// has none.
class TTerminal {
 public:
  TTerminal() : m_fd(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC)) {}
  ~TTerminal() {
    if (Valid()) ::close(m_fd);
  }
  TTerminal(const TTerminal&) = delete;
  TTerminal& operator=(const TTerminal&) = delete;

  bool Valid() const { return m_fd >= 0; }
  int Fd() const { return m_fd; }

 private:
  int m_fd;
};

// A stream buffer over a descriptor: reads are buffered (and the buffer is
// cleared afterwards, it may have held the password), writes go straight
// through.
class TFdStreamBuf final : public std::streambuf {
 public:
  explicit TFdStreamBuf(int fd) : m_fd(fd) {}
  ~TFdStreamBuf() override { WipeSecret(m_buffer, sizeof m_buffer); }

 protected:
  int_type underflow() override {
    ssize_t n;
    do n = ::read(m_fd, m_buffer, sizeof m_buffer);
    while (n < 0 && errno == EINTR);
    if (n <= 0) return traits_type::eof();
    setg(m_buffer, m_buffer, m_buffer + n);
    return traits_type::to_int_type(m_buffer[0]);
  }

  std::streamsize xsputn(const char* text, std::streamsize count) override {
    std::streamsize done = 0;
    while (done < count) {
      const ssize_t n = ::write(m_fd, text + done, static_cast<std::size_t>(count - done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += n;
    }
    return done;
  }

  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
  }

 private:
  int m_fd;
  char m_buffer[256];
};

// Turns echo off for its lifetime and restores the terminal's settings
// afterwards. The newline of Enter is still echoed (ECHONL), so the next
// output starts on a line of its own.
class TEchoOff {
 public:
  explicit TEchoOff(int fd) : m_fd(fd) {
    if (::tcgetattr(fd, &m_saved) != 0) return;
    termios quiet = m_saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    // TCSAFLUSH drops what was typed before the prompt appeared.
    m_active = ::tcsetattr(fd, TCSAFLUSH, &quiet) == 0;
  }
  ~TEchoOff() {
    if (m_active) ::tcsetattr(m_fd, TCSADRAIN, &m_saved);
  }
  TEchoOff(const TEchoOff&) = delete;
  TEchoOff& operator=(const TEchoOff&) = delete;

  bool Active() const { return m_active; }

 private:
  int m_fd;
  termios m_saved{};
  bool m_active = false;
};

// One question at a time: threads asking together would mix their lines on
// the screen.
std::mutex& TerminalInUse() {
  static std::mutex inUse;
  return inUse;
}

// Runs ask with a prompt on the terminal, or answers with fallback when
// there is none.
template <typename Ask, typename Fallback>
auto OnTerminal(Ask ask, Fallback fallback) {
  const std::lock_guard lock(TerminalInUse());
  const TTerminal terminal;
  if (!terminal.Valid()) return fallback();
  TFdStreamBuf buffer(terminal.Fd());
  std::istream in(&buffer);
  std::ostream out(&buffer);
  TZATerminalPrompt prompt(in, out);
  return ask(prompt, terminal.Fd());
}

class TTerminalInteraction final : public TZAUserInteraction {
 public:
  TZAOverwriteAnswer ConfirmOverwrite(const std::u16string& text) override {
    return OnTerminal([&](TZATerminalPrompt& prompt, int) { return prompt.ConfirmOverwrite(text); },
                      [&] { return TZANoInteraction().ConfirmOverwrite(text); });
  }

  TZAAction AskFailureAction(const std::u16string& text, bool offerRetry) override {
    return OnTerminal([&](TZATerminalPrompt& prompt, int) { return prompt.AskFailureAction(text, offerRetry); },
                      [&] { return TZANoInteraction().AskFailureAction(text, offerRetry); });
  }

  // A terminal that cannot hide the input is not asked for the password.
  bool InputText(const std::u16string& caption, const std::u16string& prompt, std::string& value) override {
    return OnTerminal(
        [&](TZATerminalPrompt& terminalPrompt, int fd) {
          const TEchoOff echoOff(fd);
          return echoOff.Active() && terminalPrompt.InputText(caption, prompt, value);
        },
        [&] { return TZANoInteraction().InputText(caption, prompt, value); });
  }
};

}  // namespace

TZAUserInteraction& PlatformUserInteraction() {
  static TTerminalInteraction terminal;
  return terminal;
}

}  // namespace za
