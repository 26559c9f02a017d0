// The Win32 backend of the security seam. Each member is the system call its
// contract names; the glue here only converts between the seam's types and
// the system's and keeps the failing call's last error intact on the way out.

#include "SecurityServices_win32.h"

#include <windows.h>
// After windows.h, whose types they use.
#include <shellapi.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "SystemCalls_win32.h"
#include "UniqueHandle_win32.h"
#include "WideText_win32.h"

namespace installer {

namespace {

using za::FromWide;
using za::WidePtr;

// The sizes the record's size field announces; a different size makes the
// call fail or, on the 95 family, read the wrong fields.
static_assert(sizeof(OSVERSIONINFOA) == 148);
static_assert(sizeof(void*) != 4 || sizeof(STARTUPINFOW) == 68);
static_assert(sizeof(void*) != 8 || sizeof(STARTUPINFOW) == 104);

static_assert(LOGON32_LOGON_INTERACTIVE == 2);
static_assert(LOGON32_PROVIDER_DEFAULT == 0);

// The group list is read into a buffer of fixed size; a token whose list does
// not fit counts as unreadable.
constexpr DWORD kTokenGroupsBytes = 1024;
constexpr DWORD kComputerNameABytes = 256;
// Well above MAX_COMPUTERNAME_LENGTH + 1, so no name is refused for length.
constexpr DWORD kComputerNameWChars = 261;
constexpr DWORD kErrorTextBytes = 256;

template <typename Char>
std::size_t LengthUpToNul(const Char* text, std::size_t capacity) {
  return static_cast<std::size_t>(std::find(text, text + capacity, Char{}) - text);
}

HANDLE ToHandle(SystemHandle handle) { return reinterpret_cast<HANDLE>(handle); }
SystemHandle FromHandle(HANDLE handle) { return reinterpret_cast<SystemHandle>(handle); }

// A library of the system folder, never one found beside the program or in
// the current folder. Null with the last error set when it cannot be loaded.
HMODULE LoadSystemLibrary(const wchar_t* name) {
  HMODULE module = ::LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  // Systems that predate the search flags (Windows 7 and older without the
  // update that adds them) refuse the flag as an invalid parameter; for them
  // the full path pins the folder.
  if (module != nullptr || ::GetLastError() != ERROR_INVALID_PARAMETER) return module;
  const std::u16string folder = za::SystemFolderW();
  if (folder.empty()) return nullptr;
  std::wstring path(WidePtr(folder), folder.size());
  path += L'\\';
  path += name;
  return ::LoadLibraryW(path.c_str());
}

// The environment-block functions of userenv.dll, looked up once.
class UserEnvironment {
 public:
  UserEnvironment() : m_module(LoadSystemLibrary(L"userenv.dll")) {
    if (m_module.Get() != nullptr) {
      m_create = SystemFunction<CreateFn>(m_module.Get(), "CreateEnvironmentBlock");
      m_destroy = SystemFunction<DestroyFn>(m_module.Get(), "DestroyEnvironmentBlock");
    }
    if (m_create == nullptr || m_destroy == nullptr) {
      m_create = nullptr;
      m_unavailableError = ::GetLastError();
      if (m_unavailableError == ERROR_SUCCESS) m_unavailableError = ERROR_PROC_NOT_FOUND;
    }
  }

  // CreateEnvironmentBlock(&block, token, TRUE); when the library or the
  // function is missing, false with the error its loading left.
  bool Create(HANDLE token, void*& block) const {
    if (m_create == nullptr) {
      ::SetLastError(m_unavailableError);
      return false;
    }
    return m_create(&block, token, TRUE) != FALSE;
  }

  void Destroy(void* block) const {
    if (m_destroy != nullptr) m_destroy(block);
  }

 private:
  using CreateFn = BOOL(WINAPI*)(void** block, HANDLE token, BOOL inherit);
  using DestroyFn = BOOL(WINAPI*)(void* block);

  za::UniqueModule m_module;
  CreateFn m_create = nullptr;
  DestroyFn m_destroy = nullptr;
  DWORD m_unavailableError = ERROR_SUCCESS;
};

class Win32SecurityServices final : public SecurityServices {
 public:
  std::optional<VersionInfo> GetVersion() override {
    OSVERSIONINFOA info{};
    info.dwOSVersionInfoSize = sizeof info;
    if (!::GetVersionExA(&info)) return std::nullopt;
    return VersionInfo{info.dwPlatformId, info.dwMajorVersion, info.dwMinorVersion,
                       std::string(info.szCSDVersion, LengthUpToNul(info.szCSDVersion, sizeof info.szCSDVersion))};
  }

  std::optional<std::vector<std::vector<std::uint8_t>>> TokenGroupSids() override {
    // Closing keeps the last error, so a failure below still reports the
    // failing call's reason.
    za::UniqueKernelHandle token;
    if (!::OpenThreadToken(::GetCurrentThread(), TOKEN_QUERY, TRUE, token.Receive())) {
      if (::GetLastError() != ERROR_NO_TOKEN) return std::nullopt;
      if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, token.Receive())) return std::nullopt;
    }
    alignas(TOKEN_GROUPS) unsigned char buffer[kTokenGroupsBytes];
    DWORD written = 0;
    if (!::GetTokenInformation(token.Get(), TokenGroups, buffer, sizeof buffer, &written)) return std::nullopt;
    const auto* groups = reinterpret_cast<const TOKEN_GROUPS*>(buffer);
    const SID_AND_ATTRIBUTES* entries = groups->Groups;
    std::vector<std::vector<std::uint8_t>> sids;
    sids.reserve(groups->GroupCount);
    for (DWORD i = 0; i < groups->GroupCount; ++i) {
      const auto* bytes = static_cast<const std::uint8_t*>(entries[i].Sid);
      sids.emplace_back(bytes, bytes + ::GetLengthSid(entries[i].Sid));
    }
    return sids;
  }

  bool LogonUserA(const std::string& userName, const std::string& domain, const SecretText& password,
                  SystemHandle& token) override {
    HANDLE handle = nullptr;
    if (!::LogonUserA(userName.c_str(), domain.c_str(), password.CStr(), LOGON32_LOGON_INTERACTIVE,
                      LOGON32_PROVIDER_DEFAULT, &handle)) {
      return false;
    }
    token = FromHandle(handle);
    return true;
  }

  void CloseHandle(SystemHandle handle) override { ::CloseHandle(ToHandle(handle)); }

  bool CreateEnvironmentBlock(SystemHandle token, SystemHandle& environment) override {
    if (!m_userEnvironment) m_userEnvironment.emplace();
    void* block = nullptr;
    if (!m_userEnvironment->Create(ToHandle(token), block)) return false;
    environment = reinterpret_cast<SystemHandle>(block);
    return true;
  }

  void DestroyEnvironmentBlock(SystemHandle environment) override {
    // Without the library loaded no block can have been created.
    if (m_userEnvironment) m_userEnvironment->Destroy(reinterpret_cast<void*>(environment));
  }

  bool GetComputerNameA(std::string& name) override {
    char buffer[kComputerNameABytes] = {};
    DWORD size = kComputerNameABytes;
    if (!::GetComputerNameA(buffer, &size)) return false;
    name.assign(buffer, LengthUpToNul(buffer, kComputerNameABytes));
    return true;
  }

  bool GetComputerNameW(std::u16string& name) override {
    wchar_t buffer[kComputerNameWChars] = {};
    DWORD size = kComputerNameWChars;
    if (!::GetComputerNameW(buffer, &size)) return false;
    name = FromWide(buffer, LengthUpToNul(buffer, kComputerNameWChars));
    return true;
  }

  std::u16string CurrentDirectory() override {
    std::wstring buffer;
    DWORD size = ::GetCurrentDirectoryW(0, nullptr);
    while (size != 0) {
      buffer.resize(size);
      const DWORD length = ::GetCurrentDirectoryW(size, buffer.data());
      if (length < size) return FromWide(buffer.data(), length);
      // Another thread moved to a longer path between the two calls.
      size = length;
    }
    return {};
  }

  // The buffer is sized by a first call that converts without writing, so the
  // text is never cut. When the system cannot convert it (or it is longer
  // than a call can take) the result is empty, with the last error set by the
  // failing call.
  SecretWideText WidenSecret(const SecretText& ansi) override {
    if (ansi.Empty()) return {};
    if (ansi.Length() > static_cast<std::size_t>(INT_MAX)) {
      ::SetLastError(ERROR_INVALID_PARAMETER);
      return {};
    }
    const int length = static_cast<int>(ansi.Length());
    const int needed = ::MultiByteToWideChar(CP_ACP, 0, ansi.CStr(), length, nullptr, 0);
    if (needed <= 0) return {};
    SecretWideText wide(static_cast<std::size_t>(needed));
    const int written = ::MultiByteToWideChar(CP_ACP, 0, ansi.CStr(), length, WidePtr(wide.Buffer()), needed);
    if (written <= 0) {
      wide.Wipe();
      return wide;
    }
    wide.SetLength(static_cast<std::size_t>(written));
    return wide;
  }

  bool CreateProcessWithLogon(const LogonProcessStart& start, StartedProcess& started) override {
    // The system may write into the command line, so it gets a copy of its own.
    std::u16string commandLine = start.CommandLine;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // Stub implementations (Wine's among them) fail without setting an
    // error; the caller must still have a reason to show.
    ::SetLastError(ERROR_SUCCESS);
    if (!::CreateProcessWithLogonW(WidePtr(start.UserName), WidePtr(start.Domain), WidePtr(start.Password->CStr()),
                                   LOGON_WITH_PROFILE, nullptr, WidePtr(commandLine.data()), CREATE_UNICODE_ENVIRONMENT,
                                   reinterpret_cast<void*>(start.Environment),
                                   start.WorkingDirectory.empty() ? nullptr : WidePtr(start.WorkingDirectory), &startup,
                                   &process)) {
      if (::GetLastError() == ERROR_SUCCESS) ::SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
      return false;
    }
    started = {FromHandle(process.hProcess), FromHandle(process.hThread), process.dwProcessId, process.dwThreadId};
    return true;
  }

  void WaitForProcess(SystemHandle process) override {
    const HANDLE handle = ToHandle(process);
    // Wakes for the process's end, a repaint, a timer, or a message sent by
    // another thread or program (which the peek below answers). Clicks and
    // keys are not taken from the queue: no button acts meanwhile.
    constexpr DWORD kWakeFor = QS_PAINT | QS_TIMER | QS_SENDMESSAGE;
    for (;;) {
      const DWORD woke = ::MsgWaitForMultipleObjects(1, &handle, FALSE, INFINITE, kWakeFor);
      if (woke != WAIT_OBJECT_0 + 1) return;  // ended, or the handle is not waitable
      MSG message;
      while (::PeekMessageW(&message, nullptr, WM_PAINT, WM_PAINT, PM_REMOVE)) ::DispatchMessageW(&message);
      while (::PeekMessageW(&message, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE)) ::DispatchMessageW(&message);
      ::PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
  }

  bool GetExitCodeProcess(SystemHandle process, std::uint32_t& exitCode) override {
    DWORD code = 0;
    if (!::GetExitCodeProcess(ToHandle(process), &code)) return false;
    exitCode = code;
    return true;
  }

  bool UserAccountControlEnabled() override {
    constexpr wchar_t kPolicies[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System";
    HKEY opened = nullptr;
    // The system's own view: a 32-bit program on 64-bit Windows would
    // otherwise read its redirected copy. Systems without views refuse the
    // flag; they have no User Account Control either.
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kPolicies, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &opened) !=
            ERROR_SUCCESS &&
        ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kPolicies, 0, KEY_QUERY_VALUE, &opened) != ERROR_SUCCESS) {
      return false;
    }
    const za::UniqueRegKey key(opened);
    DWORD type = 0;
    DWORD value = 0;
    DWORD size = sizeof value;
    const LONG read =
        ::RegQueryValueExW(key.Get(), L"EnableLUA", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    return read == ERROR_SUCCESS && type == REG_DWORD && size == sizeof value && value != 0;
  }

  std::u16string OwnProgramPath() override {
    // It may be longer than MAX_PATH.
    return za::ModuleFileNameW(nullptr);
  }

  bool ShellExecuteRunAs(const std::u16string& program, const std::u16string& parameters,
                         SystemHandle& process) override {
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    // The handle to wait for; no error box of the shell's own: the caller
    // tells the user.
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
    info.hwnd = ::GetActiveWindow();
    info.lpVerb = L"runas";
    info.lpFile = WidePtr(program);
    info.lpParameters = WidePtr(parameters);
    info.nShow = SW_SHOWNORMAL;
    if (!::ShellExecuteExW(&info)) return false;
    if (info.hProcess == nullptr) {
      // Started through something that hands back no process (a DDE
      // conversation): nothing to wait for, so nothing to report.
      ::SetLastError(ERROR_INVALID_HANDLE);
      return false;
    }
    process = FromHandle(info.hProcess);
    return true;
  }

  std::uint32_t LastError() override { return ::GetLastError(); }

  std::string SystemErrorText(std::uint32_t code) override {
    char buffer[kErrorTextBytes];
    const DWORD length = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                                          buffer, kErrorTextBytes, nullptr);
    return std::string(buffer, std::min(length, kErrorTextBytes));
  }

  // Task-modal: with no owner window, this is what keeps the thread's other
  // top-level windows from taking input while the box is up.
  void ShowMessageBoxWithoutOwner(const std::string& caption, const std::string& text, MessageBoxIcon icon) override {
    ShowMessageBoxOver(nullptr, caption.c_str(), text.c_str(), icon, MB_TASKMODAL);
  }

 private:
  // Loaded on first use.
  std::optional<UserEnvironment> m_userEnvironment;
};

}  // namespace

std::unique_ptr<SecurityServices> MakeWin32SecurityServices() { return std::make_unique<Win32SecurityServices>(); }

}  // namespace installer
