// The installer's options (/S, /LOG=FILE, /?) taken out of its arguments,
// and its exit codes.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "InstallerOptions.h"
#include "ZAConst.h"
#include "main.h"

namespace installer {
namespace {

using Args = std::vector<std::string>;

struct OptionsCase {
  const char* label;
  Args arguments;
  bool silent;
  bool usage;
  std::optional<std::string> logPath;
  Args rest;
};

class InstallerOptionsTest : public ::testing::TestWithParam<OptionsCase> {};

TEST_P(InstallerOptionsTest, TakesOptionsOutAndKeepsEveryOtherArgument) {
  const OptionsCase& c = GetParam();
  const InstallerOptions options = ParseInstallerOptions(c.arguments);
  EXPECT_EQ(options.Silent, c.silent);
  EXPECT_EQ(options.ShowUsage, c.usage);
  EXPECT_EQ(options.LogPath, c.logPath);
  EXPECT_EQ(options.Arguments, c.rest);
}

INSTANTIATE_TEST_SUITE_P(Cases, InstallerOptionsTest,
                         ::testing::Values(OptionsCase{"None", {}, false, false, std::nullopt, {}},
                                           OptionsCase{"SilentAnyCase", {"/s"}, true, false, std::nullopt, {}},
                                           OptionsCase{"LogKeepsThePathsCase",
                                                       {"/log=C:\\Logs\\Setup Run.LOG"},
                                                       false,
                                                       false,
                                                       "C:\\Logs\\Setup Run.LOG",
                                                       {}},
                                           OptionsCase{"LogUpper", {"/S", "/LOG=x.log"}, true, false, "x.log", {}},
                                           OptionsCase{"LogWithoutFile", {"/LOG="}, false, false, "", {}},
                                           OptionsCase{"LogWithoutEquals", {"/Log"}, false, false, "", {}},
                                           OptionsCase{"Usage", {"/?"}, false, true, std::nullopt, {}},
                                           // The elevated copy's folders stay in place around the options.
                                           OptionsCase{"ElevatedCopy",
                                                       {"withRightAdmin", "C:\\App", "*", "/LOG=C:\\l.txt"},
                                                       false,
                                                       false,
                                                       "C:\\l.txt",
                                                       {"withRightAdmin", "C:\\App", "*"}},
                                           // Not options: they keep the window's any-argument rule.
                                           OptionsCase{"LookAlikes",
                                                       {"/SILENT", "-S", "S", "/LOGS=x"},
                                                       false,
                                                       false,
                                                       std::nullopt,
                                                       {"/SILENT", "-S", "S", "/LOGS=x"}}),
                         [](const auto& param) { return std::string(param.param.label); });

TEST(InstallerOptions, TheElevatedCopyGetsTheLogBehindItsFolders) {
  EXPECT_EQ(RerunArguments({"C:\\App", "", "D:\\Data"}, "C:\\Logs\\setup.log"),
            (Args{"withRightAdmin", "C:\\App", "*", "D:\\Data", "/LOG=C:\\Logs\\setup.log"}));
  EXPECT_EQ(RerunArguments({"C:\\App"}), (Args{"withRightAdmin", "C:\\App"}));
  // What the copy reads back: its folders, and the same log.
  const InstallerOptions copy = ParseInstallerOptions(RerunArguments({"C:\\App", ""}, "C:\\my logs\\s.log"));
  EXPECT_EQ(copy.Arguments, (Args{"withRightAdmin", "C:\\App", "*"}));
  EXPECT_EQ(copy.LogPath, "C:\\my logs\\s.log");
}

TEST(InstallerExitCodes, EveryOutcomeHasItsOwnCodeApartFromTheEngines) {
  std::set<std::int32_t> seen;
  for (const ExitCodeInfo& info : kExitCodes) {
    EXPECT_TRUE(seen.insert(info.Code).second) << info.Code << " is listed twice";
    EXPECT_FALSE(info.Meaning.empty());
    // A code of our own must not be mistaken for one of the engine's error
    // codes (0 to 43), nor for success.
    if (info.Code != 0 && info.Code != 9 && info.Code != 10 && info.Code != 25 && info.Code != kExitInstalled) {
      EXPECT_GT(info.Code, za::kErrorMessageCount - 1);
      EXPECT_LT(info.Code, 255) << "exit codes above 255 are cut by some callers";
    }
  }
  EXPECT_EQ(ExitCodeMeaning(kExitProgramRunning), "a watched program is running");
  EXPECT_EQ(ExitCodeMeaning(27), "the archive engine's error code 27");
  EXPECT_EQ(ExitCodeMeaning(39), "the archive engine's error code 39");
  EXPECT_EQ(ExitCodeMeaning(43), "the archive engine's error code 43");
  EXPECT_EQ(ExitCodeMeaning(44), "an unknown outcome");
  EXPECT_EQ(ExitCodeMeaning(1000), "an unknown outcome");
}

TEST(InstallerExitCodes, TheUsageListsEveryOptionAndCode) {
  const std::string usage = UsageText("Setup.exe");
  EXPECT_EQ(usage.rfind("Usage: Setup.exe [/S] [/LOG=FILE] [/?]", 0), 0u);
  for (const ExitCodeInfo& info : kExitCodes) {
    EXPECT_NE(usage.find("\r\n" + std::to_string(info.Code) + "\t" + std::string(info.Meaning)), std::string::npos)
        << info.Code;
  }
}

}  // namespace
}  // namespace installer
