// Reading /S, /LOG=FILE and /? from the command line, the usage text and
// the meaning of each exit code.

#include "InstallerOptions.h"

#include "ZAConst.h"
#include "misc.h"

namespace installer {

namespace {

constexpr std::string_view kLogPrefix = "/LOG=";
constexpr std::int32_t kLastEngineErrorCode = za::kErrorMessageCount - 1;

}  // namespace

InstallerOptions ParseInstallerOptions(const std::vector<std::string>& arguments) {
  InstallerOptions options;
  for (const std::string& argument : arguments) {
    const std::string upper = UpperCaseAscii(argument);
    if (upper == "/S") {
      options.Silent = true;
    } else if (upper == "/?") {
      options.ShowUsage = true;
    } else if (upper == "/LOG") {
      options.LogPath = std::string();
    } else if (upper.starts_with(kLogPrefix)) {
      options.LogPath = argument.substr(kLogPrefix.size());
    } else {
      options.Arguments.push_back(argument);
    }
  }
  return options;
}

std::string LogOption(std::string_view logPath) { return std::string(kLogPrefix) + std::string(logPath); }

std::string ExitCodeMeaning(std::int32_t code) {
  for (const ExitCodeInfo& info : kExitCodes) {
    if (info.Code == code) return std::string(info.Meaning);
  }
  if (code > 0 && code <= kLastEngineErrorCode) return "the archive engine's error code " + std::to_string(code);
  return "an unknown outcome";
}

std::string UsageText(std::string_view programName) {
  std::string text = "Usage: " + std::string(programName) + " [/S] [/LOG=FILE] [/?]\r\n\r\n";
  text +=
      "/S\tsilent: no window and no message box; checks, finds the targets and installs on its own\r\n"
      "/LOG=FILE\tappends a log to FILE (UTF-8 text)\r\n"
      "/?\tshows this help\r\n\r\n"
      "Without /S the window shows the package: Check, then Install.\r\n\r\nExit codes:\r\n";
  for (const ExitCodeInfo& info : kExitCodes) {
    text += std::to_string(info.Code) + "\t" + std::string(info.Meaning) + "\r\n";
  }
  text += "1-" + std::to_string(kLastEngineErrorCode) +
          "\tany other error code of the archive engine: the installation failed";
  return text;
}

}  // namespace installer
