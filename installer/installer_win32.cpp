// The installer program: restricts where libraries are loaded from, reads
// its options from the wide command line, opens the log, and either runs
// TForm2 silently or creates the main window and TForm2 (with the
// credentials dialog and the security services of the elevated re-run) and
// runs the message loop; it ends with the run's exit code under the scheme
// asked for, and writes the result file when one was asked for.

#include <windows.h>
// after windows.h, which it needs
#include <commctrl.h>

#include <chrono>
#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Form2Window_win32.h"
#include "InstallLog.h"
#include "InstallerOptions.h"
#include "OsServices_win32.h"
#include "PasswordDlgWindow_win32.h"
#include "RunResult.h"
#include "SecurityServices_win32.h"
#include "SilentRun.h"
#include "SystemCalls_win32.h"
#include "WideSysUtils.h"
#include "WideSystem.h"
#include "WideText_win32.h"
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

// The program's arguments, from the wide command line: paths in an
// administrator's script may hold any character.
std::vector<std::u16string> ProgramArguments() {
  std::vector<std::u16string> arguments = installer::SplitCommandLineWide(za::FromWide(::GetCommandLineW()));
  if (!arguments.empty()) arguments.erase(arguments.begin());
  return arguments;
}

#ifndef INSTALLER_VERSION
#define INSTALLER_VERSION "unknown"
#endif

void ShowUsage(installer::OsServices& os) {
  const std::string name = installer::NamePart(os.ProgramPath());
  os.ShowMessageBox(installer::ErrorBoxCaption(name), installer::UsageText(name),
                    installer::MessageBoxIcon::mbInformation);
}

// Opens the log that /LOG asks for, making the folders above it. Its full
// path goes into `run`, for the elevated copy, whose current folder may
// differ; on failure the reason does, for the memo.
std::unique_ptr<installer::InstallLog> OpenLog(const std::u16string& path, installer::RunOptions& run) {
  try {
    const std::u16string fullPath = path.empty() ? std::u16string() : za::WideFsFullPath(path);
    if (!fullPath.empty()) installer::MakeParentFolders(fullPath);
    auto log = std::make_unique<installer::InstallLog>(installer::OpenLogFile(fullPath), ::GetCurrentProcessId());
    run.LogPath = za::WideToAnsi(fullPath);
    return log;
  } catch (const std::exception& e) {
    run.LogProblem = e.what();
    return nullptr;
  }
}

int RunInstaller(HINSTANCE instance) {
  const auto started = std::chrono::steady_clock::now();
  std::unique_ptr<installer::OsServices> os = installer::MakeWin32OsServices();
  const installer::InstallerOptions options = installer::ParseInstallerOptions(ProgramArguments());
  installer::RunResult result;
  result.Program = os->ProgramPath();
  result.CheckOnly = options.CheckOnly;
  result.Scheme = options.ExitCodes;
  result.UnknownOptions = options.UnknownOptions;
  installer::InstallLog nowhere;
  auto end = [&](installer::InstallLog& log, std::int32_t code) {
    result.OwnCode = code;
    result.DurationMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    return static_cast<int>(installer::EndRun(result, log, options.ResultPath, INSTALLER_VERSION));
  };
  // What the form found and did goes into the result, beside what the
  // command line said.
  auto adopt = [&result](const installer::TForm2& form) {
    installer::RunResult collected = installer::CollectRunResult(form);
    collected.Program = std::move(result.Program);
    collected.Scheme = result.Scheme;
    collected.UnknownOptions = std::move(result.UnknownOptions);
    result = std::move(collected);
  };
  if (options.ShowUsage && !options.Silent) {
    ShowUsage(*os);
    return end(nowhere, installer::kExitNothingInstalled);
  }

  installer::RunOptions run;
  run.Silent = options.Silent;
  run.CheckOnly = options.CheckOnly;
  run.UnknownOptions = options.UnknownOptions;
  std::unique_ptr<installer::InstallLog> log;
  if (options.LogPath) {
    log = OpenLog(*options.LogPath, run);
    // A silent run has nowhere else to say what happened.
    if (!log && options.Silent) return end(nowhere, installer::kExitLogUnwritable);
  }
  if (!log) log = std::make_unique<installer::InstallLog>();
  run.Log = log.get();
  log->WriteAnsi("Installer " INSTALLER_VERSION " started: " + os->ProgramPath());
  log->WriteWide(u"Command line: " + za::FromWide(::GetCommandLineW()));

  if (options.Silent) {
    // Nobody can read a usage box or be asked what an option meant: the
    // code says it, and nothing is installed.
    if (options.ShowUsage) {
      log->Write("/? with /S: the usage is not shown");
      return end(*log, installer::kExitUsage);
    }
    if (!options.UnknownOptions.empty()) {
      for (const std::u16string& option : options.UnknownOptions) {
        log->WriteWide(u"Unknown option: " + option + u"; nothing is installed");
      }
      return end(*log, installer::kExitUsage);
    }
    installer::SilentForm2 window;
    installer::TForm2 form(window.Controls(), *os, options.Arguments, installer::InstallerWorkerFactory(), {}, run);
    const std::int32_t code = installer::RunSilently(form, window);
    adopt(form);
    return end(*log, code);
  }

  InitControlClasses();
  std::unique_ptr<installer::SecurityServices> security = installer::MakeWin32SecurityServices();
  installer::Form2Window window(instance);
  const installer::Elevation elevation{security.get(),
                                       [instance] { return installer::MakeWin32PasswordDlgWindow(instance); }};
  installer::TForm2 form(window.Controls(), *os, options.Arguments, installer::InstallerWorkerFactory(), elevation,
                         run);
  window.Run(form);
  adopt(form);
  return end(*log, form.ExitCode());
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  RestrictLibrarySearch();
  bool silent = false;
  try {
    silent = installer::ParseInstallerOptions(ProgramArguments()).Silent;
    return RunInstaller(instance);
  } catch (const std::exception& e) {
    if (!silent) installer::ShowEscapedErrorBox(nullptr, e.what());
  } catch (...) {
    if (!silent) installer::ShowEscapedErrorBox(nullptr, "Unexpected error");
  }
  return silent ? installer::kExitInstallationFailed : 1;
}
