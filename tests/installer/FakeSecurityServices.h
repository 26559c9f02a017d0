/*
 * Plays the operating system's security side for code that logs on as another user, starts a
 * process under that logon or asks for elevation. A typical run goes from LogonUserA to
 * CreateEnvironmentBlock, CreateProcessWithLogon, WaitForProcess and GetExitCodeProcess, and each
 * handle-taking step except the releases checks that its handle is still in OpenHandles. Scripted
 * outcomes pass through Run and Fail, which leave their code in CurrentError for LastError, while
 * Acquire and Release keep the handle books. A test sets the steps first, runs the code, then
 * reads the records.
 */
#pragma once
// Security services made of a script, for the logon utilities, the
// credentials dialog and the re-run in tests: every step's result and last
// error is set by the test, every call is logged by name in order, handles
// are numbered and their releases recorded, and the texts that reached the
// system (credentials, command line, message boxes) are kept for checking.

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "SecurityServices.h"

namespace installer::testing {

// The Administrators group, S-1-5-32-544, as the system writes it.
inline const std::vector<std::uint8_t> kAdministratorsSidBytes = {1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 2, 0, 0};
// S-1-5-32-545, Users.
inline const std::vector<std::uint8_t> kUsersSidBytes = {1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x21, 2, 0, 0};

class FakeSecurityServices final : public SecurityServices {
 public:
  // A step succeeds unless the test says otherwise, so a test writes only the failure it needs,
  // such as {false, 1314}.
  struct Step {
    bool Succeeds = true;
    std::uint32_t Error = 0;  // the last error a failure leaves
  };
  struct MessageBoxCall {
    std::string Caption;
    std::string Text;
    MessageBoxIcon Icon;
  };
  struct LogonCall {
    std::string UserName, Domain, Password;
  };
  struct ProcessStartCall {
    std::u16string UserName, Domain, Password, CommandLine, WorkingDirectory;
    SystemHandle Environment = 0;
  };

  // --- the script ---
  std::optional<VersionInfo> Version = VersionInfo{2, 5, 1, "Service Pack 3"};
  // The default token belongs to Users only, so the caller is no administrator until a test
  // appends kAdministratorsSidBytes. An empty optional stands for a failed query.
  std::optional<std::vector<std::vector<std::uint8_t>>> Groups = std::vector<std::vector<std::uint8_t>>{kUsersSidBytes};
  Step Logon, Environment, ComputerNameA, ComputerNameW, ProcessStart, ExitCodeRead;
  std::string ComputerName = "WORKSTATION";
  std::u16string WideComputerName = u"WORKSTATION";
  std::u16string Directory = u"C:\\Downloads";
  std::uint32_t ChildExitCode = 255;
  bool UacEnabled = false;
  std::u16string ProgramPathWide = u"C:\\Downloads\\Setup.exe";
  Step RunAsStart;
  // The texts the system has for error codes; others have none.
  std::map<std::uint32_t, std::string> ErrorTexts = {
      {5, "Access is denied.\r\n"},
      {6, "The handle is invalid.\r\n"},
      {1326, "The user name or password is incorrect.\r\n"},
  };
  // Only failures write this. A successful call leaves the earlier code standing, so it means
  // something only right after a call that failed.
  std::uint32_t CurrentError = 0;

  // --- what the code under test did ---
  std::vector<std::string> Calls;
  std::vector<LogonCall> Logons;
  std::vector<ProcessStartCall> ProcessStarts;
  struct RunAsCall {
    std::u16string Program, Parameters;
  };
  std::vector<RunAsCall> RunAsStarts;
  std::vector<MessageBoxCall> MessageBoxes;
  // Empty at the end of a test means that everything acquired was released.
  std::set<SystemHandle> OpenHandles;  // tokens, blocks, processes and threads not yet released
  std::vector<SystemHandle> Released;

  std::optional<VersionInfo> GetVersion() override {
    Calls.push_back("GetVersion");
    return Version;
  }
  std::optional<std::vector<std::vector<std::uint8_t>>> TokenGroupSids() override {
    Calls.push_back("TokenGroupSids");
    return Groups;
  }
  bool LogonUserA(const std::string& userName, const std::string& domain, const SecretText& password,
                  SystemHandle& token) override {
    Calls.push_back("LogonUserA");
    // Recorded before the outcome is decided, so refused logons are kept too. The password is
    // copied out of the secret buffer, because tests compare it after that buffer may be gone.
    Logons.push_back({userName, domain, std::string(password.View())});
    if (!Run(Logon)) return false;
    token = Acquire();
    return true;
  }
  void CloseHandle(SystemHandle handle) override {
    Calls.push_back("CloseHandle");
    Release(handle);
  }
  bool CreateEnvironmentBlock(SystemHandle token, SystemHandle& environment) override {
    Calls.push_back("CreateEnvironmentBlock");
    // A token that was closed or never issued fails with 6 even when the script lets the step
    // succeed, which exposes a wrong order of release.
    if (OpenHandles.count(token) == 0) return Fail(6);
    if (!Run(Environment)) return false;
    environment = Acquire();
    return true;
  }
  void DestroyEnvironmentBlock(SystemHandle environment) override {
    Calls.push_back("DestroyEnvironmentBlock");
    Release(environment);
  }
  bool GetComputerNameA(std::string& name) override {
    Calls.push_back("GetComputerNameA");
    if (!Run(ComputerNameA)) return false;
    name = ComputerName;
    return true;
  }
  bool GetComputerNameW(std::u16string& name) override {
    Calls.push_back("GetComputerNameW");
    if (!Run(ComputerNameW)) return false;
    name = WideComputerName;
    return true;
  }
  std::u16string CurrentDirectory() override { return Directory; }
  SecretWideText WidenSecret(const SecretText& ansi) override {
    SecretWideText wide(ansi.Length());
    // The detour through unsigned char stops sign extension: byte 0xE9 becomes U+00E9, where a
    // signed char would give 0xFFE9. This matches a real code page for ASCII, which is enough for
    // plain test passwords.
    for (std::size_t i = 0; i < ansi.Length(); ++i) wide.Buffer()[i] = static_cast<unsigned char>(ansi.CStr()[i]);
    wide.SetLength(ansi.Length());
    return wide;
  }
  bool CreateProcessWithLogon(const LogonProcessStart& start, StartedProcess& started) override {
    Calls.push_back("CreateProcessWithLogon");
    ProcessStarts.push_back({start.UserName, start.Domain, std::u16string(start.Password->View()), start.CommandLine,
                             start.WorkingDirectory, start.Environment});
    // Handle 0 is never issued, so a start without an environment block fails here as well. Code
    // 87 has no entry in ErrorTexts by default and therefore gives an empty text.
    if (OpenHandles.count(start.Environment) == 0) return Fail(87);
    if (!Run(ProcessStart)) return false;
    // The caller receives two handles and must close both, or one stays in OpenHandles.
    started.Process = Acquire();
    started.Thread = Acquire();
    started.ProcessId = 4242;
    started.ThreadId = 4243;
    return true;
  }
  void WaitForProcess(SystemHandle process) override {
    Calls.push_back("WaitForProcess");
    // The method returns nothing, so a bad handle shows only in the last error.
    if (OpenHandles.count(process) == 0) CurrentError = 6;
  }
  bool GetExitCodeProcess(SystemHandle process, std::uint32_t& exitCode) override {
    Calls.push_back("GetExitCodeProcess");
    if (OpenHandles.count(process) == 0) return Fail(6);
    if (!Run(ExitCodeRead)) return false;
    exitCode = ChildExitCode;
    return true;
  }
  bool UserAccountControlEnabled() override {
    Calls.push_back("UserAccountControlEnabled");
    return UacEnabled;
  }
  std::u16string OwnProgramPath() override { return ProgramPathWide; }
  bool ShellExecuteRunAs(const std::u16string& program, const std::u16string& parameters,
                         SystemHandle& process) override {
    Calls.push_back("ShellExecuteRunAs");
    RunAsStarts.push_back({program, parameters});
    if (!Run(RunAsStart)) return false;
    process = Acquire();
    return true;
  }
  std::uint32_t LastError() override { return CurrentError; }
  std::string SystemErrorText(std::uint32_t code) override {
    auto it = ErrorTexts.find(code);
    return it == ErrorTexts.end() ? std::string() : it->second;
  }
  void ShowMessageBoxWithoutOwner(const std::string& caption, const std::string& text, MessageBoxIcon icon) override {
    Calls.push_back("MessageBox");
    MessageBoxes.push_back({caption, text, icon});
  }

  // The calls made so far, without the message boxes.
  std::vector<std::string> SystemCalls() const {
    std::vector<std::string> calls;
    std::copy_if(Calls.begin(), Calls.end(), std::back_inserter(calls),
                 [](const std::string& call) { return call != "MessageBox"; });
    return calls;
  }

 private:
  // The short circuit keeps CurrentError untouched on success. With {false, 1223}, Fail stores
  // 1223 and returns false, which becomes the result.
  bool Run(const Step& step) { return step.Succeeds || Fail(step.Error); }
  bool Fail(std::uint32_t error) {
    CurrentError = error;
    return false;
  }
  SystemHandle Acquire() {
    // Numbers only go up and are never reused, so a stale handle cannot match a newer one by
    // accident.
    const SystemHandle handle = m_nextHandle++;
    OpenHandles.insert(handle);
    return handle;
  }
  void Release(SystemHandle handle) {
    // Noted even when the handle is not open: a double release appears twice here, while the erase
    // below does nothing the second time.
    Released.push_back(handle);
    OpenHandles.erase(handle);
  }

  SystemHandle m_nextHandle = 0x100;
};

}  // namespace installer::testing
