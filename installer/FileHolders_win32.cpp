// The Restart Manager (rstrtmgr.dll), loaded from the system folder by its
// full path when a file turns out to be held: it exists from Windows Vista
// on, and an import would keep the program from starting on older systems.

#include "FileHolders.h"

#include <windows.h>
// Types and constants only: the functions are looked up at run time.
#include <restartmanager.h>

#include <algorithm>
#include <new>

#include "SystemCalls_win32.h"
#include "UniqueHandle_win32.h"
#include "WideText_win32.h"

namespace installer {

namespace {

// The entries the list may grow by between the call that sizes it and the
// one that fills it; past that the answer is given up.
constexpr int kListAttempts = 3;

using StartSessionFn = DWORD(WINAPI*)(DWORD* session, DWORD flags, WCHAR sessionKey[]);
using EndSessionFn = DWORD(WINAPI*)(DWORD session);
using RegisterResourcesFn = DWORD(WINAPI*)(DWORD session, UINT fileCount, LPCWSTR files[], UINT processCount,
                                           RM_UNIQUE_PROCESS processes[], UINT serviceCount, LPCWSTR services[]);
using GetListFn = DWORD(WINAPI*)(DWORD session, UINT* needed, UINT* count, RM_PROCESS_INFO infos[],
                                 LPDWORD rebootReasons);

// The library's four functions; Loaded() is false when one is missing.
class RestartManager {
 public:
  RestartManager() {
    const std::u16string folder = za::SystemFolderW();
    if (folder.empty()) return;
    const std::u16string path = folder + u"\\rstrtmgr.dll";
    m_module.Reset(::LoadLibraryW(za::WidePtr(path)));
    if (!m_module) return;
    Start = SystemFunction<StartSessionFn>(m_module.Get(), "RmStartSession");
    End = SystemFunction<EndSessionFn>(m_module.Get(), "RmEndSession");
    Register = SystemFunction<RegisterResourcesFn>(m_module.Get(), "RmRegisterResources");
    GetList = SystemFunction<GetListFn>(m_module.Get(), "RmGetList");
  }
  bool Loaded() const { return Start != nullptr && End != nullptr && Register != nullptr && GetList != nullptr; }

  StartSessionFn Start = nullptr;
  EndSessionFn End = nullptr;
  RegisterResourcesFn Register = nullptr;
  GetListFn GetList = nullptr;

 private:
  za::UniqueModule m_module;
};

// A session of the Restart Manager, ended when it goes.
class Session {
 public:
  explicit Session(const RestartManager& manager) : m_manager(manager) {
    WCHAR key[CCH_RM_SESSION_KEY + 1] = {};
    m_open = manager.Start(&m_handle, 0, key) == ERROR_SUCCESS;
  }
  ~Session() {
    if (m_open) m_manager.End(m_handle);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  bool Open() const { return m_open; }
  DWORD Handle() const { return m_handle; }

 private:
  const RestartManager& m_manager;
  DWORD m_handle = 0;
  bool m_open = false;
};

// The file name of the program a listed process runs, when the process
// can be opened and is still the one listed (a process identifier is
// reused once its process ends); else the name the list gives.
std::u16string ProgramName(const RM_PROCESS_INFO& info) {
  const za::UniqueKernelHandle process(
      ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, info.Process.dwProcessId));
  FILETIME created{}, exited{}, kernel{}, user{};
  if (process && ::GetProcessTimes(process.Get(), &created, &exited, &kernel, &user) != FALSE &&
      ::CompareFileTime(&created, &info.Process.ProcessStartTime) == 0) {
    const std::u16string image = za::GrownText<char16_t>([&process](char16_t* buffer, DWORD size) -> std::size_t {
      DWORD length = size;
      if (::QueryFullProcessImageNameW(process.Get(), 0, za::WidePtr(buffer), &length) != FALSE) return length;
      // The call says ERROR_INSUFFICIENT_BUFFER when the path does not fit.
      return ::GetLastError() == ERROR_INSUFFICIENT_BUFFER ? size : 0;
    });
    if (!image.empty()) return image.substr(image.find_last_of(u'\\') + 1);
  }
  return za::FromWide(info.strAppName, ::wcsnlen(info.strAppName, CCH_RM_MAX_APP_NAME + 1));
}

}  // namespace

std::vector<std::u16string> ProgramsHoldingFile(const std::u16string& path) {
  try {
    const RestartManager manager;
    if (!manager.Loaded()) return {};
    const Session session(manager);
    if (!session.Open()) return {};
    LPCWSTR files[] = {za::WidePtr(path)};
    if (manager.Register(session.Handle(), 1, files, 0, nullptr, 0, nullptr) != ERROR_SUCCESS) return {};

    std::vector<RM_PROCESS_INFO> infos;
    DWORD result = ERROR_MORE_DATA;
    UINT count = 0;
    for (int attempt = 0; attempt < kListAttempts && result == ERROR_MORE_DATA; ++attempt) {
      UINT needed = 0;
      DWORD rebootReasons = 0;
      count = static_cast<UINT>(infos.size());
      result =
          manager.GetList(session.Handle(), &needed, &count, infos.empty() ? nullptr : infos.data(), &rebootReasons);
      if (result == ERROR_MORE_DATA) infos.resize(needed);
    }
    if (result != ERROR_SUCCESS) return {};
    infos.resize(std::min<std::size_t>(count, infos.size()));

    std::vector<std::u16string> names;
    for (const RM_PROCESS_INFO& info : infos) {
      std::u16string name = ProgramName(info);
      if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
    }
    return names;
  } catch (const std::bad_alloc&) {
    return {};
  }
}

}  // namespace installer
