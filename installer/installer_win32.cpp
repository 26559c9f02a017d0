// The installer program: restricts where libraries are loaded from, creates
// the main window and TForm2 (with the credentials dialog and the security
// services of the elevated re-run), runs the message loop and ends with
// TForm2's exit code.

#include <windows.h>
// after windows.h, which it needs
#include <commctrl.h>

#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Form2Window_win32.h"
#include "OsServices_win32.h"
#include "PasswordDlgWindow_win32.h"
#include "SecurityServices_win32.h"
#include "SystemCalls_win32.h"
#include "main.h"
#include "mainprocess.h"
#include "misc.h"

namespace {

using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD flags);
using SetDllDirectoryWFn = BOOL(WINAPI*)(LPCWSTR path);

// A kernel32 function that older systems lack, or null.
template <typename Fn>
Fn KernelFunction(const char* name) {
  HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
  if (kernel == nullptr) return nullptr;
  return installer::SystemFunction<Fn>(kernel, name);
}

// A program started from a download folder must not pick up a library
// planted next to it: libraries come from the system folder only where the
// system allows that choice, else at least not from the current folder.
void RestrictLibrarySearch() {
  if (auto setDefault = KernelFunction<SetDefaultDllDirectoriesFn>("SetDefaultDllDirectories")) {
    if (setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32)) return;
  }
  if (auto setDllDirectory = KernelFunction<SetDllDirectoryWFn>("SetDllDirectoryW")) setDllDirectory(L"");
}

void InitControlClasses() {
  INITCOMMONCONTROLSEX controls{};
  controls.dwSize = sizeof controls;
  controls.dwICC = ICC_ANIMATE_CLASS | ICC_PROGRESS_CLASS;
  ::InitCommonControlsEx(&controls);
  // Only version 6 knows the standard classes; older versions refuse the
  // flag, and need nothing for them.
  controls.dwICC = ICC_STANDARD_CLASSES;
  ::InitCommonControlsEx(&controls);
}

std::vector<std::string> ProgramArguments(installer::OsServices& os) {
  std::vector<std::string> arguments = installer::SplitCommandLine(os.CommandLine());
  if (!arguments.empty()) arguments.erase(arguments.begin());
  return arguments;
}

void ShowStartupError(const char* message) {
  char path[MAX_PATH + 1] = {};
  ::GetModuleFileNameA(nullptr, path, MAX_PATH);
  try {
    ::MessageBoxA(nullptr, installer::ErrorBoxText(message).c_str(), installer::ErrorBoxCaption(path).c_str(),
                  MB_OK | MB_ICONSTOP);
  } catch (...) {
    ::MessageBoxA(nullptr, message, "Error", MB_OK | MB_ICONSTOP);
  }
}

int RunInstaller(HINSTANCE instance) {
  InitControlClasses();
  std::unique_ptr<installer::OsServices> os = installer::MakeWin32OsServices();
  std::unique_ptr<installer::SecurityServices> security = installer::MakeWin32SecurityServices();
  installer::Form2Window window(instance);
  const installer::Elevation elevation{security.get(),
                                       [instance] { return installer::MakeWin32PasswordDlgWindow(instance); }};
  installer::TForm2 form(window.Controls(), *os, ProgramArguments(*os), installer::InstallerWorkerFactory(), elevation);
  window.Run(form);
  return static_cast<int>(form.ExitCode());
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  RestrictLibrarySearch();
  try {
    return RunInstaller(instance);
  } catch (const std::exception& e) {
    ShowStartupError(e.what());
  } catch (...) {
    ShowStartupError("Unexpected error");
  }
  return 1;
}
