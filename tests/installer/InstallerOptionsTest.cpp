// The installer's options (/S, /LOG=FILE, /?) taken out of its arguments,
// and its exit codes.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "InstallerOptions.h"
#include "WideStrUtils.h"
#include "ZAConst.h"
#include "main.h"

namespace installer {
namespace {

using Args = std::vector<std::string>;
using WideArgs = std::vector<std::u16string>;

// Converts each UTF-8 argument to UTF-16 and keeps the order, so the cases below can be written as
// narrow literals, Cyrillic and Japanese paths included, while the parser still gets wide
// arguments.
WideArgs Wide(const Args& arguments) {
  WideArgs wide;
  for (const std::string& argument : arguments) wide.push_back(za::Utf8ToUtf16(argument));
  return wide;
}

InstallerOptions Parse(const Args& arguments) { return ParseInstallerOptions(Wide(arguments)); }

// One command line and what the parser must make of it. An argument listed in unknown has to be in
// rest as well, because an unrecognised option is reported and still kept. The default for unknown
// lets rows without such options leave it out.
struct OptionsCase {
  const char* label;
  Args arguments;
  bool silent;
  bool usage;
  // Three states matter: nullopt when no log option was given, an empty string when it came
  // without a file, as with "/LOG=" or "/Log", and otherwise the path.
  std::optional<std::string> logPath;
  Args rest;
  Args unknown = {};
};

class InstallerOptionsTest : public ::testing::TestWithParam<OptionsCase> {};

// Compares every field for each row, so an option that sets its own field but also disturbs
// another one fails too. For {"/S", "/LOG=x.log"} that means silent is true, the log is x.log, and
// both rest and unknown are empty.
TEST_P(InstallerOptionsTest, TakesOptionsOutAndKeepsEveryOtherArgument) {
  const OptionsCase& c = GetParam();
  const InstallerOptions options = Parse(c.arguments);
  EXPECT_EQ(options.Silent, c.silent);
  EXPECT_EQ(options.ShowUsage, c.usage);
  // Stays nullopt unless the row names a log, so the comparison can tell a missing option from one
  // with an empty path.
  std::optional<std::u16string> log;
  if (c.logPath) log = za::Utf8ToUtf16(*c.logPath);
  EXPECT_EQ(options.LogPath, log);
  // The kept arguments are compared as narrow strings and in order, unlike the unknown options on
  // the next line, which are compared as UTF-16.
  EXPECT_EQ(options.Arguments, c.rest);
  EXPECT_EQ(options.UnknownOptions, Wide(c.unknown));
}

// The last argument turns each label into part of the test's name, so labels must be unique within
// the suite and contain only characters GoogleTest accepts in names, with no spaces or dashes.
INSTANTIATE_TEST_SUITE_P(
    Cases, InstallerOptionsTest,
    ::testing::Values(
        OptionsCase{"None", {}, false, false, std::nullopt, {}},
        OptionsCase{"SilentAnyCase", {"/s"}, true, false, std::nullopt, {}},
        // What administrators type from other installers means the same.
        OptionsCase{"SilentSpellings",
                    {"/SILENT", "/verysilent", "/Quiet", "/qn", "-S", "--silent"},
                    true,
                    false,
                    std::nullopt,
                    {}},
        OptionsCase{
            "LogKeepsThePathsCase", {"/log=C:\\Logs\\Setup Run.LOG"}, false, false, "C:\\Logs\\Setup Run.LOG", {}},
        OptionsCase{"LogUpper", {"/S", "/LOG=x.log"}, true, false, "x.log", {}},
        OptionsCase{"LogWithoutFile", {"/LOG="}, false, false, "", {}},
        OptionsCase{"LogWithoutEquals", {"/Log"}, false, false, "", {}},
        // A path outside any ANSI code page stays whole.
        OptionsCase{"LogOutsideTheCodePage", {"/LOG=C:\\Журнал\\日志.log"}, false, false, "C:\\Журнал\\日志.log", {}},
        OptionsCase{"Usage", {"/?"}, false, true, std::nullopt, {}},
        OptionsCase{"UsageWhileSilent", {"/S", "-?"}, true, true, std::nullopt, {}},
        // The elevated copy's folders stay in place around the options.
        OptionsCase{"ElevatedCopy",
                    {"withRightAdmin", "C:\\App", "*", "/LOG=C:\\l.txt"},
                    false,
                    false,
                    "C:\\l.txt",
                    {"withRightAdmin", "C:\\App", "*"}},
        // Look-alikes are named, and keep the window's any-argument rule.
        OptionsCase{"Unknown",
                    {"/SILENTLY", "S", "/LOGS=x", "/bogus", "/EXITCODES=nsis", "/S=1"},
                    false,
                    false,
                    std::nullopt,
                    {"/SILENTLY", "S", "/LOGS=x", "/bogus", "/EXITCODES=nsis", "/S=1"},
                    {"/SILENTLY", "/LOGS=x", "/bogus", "/EXITCODES=nsis", "/S=1"}},
        // A lone "-" or "/" is no option.
        OptionsCase{"LoneSigns", {"-", "/"}, false, false, std::nullopt, {"-", "/"}}),
    [](const auto& param) { return std::string(param.param.label); });

// Option names match in any case, and so does the scheme's value: "MSI" selects ecMsi. The result
// path keeps its spelling. All three options are consumed, which leaves both argument lists empty.
TEST(InstallerOptions, CheckResultAndExitCodesTakeTheirValues) {
  const InstallerOptions options = Parse({"/check", "/RESULT=C:\\r.json", "/exitcodes=MSI"});
  EXPECT_TRUE(options.CheckOnly);
  EXPECT_EQ(options.ResultPath, u"C:\\r.json");
  EXPECT_EQ(options.ExitCodes, ExitCodeScheme::ecMsi);
  EXPECT_TRUE(options.Arguments.empty());
  EXPECT_TRUE(options.UnknownOptions.empty());
  // Without /EXITCODES the installer's own scheme applies.
  EXPECT_EQ(Parse({}).ExitCodes, ExitCodeScheme::ecOwn);
}

// An empty folder is passed on as "*", which holds its place: in {"C:\App", "", "D:\Data"} the
// last folder remains the third. The log option follows the folders, and the parser takes it out
// again wherever it stands.
TEST(InstallerOptions, TheElevatedCopyGetsTheLogBehindItsFolders) {
  EXPECT_EQ(RerunArguments({"C:\\App", "", "D:\\Data"}, "C:\\Logs\\setup.log"),
            (Args{"withRightAdmin", "C:\\App", "*", "D:\\Data", "/LOG=C:\\Logs\\setup.log"}));
  // Without a log path no /LOG= argument is added at all; an empty one would read back as a log
  // option without a file.
  EXPECT_EQ(RerunArguments({"C:\\App"}), (Args{"withRightAdmin", "C:\\App"}));
  // What the copy reads back: its folders, and the same log.
  const InstallerOptions copy = Parse(RerunArguments({"C:\\App", ""}, "C:\\my logs\\s.log"));
  // Parsing does not turn "*" back into an empty folder; the marker is still there in the copy's
  // arguments.
  EXPECT_EQ(copy.Arguments, (Args{"withRightAdmin", "C:\\App", "*"}));
  EXPECT_EQ(copy.LogPath, u"C:\\my logs\\s.log");
}

// Walks the whole table, so a newly added exit code is checked without touching this test.
TEST(InstallerExitCodes, EveryOutcomeHasItsOwnCodeApartFromTheEngines) {
  // The key pairs the code with its check-only flag because one code may be listed once for each
  // mode; 0 means something different under /CHECK.
  std::set<std::pair<std::int32_t, bool>> seen;
  for (const ExitCodeInfo& info : kExitCodes) {
    EXPECT_TRUE(seen.insert({info.Code, info.CheckOnly}).second) << info.Code << " is listed twice";
    EXPECT_FALSE(info.Meaning.empty());
    // A code of our own must not be mistaken for one of the engine's error
    // codes (0 to 44), nor for success.
    if (info.Code != 0 && info.Code != 9 && info.Code != 10 && info.Code != 25 && info.Code != kExitInstalled) {
      // The highest engine code is one less than the message count, 44 here, so a code of the
      // installer's own must be at least 45.
      EXPECT_GT(info.Code, za::kErrorMessageCount - 1);
      // The bound is strict: 254 is the largest code that passes.
      EXPECT_LT(info.Code, 255) << "exit codes above 255 are cut by some callers";
    }
  }
  EXPECT_EQ(ExitCodeMeaning(kExitProgramRunning), "a watched program is running");
  EXPECT_EQ(ExitCodeMeaning(27), "the archive engine's error code 27");
  EXPECT_EQ(ExitCodeMeaning(39), "the archive engine's error code 39");
  // 44 and 45 pin the boundary: the last engine code still gets the engine's wording, and the
  // first number past it is unknown.
  EXPECT_EQ(ExitCodeMeaning(44), "the archive engine's error code 44");
  EXPECT_EQ(ExitCodeMeaning(45), "an unknown outcome");
  EXPECT_EQ(ExitCodeMeaning(1000), "an unknown outcome");
}

TEST(InstallerExitCodes, TheUsageListsEveryOptionAndCode) {
  const std::string usage = UsageText("Setup.exe");
  // Searching backwards from position 0 can only match at the very start, so this requires the
  // usage text to begin with that line.
  EXPECT_EQ(usage.rfind("Usage: Setup.exe [/S] [/LOG=FILE] [/RESULT=FILE] [/CHECK] [/EXITCODES=msi] [/?]", 0), 0u);
  for (const ExitCodeInfo& info : kExitCodes) {
    // The line break before the code and the tab after it make the whole number match, so a row
    // for 10 cannot pass for a missing row 0. The number in brackets is the code returned under
    // /EXITCODES=msi.
    EXPECT_NE(usage.find("\r\n" + std::to_string(info.Code) + "\t" + std::string(info.Meaning) + " (" +
                         std::to_string(info.Msi) + ")"),
              std::string::npos)
        << info.Code;
  }
}

// Every outcome under /EXITCODES=msi: what deployment tools count as
// success, a cancel, a retry or a failure.
struct SchemeCase {
  const char* label;
  std::int32_t own;
  // Needed because the own code alone does not decide the result: 0 maps to 1602 after an ordinary
  // run but to 0 after a check.
  bool checkOnly;
  std::int32_t msi;
};

class InstallerExitCodeSchemeTest : public ::testing::TestWithParam<SchemeCase> {};

// Each row is tried under both schemes; the installer's own scheme must hand the code back
// unchanged, whatever the check flag.
TEST_P(InstallerExitCodeSchemeTest, MapsOntoTheCodesDeploymentToolsKnow) {
  const SchemeCase& c = GetParam();
  EXPECT_EQ(SchemeExitCode(c.own, ExitCodeScheme::ecMsi, c.checkOnly), c.msi);
  EXPECT_EQ(SchemeExitCode(c.own, ExitCodeScheme::ecOwn, c.checkOnly), c.own);
}

// Rows differ in more than success and failure: a cancel gives 1602, wrong usage 1639, an
// installation already in progress 1618, and the other failures 1603. The last row stands for
// engine codes, with 41 also becoming 1603.
INSTANTIATE_TEST_SUITE_P(Rows, InstallerExitCodeSchemeTest,
                         ::testing::Values(SchemeCase{"Installed", kExitInstalled, false, 0},
                                           SchemeCase{"ClosedBeforeInstalling", 0, false, 1602},
                                           SchemeCase{"CheckWouldInstall", 0, true, 0},
                                           SchemeCase{"CheckFoundARunningProgram", kExitProgramRunning, true, 1603},
                                           SchemeCase{"FileNotCreated", 9, false, 1603},
                                           SchemeCase{"FolderNotCreated", 10, false, 1603},
                                           SchemeCase{"DiskFull", 25, false, 1603},
                                           SchemeCase{"ProgramRunning", kExitProgramRunning, false, 1603},
                                           SchemeCase{"LibraryLoaded", kExitLibraryLoaded, false, 1603},
                                           SchemeCase{"TargetNotFound", kExitTargetNotFound, false, 1603},
                                           SchemeCase{"RegistryValue", kExitRegistryValueUnusable, false, 1603},
                                           SchemeCase{"Damaged", kExitPackageDamaged, false, 1603},
                                           SchemeCase{"LogUnwritable", kExitLogUnwritable, false, 1603},
                                           SchemeCase{"FailedWithoutCode", kExitInstallationFailed, false, 1603},
                                           SchemeCase{"Usage", kExitUsage, false, 1639},
                                           SchemeCase{"FileInUse", kExitFileInUse, false, 1603},
                                           SchemeCase{"InProgress", kExitInProgress, false, 1618},
                                           SchemeCase{"EngineCode", 41, false, 1603}),
                         [](const auto& param) { return std::string(param.param.label); });

// The flag selects between the two meanings of 0. It does not hide a failure: a missing target
// found during a check is still named as such.
TEST(InstallerExitCodes, ACheckThatWouldInstallSaysSo) {
  EXPECT_EQ(ExitCodeMeaning(0, true), "with /CHECK: the package would install");
  EXPECT_EQ(ExitCodeMeaning(0, false), "nothing was installed (the window was closed before installing)");
  EXPECT_EQ(ExitCodeMeaning(kExitTargetNotFound, true), "a required target's folder was not found");
}

}  // namespace
}  // namespace installer
