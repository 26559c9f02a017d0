#pragma once
// The installer's own command-line options and its exit codes. Options are
// taken out of the argument list wherever they stand, in any letter case,
// with "/" or "-" in front:
//   /S            silent: no window, no message box; Check and Install run
//                 on their own and the exit code tells the outcome
//                 (/SILENT, /VERYSILENT, /QUIET, /QN mean the same)
//   /LOG=FILE     append what happens to FILE (UTF-8 text)
//   /RESULT=FILE  write the outcome as a JSON document to FILE at the end
//   /CHECK        the in-use checks and the detection only; nothing installed
//   /EXITCODES=msi  end with the codes deployment tools know (0, 1602, ...)
//   /?            show the usage
// Every other argument stays where it was, for the main window's rules
// (any argument makes the run close itself; "withRightAdmin" and the
// destination folders of the elevated copy). An argument that looks like an
// option but is none is kept there too, and listed in UnknownOptions.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ZAConst.h"

namespace installer {

enum class ExitCodeScheme {
  ecOwn,  // the installer's own codes (default)
  ecMsi,  // the codes of Windows Installer that deployment tools understand
};

struct InstallerOptions {
  bool Silent = false;
  bool ShowUsage = false;
  bool CheckOnly = false;
  ExitCodeScheme ExitCodes = ExitCodeScheme::ecOwn;
  // The /LOG and /RESULT paths as given; empty text when the option had no
  // file name.
  std::optional<std::u16string> LogPath;
  std::optional<std::u16string> ResultPath;
  // Arguments that start like an option ("/" or "-") but name none this
  // program knows (also /EXITCODES with a value other than msi), as given.
  std::vector<std::u16string> UnknownOptions;
  // The arguments that are not options, in order, in the ANSI code page as
  // the installer keeps its texts.
  std::vector<std::string> Arguments;
};

// `arguments` are the program's arguments without argument 0, as the wide
// command line gives them.
InstallerOptions ParseInstallerOptions(const std::vector<std::u16string>& arguments);

// The option that hands the log on to the elevated copy: "/LOG=" + path.
std::string LogOption(std::string_view logPath);

// Exit codes. 0 (nothing installed), 255 (installed) and the archive
// engine's error codes 1 to 44 (among them 9 and 10: a file or folder could
// not be created, administrator rights are needed) keep their meaning; the
// outcomes that only an unattended run reports get codes of their own above
// the engine's.
inline constexpr std::int32_t kExitNothingInstalled = 0;
inline constexpr std::int32_t kExitWouldInstall = 0;  // /CHECK only
inline constexpr std::int32_t kExitInstalled = 255;
inline constexpr std::int32_t kExitProgramRunning = 241;
inline constexpr std::int32_t kExitLibraryLoaded = 242;
inline constexpr std::int32_t kExitTargetNotFound = 243;
inline constexpr std::int32_t kExitRegistryValueUnusable = 244;
inline constexpr std::int32_t kExitPackageDamaged = 245;
inline constexpr std::int32_t kExitLogUnwritable = 246;
inline constexpr std::int32_t kExitInstallationFailed = 247;
inline constexpr std::int32_t kExitUsage = 248;
inline constexpr std::int32_t kExitFileInUse = 249;
inline constexpr std::int32_t kExitInProgress = 250;

// The codes of Windows Installer that /EXITCODES=msi ends with.
inline constexpr std::int32_t kMsiSuccess = 0;
inline constexpr std::int32_t kMsiUserExit = 1602;
inline constexpr std::int32_t kMsiInstallFailure = 1603;
inline constexpr std::int32_t kMsiAlreadyRunning = 1618;
inline constexpr std::int32_t kMsiInvalidCommandLine = 1639;

struct ExitCodeInfo {
  std::int32_t Code;
  // What /EXITCODES=msi makes of it.
  std::int32_t Msi;
  std::string_view Meaning;
  // The row holds for a /CHECK run only (and a check never installs).
  bool CheckOnly = false;
};
// Every exit code the installer ends with, in the order the usage lists
// them; the engine's codes other than 9, 10 and 25 as one line
// (kEngineExitCodes).
inline constexpr ExitCodeInfo kExitCodes[] = {
    {kExitInstalled, kMsiSuccess, "the package was installed"},
    {kExitNothingInstalled, kMsiUserExit, "nothing was installed (the window was closed before installing)"},
    {kExitWouldInstall, kMsiSuccess, "with /CHECK: the package would install", true},
    {za::code::kCannotCreateFile, kMsiInstallFailure, "a file could not be created: administrator rights are needed"},
    {za::code::kCannotCreateFolder, kMsiInstallFailure,
     "a folder could not be created: administrator rights are needed"},
    {za::code::kWriteFailed, kMsiInstallFailure, "a file could not be written: the disk is full or failed"},
    {kExitProgramRunning, kMsiInstallFailure, "a watched program is running"},
    {kExitLibraryLoaded, kMsiInstallFailure, "a watched library is loaded"},
    {kExitTargetNotFound, kMsiInstallFailure, "a required target's folder was not found"},
    {kExitRegistryValueUnusable, kMsiInstallFailure, "a registry value that names a target's folder is not text"},
    {kExitPackageDamaged, kMsiInstallFailure,
     "the package is damaged, its signature does not match, or it cannot be read"},
    {kExitLogUnwritable, kMsiInstallFailure, "the log file cannot be opened"},
    {kExitInstallationFailed, kMsiInstallFailure,
     "the installation failed without an error code of the archive engine"},
    {kExitUsage, kMsiInvalidCommandLine,
     "the command line holds an option this installer does not know, or /? with /S"},
    {kExitFileInUse, kMsiInstallFailure, "a file is in use by another program; close it and run the package again"},
    {kExitInProgress, kMsiAlreadyRunning, "another installation of this package is in progress"},
};
// The engine's other error codes: the installation failed.
inline constexpr ExitCodeInfo kEngineExitCodes = {
    -1, kMsiInstallFailure, "any other error code of the archive engine: the installation failed"};

// What an exit code means, one short English phrase; 1 to 44 are the
// archive engine's error codes. `checkOnly`: the run was a /CHECK.
std::string ExitCodeMeaning(std::int32_t code, bool checkOnly = false);
// The code a run ends with under `scheme`, for the installer's own `code`.
std::int32_t SchemeExitCode(std::int32_t code, ExitCodeScheme scheme, bool checkOnly);

// The text of the usage box (lines joined by CR LF).
std::string UsageText(std::string_view programName);

}  // namespace installer
