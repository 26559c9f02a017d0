#pragma once
// The operating-system utilities of the elevated re-run: the logon test,
// the computer's name, the error box for a failed system step, the version
// class, the administrator test, starting a program under other credentials
// and the quoting of its command line. They reach the system through
// SecurityServices, report failure by their result and never raise for a
// failed system call.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Secret.h"
#include "SecurityServices.h"

namespace installer {

// Messages of the failed steps, shown by ShowSystemError.
namespace logonsteps {
inline constexpr std::string_view kLogon = "Could not log user in";
inline constexpr std::string_view kEnvironment = "Could not access user environment";
inline constexpr std::string_view kComputerName = "Could not get computer name";
inline constexpr std::string_view kCreateProcess = "Could not create process";
inline constexpr std::string_view kExitCode = "Could not get process exit code";
}  // namespace logonsteps

inline constexpr std::string_view kSystemErrorCaption = "ERROR";

// True when the three values log on interactively and the user's environment
// block can be built; otherwise the error box of the failed step was shown.
bool CheckLogon(SecurityServices& security, const std::string& userName, const SecretText& password,
                const std::string& domain);

// The computer's name; empty when it cannot be read.
std::string GetLocalComputerName(SecurityServices& security);

// Shows the box titled "ERROR" (no owner, warning icon) with `message` and
// the system's text for the thread's last error code, which is read first.
void ShowSystemError(SecurityServices& security, std::string_view message);
// The box's text: the step's message, then the system's text on its own line
// with trailing control characters, blanks and full stops removed.
std::string SystemErrorText(std::string_view message, std::string_view systemText);

// The version class: 0 Windows 95, 1 Windows 98, 2 Windows 98 Second
// Edition, 3 Windows Me, 4 NT 4.0 and earlier, 5 Windows 2000, 6 Windows
// XP, 7 Windows Vista and Server 2008 (NT 6.0); -1 for anything else or when
// the version cannot be read.
int GetWindowsVersionClass(SecurityServices& security);
inline constexpr int kVersionClassVista = 7;

// True when the caller's access token holds the built-in Administrators
// group (S-1-5-32-544), also as a deny-only group of a filtered token.
bool IsUserAdmin(SecurityServices& security);

// `text` in double quotes when it holds a blank (U+0020) and does not begin
// with a double quote or an apostrophe; otherwise unchanged.
std::string QuoteIfSpaced(std::string_view text);
std::u16string QuoteIfSpaced(std::u16string_view text);

// The arguments of the child's command line: each through QuoteIfSpaced,
// converted from ANSI to wide text, one blank between two.
std::u16string BuildParameters(const std::vector<std::string>& arguments);
// The child's command line: the program (wide: its folder may hold names
// the ANSI code page cannot), then one blank and the parameters.
std::u16string BuildCommandLine(std::u16string_view program, const std::vector<std::string>& arguments);

// The last error of a consent prompt that the user declined.
inline constexpr std::uint32_t kErrorCancelled = 1223;

// How a re-run through the consent prompt ended.
struct ElevatedRun {
  enum class Outcome {
    erFinished,    // the program ran; ExitCode holds its exit code
    erDeclined,    // the user declined the prompt: nothing was started, no box shown
    erNotStarted,  // it could not be started: the "ERROR" box told why
  };
  Outcome Result = Outcome::erNotStarted;
  std::uint32_t ExitCode = 0;  // not 255 unless the program ended with it
};
// Starts `program` with `arguments` through the consent prompt of User
// Account Control and waits for it (the window keeps painting). A failed
// start other than a declined prompt, or an exit code that cannot be read,
// shows the "ERROR" box of that step ("Could not create process", "Could not
// get process exit code"). The process handle is always closed.
ElevatedRun RunElevated(SecurityServices& security, const std::u16string& program,
                        const std::vector<std::string>& arguments);

// Starts `program` with `arguments` under the given credentials, with the
// user's profile and environment. An empty domain lets the logon use it as
// it is and the process start use the computer's name; an empty working
// directory stands for the current one. With `wait`, returns the program's
// exit code once it has ended; without, 0 once it has started. After a
// failed step the step's error box has been shown, everything acquired is
// released and the result is 0.
std::uint32_t RunAsUser(SecurityServices& security, const std::u16string& program,
                        const std::vector<std::string>& arguments, const std::string& userName,
                        const SecretText& password, const std::string& domain, const std::string& workingDirectory,
                        bool wait);

}  // namespace installer
