#pragma once
// The installer's own command-line options and its exit codes. Options are
// taken out of the argument list wherever they stand, in any letter case:
//   /S          silent: no window, no message box; Check and Install run on
//               their own and the exit code tells the outcome
//   /LOG=FILE   append what happens to FILE (UTF-8 text)
//   /?          show the usage
// Every other argument stays where it was, for the main window's rules
// (any argument makes the run close itself; "withRightAdmin" and the
// destination folders of the elevated copy).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace installer {

struct InstallerOptions {
  bool Silent = false;
  bool ShowUsage = false;
  // The /LOG path as given (ANSI); empty text when /LOG had no file name.
  std::optional<std::string> LogPath;
  // The arguments that are not options, in order.
  std::vector<std::string> Arguments;
};

// `arguments` are the program's arguments without argument 0.
InstallerOptions ParseInstallerOptions(const std::vector<std::string>& arguments);

// The option that hands the log on to the elevated copy: "/LOG=" + path.
std::string LogOption(std::string_view logPath);

// Exit codes. 0 (nothing installed), 255 (installed) and the archive
// engine's error codes 1 to 43 (among them 9 and 10: a file or folder could
// not be created, administrator rights are needed) keep their meaning; the
// outcomes that only an unattended run reports get codes of their own above
// the engine's.
inline constexpr std::int32_t kExitNothingInstalled = 0;
inline constexpr std::int32_t kExitInstalled = 255;
inline constexpr std::int32_t kExitProgramRunning = 241;
inline constexpr std::int32_t kExitLibraryLoaded = 242;
inline constexpr std::int32_t kExitTargetNotFound = 243;
inline constexpr std::int32_t kExitRegistryValueUnusable = 244;
inline constexpr std::int32_t kExitPackageDamaged = 245;
inline constexpr std::int32_t kExitLogUnwritable = 246;
inline constexpr std::int32_t kExitInstallationFailed = 247;
inline constexpr std::int32_t kExitFileInUse = 249;

struct ExitCodeInfo {
  std::int32_t Code;
  std::string_view Meaning;
};
// Every exit code the installer ends with, in the order the usage lists
// them; the engine's codes other than 9, 10 and 25 as one line.
inline constexpr ExitCodeInfo kExitCodes[] = {
    {kExitNothingInstalled, "nothing was installed (the window was closed before installing)"},
    {kExitInstalled, "the package was installed"},
    {9, "a file could not be created: administrator rights are needed"},
    {10, "a folder could not be created: administrator rights are needed"},
    {25, "a file could not be written: the disk is full or failed"},
    {kExitProgramRunning, "a watched program is running"},
    {kExitLibraryLoaded, "a watched library is loaded"},
    {kExitTargetNotFound, "a required target's folder was not found"},
    {kExitRegistryValueUnusable, "a registry value that names a target's folder is not text"},
    {kExitPackageDamaged, "the package is damaged or cannot be read"},
    {kExitLogUnwritable, "the log file cannot be opened"},
    {kExitInstallationFailed, "the installation failed without an error code of the archive engine"},
    {kExitFileInUse, "a file is in use by another program; close it and run the package again"},
};
// What an exit code means, one short English phrase; 1 to 43 are the
// archive engine's error codes.
std::string ExitCodeMeaning(std::int32_t code);

// The text of the usage box (lines joined by CR LF).
std::string UsageText(std::string_view programName);

}  // namespace installer
