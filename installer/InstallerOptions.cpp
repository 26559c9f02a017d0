// Reading the installer's options from the command line, the usage text and
// the meaning of each exit code under either scheme.

#include "InstallerOptions.h"

#include "WideStrUtils.h"
#include "WideSystem.h"
#include "ZAConst.h"

namespace installer {

namespace {

// Sorts each command-line word into a setting of InstallerOptions or an entry in its Arguments
// list, and answers questions about exit codes. Parsing goes word by word through AsOption, which
// splits off a name in upper case, so the names compared later must be written in upper case too.
// ExitCodeMeaning, SchemeExitCode and UsageText all read the kExitCodes table, so a new row there
// reaches the log phrase, the msi code and the help text together. No state is kept between calls.
constexpr std::string_view kLogPrefix = "/LOG=";
constexpr std::int32_t kLastEngineErrorCode = za::kErrorMessageCount - 1;

// The switches other installers use for a run without a person; an
// administrator's script may carry any of them.
constexpr std::u16string_view kSilentNames[] = {u"S", u"SILENT", u"VERYSILENT", u"QUIET", u"QN"};

// Changes only a to z, so the result does not depend on the locale; other characters pass through
// and simply match no option name.
std::u16string UpperAscii(std::u16string_view text) {
  std::u16string upper(text);
  for (char16_t& c : upper) {
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  }
  return upper;
}

// The option's name and value: "/LOG=x" gives LOG and x. Options start with
// "/" or "-" (also "--"); anything else is an argument.
struct OptionWord {
  std::u16string Name;  // upper case
  // Absent without "=", but present and empty for "/LOG=".
  std::optional<std::u16string> Value;
};
std::optional<OptionWord> AsOption(std::u16string_view argument) {
  // The length check makes a lone "/" or "-" an ordinary argument and guarantees that body.front()
  // below has a character to read.
  if (argument.size() < 2 || (argument[0] != u'/' && argument[0] != u'-')) return std::nullopt;
  std::u16string_view body = argument.substr(1);
  if (argument[0] == u'-' && body.front() == u'-') body.remove_prefix(1);
  OptionWord word;
  const std::size_t equals = body.find(u'=');
  // Cuts at the first "=", so "/LOG=a=b" gives LOG and "a=b". Without one, equals is npos and
  // substr takes the whole body.
  word.Name = UpperAscii(body.substr(0, equals));
  if (equals != std::u16string_view::npos) word.Value = std::u16string(body.substr(equals + 1));
  return word;
}

bool IsSilentName(std::u16string_view name) {
  for (std::u16string_view silent : kSilentNames) {
    if (name == silent) return true;
  }
  return false;
}

}  // namespace

InstallerOptions ParseInstallerOptions(const std::vector<std::u16string>& arguments) {
  InstallerOptions options;
  for (const std::u16string& argument : arguments) {
    const std::optional<OptionWord> word = AsOption(argument);
    if (!word) {
      options.Arguments.push_back(za::WideToAnsi(argument));
      continue;
    }
    const std::u16string& name = word->Name;
    // Switches count only without a value: "/S=1" matches no branch for them and ends among the
    // unknown options.
    const bool bare = !word->Value.has_value();
    if (bare && IsSilentName(name)) {
      options.Silent = true;
    } else if (bare && (name == u"?" || name == u"HELP" || name == u"H")) {
      options.ShowUsage = true;
    } else if (bare && name == u"CHECK") {
      options.CheckOnly = true;
    } else if (name == u"LOG") {
      // "/LOG" and "/LOG=" both store empty text, which stays distinct from an option never given.
      // When it is repeated, the last one wins.
      options.LogPath = word->Value.value_or(std::u16string());
    } else if (name == u"RESULT") {
      options.ResultPath = word->Value.value_or(std::u16string());
    } else if (name == u"EXITCODES" && word->Value && UpperAscii(*word->Value) == u"MSI") {
      options.ExitCodes = ExitCodeScheme::ecMsi;
    } else {
      // Not ours: it keeps the meaning of any argument, and is named.
      options.UnknownOptions.push_back(argument);
      options.Arguments.push_back(za::WideToAnsi(argument));
    }
  }
  return options;
}

std::string LogOption(std::string_view logPath) { return std::string(kLogPrefix) + std::string(logPath); }

std::string ExitCodeMeaning(std::int32_t code, bool checkOnly) {
  for (const ExitCodeInfo& info : kExitCodes) {
    // Code 0 has two rows. The comparison picks the CheckOnly row just for 0 in a check run; 241
    // in a check run still finds its ordinary row.
    if (info.Code == code && info.CheckOnly == (checkOnly && code == kExitWouldInstall)) {
      return std::string(info.Meaning);
    }
  }
  // Reached only by codes without a row, so 9, 10 and 25 have already returned their own phrases.
  if (code > 0 && code <= kLastEngineErrorCode) return "the archive engine's error code " + std::to_string(code);
  return "an unknown outcome";
}

std::int32_t SchemeExitCode(std::int32_t code, ExitCodeScheme scheme, bool checkOnly) {
  if (scheme == ExitCodeScheme::ecOwn) return code;
  for (const ExitCodeInfo& info : kExitCodes) {
    // Under msi, 255 becomes 0, while 0 becomes 1602, or 0 in a check run.
    if (info.Code == code && info.CheckOnly == (checkOnly && code == kExitWouldInstall)) return info.Msi;
  }
  // Any code without a row ends as 1603, even one outside the engine's range.
  return kEngineExitCodes.Msi;
}

std::string UsageText(std::string_view programName) {
  std::string text =
      "Usage: " + std::string(programName) + " [/S] [/LOG=FILE] [/RESULT=FILE] [/CHECK] [/EXITCODES=msi] [/?]\r\n\r\n";
  text +=
      "/S\tsilent: no window and no message box; checks, finds the targets and installs on its own "
      "(/SILENT, /VERYSILENT, /QUIET, /QN and -S mean the same)\r\n"
      "/LOG=FILE\tappends a log to FILE (UTF-8 text; missing folders are made)\r\n"
      "/RESULT=FILE\twrites the outcome to FILE as JSON at the end of the run\r\n"
      "/CHECK\tonly checks for programs in use and finds the targets; installs nothing\r\n"
      "/EXITCODES=msi\tends with the codes of Windows Installer (last column)\r\n"
      "/?\tshows this help (with /S: nothing is shown, exit code 248)\r\n\r\n"
      "Without /S the window shows the package: Check, then Install.\r\n"
      "Another option ends a silent run with code 248; in the window it is named and ignored.\r\n\r\n"
      "Exit codes (msi):\r\n";
  for (const ExitCodeInfo& info : kExitCodes) {
    text += std::to_string(info.Code) + "\t" + std::string(info.Meaning) + " (" + std::to_string(info.Msi) + ")\r\n";
  }
  text += "1-" + std::to_string(kLastEngineErrorCode) + "\t" + std::string(kEngineExitCodes.Meaning) + " (" +
          std::to_string(kEngineExitCodes.Msi) + ")\r\n";
  // Holds only while no row of kExitCodes maps to either number.
  text += "No outcome asks for a restart: 3010 and 1641 never occur.";
  return text;
}

}  // namespace installer
