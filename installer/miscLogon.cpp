// The elevated re-run's system steps, written once against the
// SecurityServices seam so that the native tests drive them with a fake.

#include "miscLogon.h"

#include <algorithm>
#include <array>
#include <utility>

#include "WideSystem.h"

namespace installer {

namespace {

// Releases a system handle through the seam when it goes out of scope.
class ScopedSystemHandle {
 public:
  using Release = void (SecurityServices::*)(SystemHandle);
  ScopedSystemHandle(SecurityServices& security, Release release) : m_security(security), m_release(release) {}
  ~ScopedSystemHandle() {
    if (m_handle != 0) (m_security.*m_release)(m_handle);
  }
  ScopedSystemHandle(const ScopedSystemHandle&) = delete;
  ScopedSystemHandle& operator=(const ScopedSystemHandle&) = delete;

  SystemHandle Get() const { return m_handle; }
  SystemHandle& Receive() { return m_handle; }

 private:
  SecurityServices& m_security;
  Release m_release;
  SystemHandle m_handle = 0;
};

// A user logged on through the seam, with the environment block built for
// them. The block is destroyed before the token is closed: members go in
// reverse order.
struct UserLogon {
  explicit UserLogon(SecurityServices& security)
      : Token(security, &SecurityServices::CloseHandle),
        Environment(security, &SecurityServices::DestroyEnvironmentBlock) {}
  ScopedSystemHandle Token;
  ScopedSystemHandle Environment;
};

// The first two steps of every run under other credentials: log the user on
// and build their environment. False after the failed step's error box,
// which is shown while what was acquired is still held, so that releasing
// it cannot change the reason the box gives.
bool LogOnWithEnvironment(SecurityServices& security, const std::string& userName, const SecretText& password,
                          const std::string& domain, UserLogon& logon) {
  if (!security.LogonUserA(userName, domain, password, logon.Token.Receive())) {
    logon.Token.Receive() = 0;
    ShowSystemError(security, logonsteps::kLogon);
    return false;
  }
  if (!security.CreateEnvironmentBlock(logon.Token.Get(), logon.Environment.Receive())) {
    logon.Environment.Receive() = 0;
    ShowSystemError(security, logonsteps::kEnvironment);
    return false;
  }
  return true;
}

// S-1-5-32-544: revision 1, two sub-authorities, NT authority (5), then 32
// and 544 as little-endian 32-bit numbers.
constexpr std::array<std::uint8_t, 16> kAdministratorsSid = {1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 2, 0, 0};

bool IsTrimmedAtEnd(char c) {
  const auto code = static_cast<unsigned char>(c);
  return code < 32 || code == 127 || c == ' ' || c == '.';
}

}  // namespace

bool CheckLogon(SecurityServices& security, const std::string& userName, const SecretText& password,
                const std::string& domain) {
  UserLogon logon(security);
  return LogOnWithEnvironment(security, userName, password, domain, logon);
}

std::string GetLocalComputerName(SecurityServices& security) {
  std::string name;
  if (!security.GetComputerNameA(name)) return {};
  return name;
}

std::string SystemErrorText(std::string_view message, std::string_view systemText) {
  while (!systemText.empty() && IsTrimmedAtEnd(systemText.back())) systemText.remove_suffix(1);
  std::string text(message);
  if (!systemText.empty()) {
    text += "\r\n";
    text += systemText;
  }
  return text;
}

void ShowSystemError(SecurityServices& security, std::string_view message) {
  const std::uint32_t code = security.LastError();
  security.ShowMessageBoxWithoutOwner(std::string(kSystemErrorCaption),
                                      SystemErrorText(message, security.SystemErrorText(code)),
                                      MessageBoxIcon::mbWarning);
}

int GetWindowsVersionClass(SecurityServices& security) {
  const std::optional<VersionInfo> version = security.GetVersion();
  if (!version) return -1;
  const std::uint32_t major = version->MajorVersion;
  const std::uint32_t minor = version->MinorVersion;
  switch (version->PlatformId) {
    case 1:  // the Windows 95 family
      if (major == 4 && minor == 0) return 0;
      if (major == 4 && minor == 10) return version->ServicePack.size() >= 2 && version->ServicePack[1] == 'A' ? 2 : 1;
      if (major == 4 && minor == 90) return 3;
      return -1;
    case 2:  // the NT family
      if (major <= 4) return 4;
      if (major == 5 && minor == 0) return 5;
      if (major == 5 && minor == 1) return 6;
      if (major == 6 && minor == 0) return kVersionClassVista;
      return -1;
    default:
      return -1;
  }
}

bool IsUserAdmin(SecurityServices& security) {
  const auto groups = security.TokenGroupSids();
  if (!groups) return false;
  return std::any_of(groups->begin(), groups->end(), [](const std::vector<std::uint8_t>& sid) {
    return std::equal(sid.begin(), sid.end(), kAdministratorsSid.begin(), kAdministratorsSid.end());
  });
}

std::string QuoteIfSpaced(std::string_view text) {
  if (text.empty() || text.front() == '"' || text.front() == '\'' || text.find(' ') == std::string_view::npos) {
    return std::string(text);
  }
  return "\"" + std::string(text) + "\"";
}

std::u16string QuoteIfSpaced(std::u16string_view text) {
  if (text.empty() || text.front() == u'"' || text.front() == u'\'' || text.find(u' ') == std::u16string_view::npos) {
    return std::u16string(text);
  }
  return u"\"" + std::u16string(text) + u"\"";
}

std::u16string BuildParameters(const std::vector<std::string>& arguments) {
  std::u16string parameters;
  for (const std::string& argument : arguments) {
    if (!parameters.empty()) parameters += u' ';
    parameters += za::AnsiToWide(QuoteIfSpaced(argument));
  }
  return parameters;
}

std::u16string BuildCommandLine(std::u16string_view program, const std::vector<std::string>& arguments) {
  std::u16string line = QuoteIfSpaced(program);
  for (const std::string& argument : arguments) {
    line += u' ';
    line += za::AnsiToWide(QuoteIfSpaced(argument));
  }
  return line;
}

ElevatedRun RunElevated(SecurityServices& security, const std::u16string& program,
                        const std::vector<std::string>& arguments) {
  ElevatedRun run;
  ScopedSystemHandle process(security, &SecurityServices::CloseHandle);
  if (!security.ShellExecuteRunAs(program, BuildParameters(arguments), process.Receive())) {
    process.Receive() = 0;
    if (security.LastError() == kErrorCancelled) {
      run.Result = ElevatedRun::Outcome::erDeclined;
    } else {
      ShowSystemError(security, logonsteps::kCreateProcess);
    }
    return run;
  }
  security.WaitForProcess(process.Get());
  run.Result = ElevatedRun::Outcome::erFinished;
  if (!security.GetExitCodeProcess(process.Get(), run.ExitCode)) {
    run.ExitCode = 0;
    ShowSystemError(security, logonsteps::kExitCode);
  }
  return run;
}

std::uint32_t RunAsUser(SecurityServices& security, const std::u16string& program,
                        const std::vector<std::string>& arguments, const std::string& userName,
                        const SecretText& password, const std::string& domain, const std::string& workingDirectory,
                        bool wait) {
  // Every step needs what the one before delivered: after a failed step the
  // handles acquired so far are released on the way out and the result is 0.
  UserLogon logon(security);
  if (!LogOnWithEnvironment(security, userName, password, domain, logon)) return 0;

  LogonProcessStart start;
  start.UserName = za::AnsiToWide(userName);
  const SecretWideText widePassword = security.WidenSecret(password);
  start.Password = &widePassword;
  start.CommandLine = BuildCommandLine(program, arguments);
  if (!domain.empty()) {
    start.Domain = za::AnsiToWide(domain);
  } else if (!security.GetComputerNameW(start.Domain)) {
    ShowSystemError(security, logonsteps::kComputerName);
    return 0;
  }
  start.WorkingDirectory = workingDirectory.empty() ? security.CurrentDirectory() : za::AnsiToWide(workingDirectory);
  start.Environment = logon.Environment.Get();

  StartedProcess started;
  if (!security.CreateProcessWithLogon(start, started)) {
    ShowSystemError(security, logonsteps::kCreateProcess);
    return 0;
  }
  ScopedSystemHandle process(security, &SecurityServices::CloseHandle);
  process.Receive() = started.Process;
  ScopedSystemHandle thread(security, &SecurityServices::CloseHandle);
  thread.Receive() = started.Thread;
  if (!wait) return 0;

  security.WaitForProcess(process.Get());
  std::uint32_t exitCode = 0;
  if (!security.GetExitCodeProcess(process.Get(), exitCode)) {
    ShowSystemError(security, logonsteps::kExitCode);
    return 0;
  }
  return exitCode;
}

}  // namespace installer
