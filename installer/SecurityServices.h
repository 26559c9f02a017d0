#pragma once
// The security and user-environment services of the elevated re-run, behind
// one seam: the Win32 backend (SecurityServices_win32.cpp) in the product,
// a scripted double in the tests. Each member is one system call or a close
// group of them; the decisions (what to do when a step fails, which texts
// the user sees) are made by the callers in misc and PASSWORD.
//
// Failure and the last error: a member that reports failure leaves the
// calling thread's last error code as the failing system call set it, so
// that LastError() right after it reads the reason.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "OsServices.h"
#include "Secret.h"

namespace installer {

// A system handle (an access token, a process, a thread, an environment
// block) as an opaque number; 0 stands for none.
using SystemHandle = std::uintptr_t;

// The fields of the basic ANSI version record that classify the system.
struct VersionInfo {
  std::uint32_t PlatformId = 0;  // 1: Windows 95 family, 2: NT family
  std::uint32_t MajorVersion = 0;
  std::uint32_t MinorVersion = 0;
  std::string ServicePack;  // the service-pack text, up to its first NUL
};

// What CreateProcessWithLogon starts: the user's profile is loaded, there is
// no separate application name (the command line's first token names the
// program), and the environment block is wide text.
struct LogonProcessStart {
  std::u16string UserName;
  std::u16string Domain;
  const SecretWideText* Password = nullptr;  // never null when called
  std::u16string CommandLine;
  SystemHandle Environment = 0;
  std::u16string WorkingDirectory;
};

// The process-information record of a started process.
struct StartedProcess {
  SystemHandle Process = 0;
  SystemHandle Thread = 0;
  std::uint32_t ProcessId = 0;
  std::uint32_t ThreadId = 0;
};

class SecurityServices {
 public:
  virtual ~SecurityServices() = default;

  // GetVersionExA with the record's size field set; nullopt when it fails.
  virtual std::optional<VersionInfo> GetVersion() = 0;

  // The binary security identifiers of the groups in the calling thread's
  // access token (opened for query as self), or in the process's token when
  // the thread has none of its own (error 1008), in list order and whatever
  // their attributes. nullopt when no token can be opened or its group list
  // cannot be read into 1024 bytes. The token is closed before returning.
  virtual std::optional<std::vector<std::vector<std::uint8_t>>> TokenGroupSids() = 0;

  // LogonUserA (user name, domain, password), interactive logon (2), default
  // provider (0). On success `token` receives the token, which the caller
  // releases with CloseHandle.
  virtual bool LogonUserA(const std::string& userName, const std::string& domain, const SecretText& password,
                          SystemHandle& token) = 0;
  // Closes a token, process or thread handle.
  virtual void CloseHandle(SystemHandle handle) = 0;
  // CreateEnvironmentBlock for `token`, inheriting the current process's
  // environment. On success the caller releases the block with
  // DestroyEnvironmentBlock.
  virtual bool CreateEnvironmentBlock(SystemHandle token, SystemHandle& environment) = 0;
  virtual void DestroyEnvironmentBlock(SystemHandle environment) = 0;

  // GetComputerNameA with a 256-byte buffer; the name up to its first NUL.
  virtual bool GetComputerNameA(std::string& name) = 0;
  // GetComputerNameW with a buffer of 261 wide characters.
  virtual bool GetComputerNameW(std::u16string& name) = 0;
  // The process's current directory.
  virtual std::u16string CurrentDirectory() = 0;
  // `ansi` converted through the system's ANSI code page, written straight
  // into a secret buffer (no other copy is made).
  virtual SecretWideText WidenSecret(const SecretText& ansi) = 0;

  // CreateProcessWithLogonW with LOGON_WITH_PROFILE and
  // CREATE_UNICODE_ENVIRONMENT, default startup information. On success
  // `started` holds the process and thread handles, which the caller closes.
  virtual bool CreateProcessWithLogon(const LogonProcessStart& start, StartedProcess& started) = 0;
  // Waits for `process` to end, without time limit. Meanwhile the calling
  // thread's windows keep painting, their timers run and messages sent to
  // them are answered (so that the system never sees a window that does
  // not respond); clicks and keys stay queued.
  virtual void WaitForProcess(SystemHandle process) = 0;
  virtual bool GetExitCodeProcess(SystemHandle process, std::uint32_t& exitCode) = 0;

  // True when User Account Control is on: the REG_DWORD EnableLUA under
  // HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Policies\System is not
  // 0. False where the value is missing (before NT 6.0, or switched off
  // there) or cannot be read.
  virtual bool UserAccountControlEnabled() = 0;
  // The full path of this program's own file as wide text
  // (GetModuleFileNameW), so that folder names outside the ANSI code page
  // survive.
  virtual std::u16string OwnProgramPath() = 0;
  // ShellExecuteExW with the verb "runas": starts `program` with
  // `parameters` after the consent prompt of User Account Control (which
  // asks a standard user for an administrator's credentials). On success
  // `process` receives the process handle, which the caller closes; false
  // when nothing was started, the last error ERROR_CANCELLED (1223) when
  // the user declined the prompt.
  virtual bool ShellExecuteRunAs(const std::u16string& program, const std::u16string& parameters,
                                 SystemHandle& process) = 0;

  // The calling thread's last error code.
  virtual std::uint32_t LastError() = 0;
  // The system's text for `code` from its own message table (default
  // language, inserts ignored), at most 256 bytes, as the system wrote it;
  // empty when there is none.
  virtual std::string SystemErrorText(std::uint32_t code) = 0;
  // A message box with an OK button and no owner window; returns when the
  // user closes it. While it is shown the thread's other windows take no
  // input.
  virtual void ShowMessageBoxWithoutOwner(const std::string& caption, const std::string& text, MessageBoxIcon icon) = 0;
};

}  // namespace installer
