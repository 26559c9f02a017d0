// The Win32 backend of the operating-system seam. Texts are ANSI, so the A
// entry points are called throughout; only the program's own file is opened
// by its wide name, through the engine's file stream.

#include "OsServices_win32.h"

#include <windows.h>

// After windows.h, whose types it uses.
#include <tlhelp32.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "PackageSignature_win32.h"
#include "SystemCalls_win32.h"
#include "UniqueHandle_win32.h"
#include "WideClasses.h"
#include "WideSysUtils.h"
#include "WideSystem.h"
#include "WideText_win32.h"
#include "main.h"

namespace installer {

namespace {

// A 64-bit build reads the registry view of the 32-bit installer; a 32-bit
// build sees that view anyway and must not pass the flag to systems that
// predate it.
constexpr REGSAM kRegistryView = sizeof(void*) == 8 ? KEY_WOW64_32KEY : 0;

constexpr DWORD kSnapshotAll = TH32CS_SNAPHEAPLIST | TH32CS_SNAPPROCESS | TH32CS_SNAPTHREAD | TH32CS_SNAPMODULE;
static_assert(kSnapshotAll == 15);

// The ANSI process record; its size field must hold exactly the size the
// system expects for the build's architecture.
using AnsiProcessEntry = struct tagPROCESSENTRY32;
static_assert(sizeof(void*) != 4 || sizeof(AnsiProcessEntry) == 296);
static_assert(sizeof(void*) != 8 || sizeof(AnsiProcessEntry) == 304);
constexpr std::size_t kExeFileChars = sizeof(AnsiProcessEntry::szExeFile);
static_assert(kExeFileChars == MAX_PATH);

// The toolhelp functions, looked up at run time because Windows NT 4 lacks
// them. The pointer types carry WINAPI: a cdecl type would unbalance the
// stack of the 32-bit build.
class Toolhelp {
 public:
  using CreateSnapshotFn = HANDLE(WINAPI*)(DWORD flags, DWORD processId);
  using ProcessWalkFn = BOOL(WINAPI*)(HANDLE snapshot, AnsiProcessEntry* entry);

  // Looked up once per process; afterwards only read.
  static const Toolhelp& Functions() {
    static const Toolhelp functions;
    return functions;
  }

  bool Usable() const { return m_create != nullptr; }

  std::optional<std::vector<ProcessEntry>> Snapshot() const {
    if (!Usable()) return std::nullopt;
    const za::UniqueFileHandle snapshot(m_create(kSnapshotAll, 0));
    if (!snapshot.Valid()) return std::nullopt;
    std::vector<ProcessEntry> entries;
    if (m_first == nullptr) return entries;
    AnsiProcessEntry entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = m_first(snapshot.Get(), &entry); more;
         more = m_next != nullptr && m_next(snapshot.Get(), &entry)) {
      entries.push_back({entry.th32ProcessID, std::string(entry.szExeFile, ::strnlen(entry.szExeFile, kExeFileChars))});
    }
    return entries;
  }

 private:
  Toolhelp() {
    const HMODULE kernel = ::GetModuleHandleA("kernel32.dll");
    if (kernel == nullptr) return;
    m_create = SystemFunction<CreateSnapshotFn>(kernel, "CreateToolhelp32Snapshot");
    m_first = SystemFunction<ProcessWalkFn>(kernel, "Process32First");
    m_next = SystemFunction<ProcessWalkFn>(kernel, "Process32Next");
  }

  CreateSnapshotFn m_create = nullptr;
  ProcessWalkFn m_first = nullptr;
  ProcessWalkFn m_next = nullptr;
};

// The ANSI name of this program's file, whatever its length.
std::string AnsiProgramPath() {
  return za::GrownText<char>([](char* buffer, DWORD size) { return ::GetModuleFileNameA(nullptr, buffer, size); });
}

// The wide name of this program's file; on the 95 family, which has only a
// failing stub of the wide call, the ANSI name widened.
std::u16string WideProgramPath() {
  std::u16string path = za::ModuleFileNameW(nullptr);
  if (path.empty()) path = za::AnsiToWide(AnsiProgramPath());
  return path;
}

// Through the engine's file layer, which asks by wide name and in the
// long-path form where a path is longer than the system's old limit.
DWORD Attributes(const std::string& path) { return za::WideFsGetAttributes(za::AnsiToWide(path)); }

// A named mutex, held as long as its handle is open.
class Win32InstallationLock final : public InstallationLock {
 public:
  explicit Win32InstallationLock(za::UniqueKernelHandle mutex) : m_mutex(std::move(mutex)) {}

 private:
  za::UniqueKernelHandle m_mutex;
};

class Win32OsServices final : public OsServices {
 public:
  std::string ProgramPath() override { return AnsiProgramPath(); }

  std::string CommandLine() override { return ::GetCommandLineA(); }

  std::unique_ptr<za::TZAStream> OpenProgramFile() override {
    return std::make_unique<za::TWideFileStream>(WideProgramPath(), za::fmOpenRead | za::fmShareDenyNone);
  }

  SignatureCheck CheckProgramSignature() override { return CheckFileSignature(WideProgramPath()); }

  RegistryValue ReadRegistryValue(const std::string& keyPath, const std::string& valueName) override {
    RegistryValue value;
    za::UniqueRegKey key;
    if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, KEY_READ | kRegistryView, key.Receive()) !=
        ERROR_SUCCESS) {
      return value;
    }
    DWORD type = 0;
    DWORD size = 0;
    const LONG sizeResult = ::RegQueryValueExA(key.Get(), valueName.c_str(), nullptr, &type, nullptr, &size);
    if (sizeResult == ERROR_FILE_NOT_FOUND) return value;
    if (sizeResult != ERROR_SUCCESS) {
      value.Status = RegistryValue::State::rsSizeUnknown;
      return value;
    }
    value.Type = type;
    value.Data.resize(size);
    if (size != 0) {
      DWORD readSize = size;
      if (::RegQueryValueExA(key.Get(), valueName.c_str(), nullptr, &type, value.Data.data(), &readSize) !=
          ERROR_SUCCESS) {
        value.Data.clear();
        value.Status = RegistryValue::State::rsDataUnreadable;
        return value;
      }
      value.Type = type;
      value.Data.resize(readSize);
    }
    value.Status = RegistryValue::State::rsRead;
    return value;
  }

  bool FileExists(const std::string& path) override {
    const DWORD attributes = Attributes(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  }

  bool FolderExists(const std::string& path) override {
    const DWORD attributes = Attributes(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  }

  std::string SystemFolder() override {
    return za::GrownText<char>([](char* buffer, DWORD size) { return ::GetSystemDirectoryA(buffer, size); });
  }

  // ProgramData (Vista and later), else the common application data of the
  // all-users profile; every account may make files there.
  std::u16string RecoveryFolder() override {
    const auto variable = [](const wchar_t* name) {
      return za::GrownText<char16_t>(
          [name](char16_t* buffer, DWORD size) { return ::GetEnvironmentVariableW(name, za::WidePtr(buffer), size); });
    };
    std::u16string base = variable(L"ProgramData");
    if (base.empty()) {
      base = variable(L"ALLUSERSPROFILE");
      if (base.empty()) return {};
      base += u"\\Application Data";
    }
    return base + u"\\ZipInstaller\\Recovery";
  }

  bool SnapshotFunctionsAvailable() override { return Toolhelp::Functions().Usable(); }

  std::optional<std::vector<ProcessEntry>> TakeProcessSnapshot() override { return Toolhelp::Functions().Snapshot(); }

  bool IsModuleLoaded(const std::string& name) override { return ::GetModuleHandleA(name.c_str()) != nullptr; }

  std::unique_ptr<InstallationLock> TryLockInstallation(const std::string& name) override {
    za::UniqueKernelHandle mutex(::CreateMutexW(nullptr, FALSE, za::WidePtr(za::AnsiToWide(name))));
    // Access denied: the lock exists, made by an account whose objects this
    // one may not open (a deployment running as SYSTEM).
    if (!mutex || ::GetLastError() == ERROR_ALREADY_EXISTS) return nullptr;
    return std::make_unique<Win32InstallationLock>(std::move(mutex));
  }

  void Sleep(std::uint32_t milliseconds) override { ::Sleep(milliseconds); }

  void ShowMessageBox(const std::string& caption, const std::string& text, MessageBoxIcon icon) override {
    ShowMessageBoxOver(::GetActiveWindow(), caption.c_str(), text.c_str(), icon);
  }
};

}  // namespace

std::unique_ptr<OsServices> MakeWin32OsServices() { return std::make_unique<Win32OsServices>(); }

void ShowEscapedErrorBox(HWND owner, const char* message) noexcept {
  try {
    ShowMessageBoxOver(owner, ErrorBoxCaption(AnsiProgramPath()).c_str(), ErrorBoxText(message).c_str(),
                       MessageBoxIcon::mbStop);
  } catch (...) {
    ShowMessageBoxOver(owner, "Error", message, MessageBoxIcon::mbStop);
  }
}

}  // namespace installer
