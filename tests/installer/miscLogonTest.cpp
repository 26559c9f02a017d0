// The logon utilities against scripted security services: the logon test,
// the error box of a failed step, the version class, the administrator test,
// the quoting of the child's command line and the steps of RunAsUser.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "FakeSecurityServices.h"
#include "miscLogon.h"

namespace installer {
namespace {

using testing::FakeSecurityServices;
using Calls = std::vector<std::string>;

// --- the error box ---

struct SystemTextCase {
  const char* label;
  // The message as the system hands it over, usually with a closing stop and line break; expected
  // holds the whole text of the box.
  std::string systemText;
  std::string expected;
};

class SystemErrorTextTest : public ::testing::TestWithParam<SystemTextCase> {};

TEST_P(SystemErrorTextTest, PutsTheTrimmedReasonOnItsOwnLine) {
  EXPECT_EQ(SystemErrorText("Could not log user in", GetParam().systemText), GetParam().expected);
}

// Trimming works from the end and takes blanks, full stops and control characters, 0x7f included,
// until another character is met. So "File a.b is bad." loses its last stop but keeps the one in
// "a.b". A reason that is empty, or trimmed down to nothing, adds no line break either: the box
// then shows the first line alone.
INSTANTIATE_TEST_SUITE_P(Texts, SystemErrorTextTest,
                         ::testing::Values(SystemTextCase{"LineBreakAndStop", "Access is denied.\r\n",
                                                          "Could not log user in\r\nAccess is denied"},
                                           SystemTextCase{"BlanksStopsAndControls", "Bad name . .\t\x7f\r\n",
                                                          "Could not log user in\r\nBad name"},
                                           SystemTextCase{"InnerStopsStay", "File a.b is bad.",
                                                          "Could not log user in\r\nFile a.b is bad"},
                                           SystemTextCase{"NoText", "", "Could not log user in"},
                                           SystemTextCase{"OnlyTrimmed", " .\r\n", "Could not log user in"}),
                         [](const auto& testInfo) { return std::string(testInfo.param.label); });

TEST(ShowSystemErrorTest, ReadsTheLastErrorBeforeAnythingElse) {
  FakeSecurityServices security;
  // A later system call can overwrite the last error, so the code has to be picked up first. 1326
  // must come back as the logon reason in the box, already without its closing stop.
  security.CurrentError = 1326;
  ShowSystemError(security, "Could not log user in");
  // ASSERT rather than EXPECT: the next lines index element 0, which must not happen on an empty
  // list.
  ASSERT_EQ(security.MessageBoxes.size(), 1u);
  EXPECT_EQ(security.MessageBoxes[0].Caption, "ERROR");
  EXPECT_EQ(security.MessageBoxes[0].Text, "Could not log user in\r\nThe user name or password is incorrect");
  EXPECT_EQ(security.MessageBoxes[0].Icon, MessageBoxIcon::mbWarning);
}

// --- the logon test ---

TEST(CheckLogonTest, ProvesTheCredentialsAndReleasesEverything) {
  FakeSecurityServices security;
  // An empty password is a valid credential here. It must reach the logon call as "" instead of
  // being refused beforehand as missing.
  EXPECT_TRUE(CheckLogon(security, "admin", SecretText::From(""), "OFFICE"));
  ASSERT_EQ(security.Logons.size(), 1u);
  EXPECT_EQ(security.Logons[0].UserName, "admin");
  EXPECT_EQ(security.Logons[0].Domain, "OFFICE");
  EXPECT_EQ(security.Logons[0].Password, "");
  // The list is compared as a whole, so order counts as well as presence: the environment block is
  // built from the logged-on user's token, and is destroyed before that token is closed.
  EXPECT_EQ(security.SystemCalls(),
            (Calls{"LogonUserA", "CreateEnvironmentBlock", "DestroyEnvironmentBlock", "CloseHandle"}));
  EXPECT_TRUE(security.OpenHandles.empty());
  EXPECT_TRUE(security.MessageBoxes.empty());
}

// One failing step of CheckLogon. The two flags name the step that fails, and calls is the
// complete expected sequence, so a release of something never acquired would fail the case too.
struct CheckLogonFailure {
  const char* label;
  bool logonFails;
  bool environmentFails;
  std::string boxText;
  Calls calls;
};

class CheckLogonFailureTest : public ::testing::TestWithParam<CheckLogonFailure> {};

TEST_P(CheckLogonFailureTest, ShowsOneBoxAndReleasesWhatWasAcquired) {
  const CheckLogonFailure& c = GetParam();
  FakeSecurityServices security;
  // A step is scripted as success flag, then error code. The flags are negated because the case
  // says what fails; 1326 and 6 become the reasons in the box when their step is the failing one.
  security.Logon = {!c.logonFails, 1326};
  security.Environment = {!c.environmentFails, 6};
  EXPECT_FALSE(CheckLogon(security, "admin", SecretText::From("wrong"), "OFFICE"));
  ASSERT_EQ(security.MessageBoxes.size(), 1u);
  EXPECT_EQ(security.MessageBoxes[0].Caption, "ERROR");
  EXPECT_EQ(security.MessageBoxes[0].Text, c.boxText);
  EXPECT_EQ(security.SystemCalls(), c.calls);
  EXPECT_TRUE(security.OpenHandles.empty());
}

// A failed logon leaves nothing to release, so LogonUserA stands alone. A failed environment step
// leaves the token to close, but no block exists, hence CloseHandle without
// DestroyEnvironmentBlock.
INSTANTIATE_TEST_SUITE_P(
    Steps, CheckLogonFailureTest,
    ::testing::Values(
        CheckLogonFailure{
            "Logon", true, false, "Could not log user in\r\nThe user name or password is incorrect", {"LogonUserA"}},
        CheckLogonFailure{"Environment",
                          false,
                          true,
                          "Could not access user environment\r\nThe handle is invalid",
                          {"LogonUserA", "CreateEnvironmentBlock", "CloseHandle"}}),
    [](const auto& testInfo) { return std::string(testInfo.param.label); });

// The failure is reported through the empty result alone. No box appears, so a caller that needs
// the name has to test for "" itself.
TEST(GetLocalComputerNameTest, IsEmptyWhenTheNameCannotBeRead) {
  FakeSecurityServices security;
  EXPECT_EQ(GetLocalComputerName(security), "WORKSTATION");
  security.ComputerNameA = {false, 111};
  EXPECT_EQ(GetLocalComputerName(security), "");
  EXPECT_TRUE(security.MessageBoxes.empty());
}

// --- the version class ---

struct VersionCase {
  const char* label;
  // Platform, major and minor number, then the extra version text; nullopt stands for a version
  // that could not be read.
  std::optional<VersionInfo> version;
  int versionClass;
};

class VersionClassTest : public ::testing::TestWithParam<VersionCase> {};

TEST_P(VersionClassTest, MapsTheVersionRecord) {
  FakeSecurityServices security;
  security.Version = GetParam().version;
  EXPECT_EQ(GetWindowsVersionClass(security), GetParam().versionClass);
}

// Platform 1 is told apart by minor number, and 4.10 also by its text: " A " gives 2, while "A"
// without the leading blank stays 1. On platform 2, versions 3.51 and 4.0 share class 4, then 5.0,
// 5.1 and 6.0 give 5, 6 and 7. Releases in between or later, such as 5.2, 6.1 and 10.0, give -1
// and not the nearest class, just like an unreadable version or another platform.
INSTANTIATE_TEST_SUITE_P(Versions, VersionClassTest,
                         ::testing::Values(VersionCase{"Unreadable", std::nullopt, -1},
                                           VersionCase{"Windows95", VersionInfo{1, 4, 0, " C"}, 0},
                                           VersionCase{"Windows98", VersionInfo{1, 4, 10, ""}, 1},
                                           VersionCase{"Windows98SecondEdition", VersionInfo{1, 4, 10, " A "}, 2},
                                           VersionCase{"Windows98LeadingA", VersionInfo{1, 4, 10, "A"}, 1},
                                           VersionCase{"WindowsMe", VersionInfo{1, 4, 90, ""}, 3},
                                           VersionCase{"Other95Family", VersionInfo{1, 4, 3, ""}, -1},
                                           VersionCase{"NT351", VersionInfo{2, 3, 51, ""}, 4},
                                           VersionCase{"NT4", VersionInfo{2, 4, 0, "Service Pack 6"}, 4},
                                           VersionCase{"Windows2000", VersionInfo{2, 5, 0, ""}, 5},
                                           VersionCase{"WindowsXP", VersionInfo{2, 5, 1, ""}, 6},
                                           VersionCase{"Server2003", VersionInfo{2, 5, 2, ""}, -1},
                                           VersionCase{"Vista", VersionInfo{2, 6, 0, ""}, 7},
                                           VersionCase{"Windows7", VersionInfo{2, 6, 1, ""}, -1},
                                           VersionCase{"Windows10", VersionInfo{2, 10, 0, ""}, -1},
                                           VersionCase{"OtherPlatform", VersionInfo{3, 6, 0, ""}, -1}),
                         [](const auto& testInfo) { return std::string(testInfo.param.label); });

// --- the administrator test ---

struct AdminCase {
  const char* label;
  // Each inner vector is the raw bytes of one group's identifier. nullopt means the groups could
  // not be read, which differs from an empty list that was read; both must give false.
  std::optional<std::vector<std::vector<std::uint8_t>>> groups;
  bool admin;
};

class IsUserAdminTest : public ::testing::TestWithParam<AdminCase> {};

TEST_P(IsUserAdminTest, LooksForTheAdministratorsGroup) {
  FakeSecurityServices security;
  security.Groups = GetParam().groups;
  EXPECT_EQ(IsUserAdmin(security), GetParam().admin);
}

// A prefix of the Administrators identifier, and one with a third
// sub-authority, are other identifiers.
const std::vector<std::uint8_t> kTruncatedAdministrators(testing::kAdministratorsSidBytes.begin(),
                                                         testing::kAdministratorsSidBytes.end() - 4);
// Builds an identifier that begins like the Administrators one but goes on. It catches a
// comparison that stops at the shorter length, as the truncated constant does from the other side.
std::vector<std::uint8_t> LongerAdministrators() {
  std::vector<std::uint8_t> sid = testing::kAdministratorsSidBytes;
  // Byte 1 of a security identifier counts its sub-authorities, each four bytes long. The count
  // has to grow together with the four bytes appended below, or the result would be malformed
  // rather than merely different.
  sid[1] = 3;
  sid.insert(sid.end(), {1, 0, 0, 0});
  return sid;
}

// AdministratorsLast puts the match behind another group, so a search that looks at the first
// entry alone fails. LookAlikes needs the length and all bytes to agree before a group counts.
INSTANTIATE_TEST_SUITE_P(
    Tokens, IsUserAdminTest,
    ::testing::Values(
        AdminCase{"NoToken", std::nullopt, false},
        AdminCase{"NoGroups", std::vector<std::vector<std::uint8_t>>{}, false},
        AdminCase{"UsersOnly", std::vector<std::vector<std::uint8_t>>{testing::kUsersSidBytes}, false},
        AdminCase{"AdministratorsLast",
                  std::vector<std::vector<std::uint8_t>>{testing::kUsersSidBytes, testing::kAdministratorsSidBytes},
                  true},
        AdminCase{"LookAlikes",
                  std::vector<std::vector<std::uint8_t>>{kTruncatedAdministrators, LongerAdministrators()}, false}),
    [](const auto& testInfo) { return std::string(testInfo.param.label); });

// --- the command line ---

struct QuoteCase {
  const char* label;
  std::string text, quoted;
};

class QuoteIfSpacedTest : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(QuoteIfSpacedTest, QuotesOnlyUnquotedTextWithABlank) {
  EXPECT_EQ(QuoteIfSpaced(GetParam().text), GetParam().quoted);
}

// A blank is what triggers the quotes, so a bare path and an empty text pass through unchanged.
// The first character decides whether a text counts as quoted already: one that opens with a
// double quote or an apostrophe is left as it stands, which keeps a second pair from being put
// around it.
INSTANTIATE_TEST_SUITE_P(
    Texts, QuoteIfSpacedTest,
    ::testing::Values(QuoteCase{"Empty", "", ""}, QuoteCase{"Bare", "C:\\Apps\\Tool", "C:\\Apps\\Tool"},
                      QuoteCase{"Blank", "C:\\Program Files\\Tool", "\"C:\\Program Files\\Tool\""},
                      QuoteCase{"TrailingBackslashStaysInside", "C:\\Program Files\\", "\"C:\\Program Files\\\""},
                      QuoteCase{"TabIsNoBlank", "a\tb", "a\tb"}, QuoteCase{"OnlyABlank", " ", "\" \""},
                      QuoteCase{"QuotedAlready", "\"a b\"", "\"a b\""}, QuoteCase{"ApostropheFirst", "'a b", "'a b"},
                      QuoteCase{"QuoteInside", "a \"b\"", "\"a \"b\"\""}),
    [](const auto& testInfo) { return std::string(testInfo.param.label); });

// The program and each argument are quoted one by one by the QuoteIfSpaced rule, so a blank in one
// path does not put quotes around its neighbours.
TEST(BuildCommandLineTest, NamesTheProgramThenEachArgumentAfterOneBlank) {
  EXPECT_EQ(BuildCommandLine(u"C:\\Program Files\\Setup.exe",
                             {"withRightAdmin", "C:\\Tools\\", "C:\\Program Files\\App\\", "*"}),
            u"\"C:\\Program Files\\Setup.exe\" withRightAdmin C:\\Tools\\ \"C:\\Program Files\\App\\\" *");
  // With no arguments the line ends at the program; no separating blank is left behind.
  EXPECT_EQ(BuildCommandLine(u"C:\\Setup.exe", {}), u"C:\\Setup.exe");
  // ANSI argument bytes reach the wide line through the code page (e with
  // acute); the program's path is wide already, also where no ANSI code
  // page holds its folder's name.
  EXPECT_EQ(BuildCommandLine(u"C:\\Caf\u00E9.exe", {"\xE9"}), u"C:\\Caf\u00E9.exe \u00E9");
  // The folder name holds a blank between its characters, so the quoting has to work on the wide
  // path as well.
  EXPECT_EQ(BuildCommandLine(u"C:\\\u65E5\u672C \u8A9E\\Setup.exe", {"withRightAdmin"}),
            u"\"C:\\\u65E5\u672C \u8A9E\\Setup.exe\" withRightAdmin");
  // The same argument text without the program in front, and without a leading blank. RunElevated
  // needs this form because it hands over the program separately.
  EXPECT_EQ(BuildParameters({"withRightAdmin", "C:\\Program Files\\App", "*"}),
            u"withRightAdmin \"C:\\Program Files\\App\" *");
  EXPECT_EQ(BuildParameters({}), u"");
}

// --- RunAsUser ---

class RunAsUserTest : public ::testing::Test {
 protected:
  // The defaults describe the usual run: a given domain, no working directory and waiting for the
  // child. A test names just what it varies.
  std::uint32_t Run(const std::string& domain = "OFFICE", const std::string& workingDirectory = "", bool wait = true) {
    return RunAsUser(security, u"C:\\Program Files\\Setup.exe", {"withRightAdmin", "C:\\App"}, "admin",
                     SecretText::From("s3cret"), domain, workingDirectory, wait);
  }
  // The framework builds a new fixture for each test, so no scripted value or recorded call
  // carries over. As a member it can be scripted before Run and inspected afterwards.
  FakeSecurityServices security;
};

TEST_F(RunAsUserTest, StartsTheProgramUnderTheCredentialsAndReturnsItsExitCode) {
  security.ChildExitCode = 10;
  EXPECT_EQ(Run(), 10u);
  ASSERT_EQ(security.Logons.size(), 1u);
  EXPECT_EQ(security.Logons[0].Domain, "OFFICE");
  ASSERT_EQ(security.ProcessStarts.size(), 1u);
  const auto& start = security.ProcessStarts[0];
  // The narrow user name, domain and password must arrive as wide text here, although the logon
  // before it took them as narrow strings.
  EXPECT_EQ(start.UserName, u"admin");
  EXPECT_EQ(start.Domain, u"OFFICE");
  EXPECT_EQ(start.Password, u"s3cret");
  EXPECT_EQ(start.CommandLine, u"\"C:\\Program Files\\Setup.exe\" withRightAdmin C:\\App");
  // Run passed an empty directory, so RunAsUser had to supply one. It is not the program's own
  // folder, which would be C:\Program Files.
  EXPECT_EQ(start.WorkingDirectory, u"C:\\Downloads");
  // The exit code is read while the process handle is still open. The first two CloseHandle calls
  // belong to the started child, its process and its thread; the last one closes the logon token,
  // after the environment block is gone.
  EXPECT_EQ(security.SystemCalls(),
            (Calls{"LogonUserA", "CreateEnvironmentBlock", "CreateProcessWithLogon", "WaitForProcess",
                   "GetExitCodeProcess", "CloseHandle", "CloseHandle", "DestroyEnvironmentBlock", "CloseHandle"}));
  EXPECT_TRUE(security.OpenHandles.empty());
  EXPECT_TRUE(security.MessageBoxes.empty());
}

// The empty domain is replaced for the process start alone; the logon still receives "". "PC-17"
// differs from the "WORKSTATION" that GetLocalComputerName reads, so taking the narrow name
// instead would show. 255 is the exit code the fake's child returns when a test sets none.
TEST_F(RunAsUserTest, EmptyDomainLogsOnAsGivenAndStartsTheProcessOnThisComputer) {
  security.WideComputerName = u"PC-17";
  EXPECT_EQ(Run(""), 255u);
  EXPECT_EQ(security.Logons.at(0).Domain, "");
  EXPECT_EQ(security.ProcessStarts.at(0).Domain, u"PC-17");
}

TEST_F(RunAsUserTest, GivenWorkingDirectoryIsUsed) {
  Run("OFFICE", "D:\\Work");
  EXPECT_EQ(security.ProcessStarts.at(0).WorkingDirectory, u"D:\\Work");
}

TEST_F(RunAsUserTest, WithoutWaitingReturnsZeroOnceStarted) {
  // Zero is also what a failed step returns, so the result alone proves nothing. The recorded
  // process start is what shows that the child was launched.
  EXPECT_EQ(Run("OFFICE", "", false), 0u);
  EXPECT_EQ(security.ProcessStarts.size(), 1u);
  EXPECT_EQ(std::count(security.Calls.begin(), security.Calls.end(), "WaitForProcess"), 0);
  // Not waiting does not mean keeping the handles: closing them leaves the child running, and
  // holding them would leak.
  EXPECT_TRUE(security.OpenHandles.empty());
}

struct RunAsUserFailure {
  const char* label;
  // Pointer to the member of the fake that scripts one step. It lets a single test body break a
  // different step in each case.
  FakeSecurityServices::Step FakeSecurityServices::*step;
  // Empty in the ComputerName case alone: with a domain given, the computer name is not looked up
  // and that step could not fail.
  std::string domain;
  std::string boxText;
  // The call that fails, and so the last one allowed before the releases begin.
  std::string lastCall;
};

class RunAsUserFailureTest : public ::testing::TestWithParam<RunAsUserFailure> {};

TEST_P(RunAsUserFailureTest, EndsAtOnceWithZeroAndReleasesWhatWasAcquired) {
  const RunAsUserFailure& c = GetParam();
  FakeSecurityServices security;
  // The same code 5 for each step, so the boxes differ in their first line while the reason stays
  // "Access is denied".
  security.*c.step = {false, 5};
  EXPECT_EQ(RunAsUser(security, u"C:\\Setup.exe", {"withRightAdmin"}, "admin", SecretText::From("s3cret"), c.domain, "",
                      true),
            0u);
  ASSERT_EQ(security.MessageBoxes.size(), 1u);
  EXPECT_EQ(security.MessageBoxes[0].Caption, "ERROR");
  EXPECT_EQ(security.MessageBoxes[0].Text, c.boxText + "\r\nAccess is denied");
  // Nothing after the failed step runs except releasing.
  const Calls calls = security.SystemCalls();
  const auto failed = std::find(calls.begin(), calls.end(), c.lastCall);
  // Must stop the test here: if the call was never made, failed + 1 below would step past the end
  // of the list.
  ASSERT_NE(failed, calls.end());
  for (auto later = failed + 1; later != calls.end(); ++later) {
    EXPECT_TRUE(*later == "CloseHandle" || *later == "DestroyEnvironmentBlock") << *later;
  }
  EXPECT_TRUE(security.OpenHandles.empty());
}

// In execution order, so each case has more to release than a failed logon, which has nothing. In
// the ExitCode case the child has already run and been waited for, yet the result is still 0 and
// the box is the sign of failure.
INSTANTIATE_TEST_SUITE_P(
    Steps, RunAsUserFailureTest,
    ::testing::Values(RunAsUserFailure{"Logon", &FakeSecurityServices::Logon, "OFFICE", "Could not log user in",
                                       "LogonUserA"},
                      RunAsUserFailure{"Environment", &FakeSecurityServices::Environment, "OFFICE",
                                       "Could not access user environment", "CreateEnvironmentBlock"},
                      RunAsUserFailure{"ComputerName", &FakeSecurityServices::ComputerNameW, "",
                                       "Could not get computer name", "GetComputerNameW"},
                      RunAsUserFailure{"ProcessStart", &FakeSecurityServices::ProcessStart, "OFFICE",
                                       "Could not create process", "CreateProcessWithLogon"},
                      RunAsUserFailure{"ExitCode", &FakeSecurityServices::ExitCodeRead, "OFFICE",
                                       "Could not get process exit code", "GetExitCodeProcess"}),
    [](const auto& testInfo) { return std::string(testInfo.param.label); });

// --- RunElevated ---

struct ElevatedCase {
  const char* label;
  // An empty initializer leaves a step at its default, which is success; a failing one gives false
  // and the error code.
  FakeSecurityServices::Step start, exitCodeRead;
  ElevatedRun::Outcome outcome;
  std::uint32_t exitCode;
  Calls calls;
  const char* box;  // "" for none
};

class RunElevatedTest : public ::testing::TestWithParam<ElevatedCase> {};

TEST_P(RunElevatedTest, StartsThroughThePromptWaitsAndReleasesTheProcess) {
  const ElevatedCase& c = GetParam();
  FakeSecurityServices security;
  security.RunAsStart = c.start;
  security.ExitCodeRead = c.exitCodeRead;
  // Non-zero on purpose: it tells a code that was really read from the 0 expected where no process
  // was started.
  security.ChildExitCode = 255;
  // Gives the fake a text for error 2, stop and line break included, so NotStarted also checks
  // that the reason is trimmed.
  security.ErrorTexts[2] = "The system cannot find the file specified.\r\n";
  const ElevatedRun run =
      RunElevated(security, u"C:\\My Setup\\Setup.exe", {"withRightAdmin", "C:\\Program Files\\App"});
  EXPECT_EQ(run.Result, c.outcome);
  EXPECT_EQ(run.ExitCode, c.exitCode);
  ASSERT_EQ(security.RunAsStarts.size(), 1u);
  // The program stays unquoted despite its blank because it travels in a field of its own. In the
  // parameters, blanks separate arguments, so there the path needs its quotes.
  EXPECT_EQ(security.RunAsStarts[0].Program, u"C:\\My Setup\\Setup.exe");
  EXPECT_EQ(security.RunAsStarts[0].Parameters, u"withRightAdmin \"C:\\Program Files\\App\"");
  EXPECT_EQ(security.SystemCalls(), c.calls);
  if (*c.box == '\0') {
    EXPECT_TRUE(security.MessageBoxes.empty());
  } else {
    ASSERT_EQ(security.MessageBoxes.size(), 1u);
    EXPECT_EQ(security.MessageBoxes[0].Caption, "ERROR");
    EXPECT_EQ(security.MessageBoxes[0].Text, c.box);
  }
  EXPECT_TRUE(security.OpenHandles.empty());
}

// Declining the prompt is the user's choice, so it gets its own outcome and no box, while another
// start error is shown. Neither case has a process to wait for or a handle to close, so the start
// is the only call.
INSTANTIATE_TEST_SUITE_P(
    Cases, RunElevatedTest,
    ::testing::Values(
        ElevatedCase{"Finished",
                     {},
                     {},
                     ElevatedRun::Outcome::erFinished,
                     255,
                     {"ShellExecuteRunAs", "WaitForProcess", "GetExitCodeProcess", "CloseHandle"},
                     ""},
        ElevatedCase{
            "Declined", {false, kErrorCancelled}, {}, ElevatedRun::Outcome::erDeclined, 0, {"ShellExecuteRunAs"}, ""},
        ElevatedCase{"NotStarted",
                     {false, 2},
                     {},
                     ElevatedRun::Outcome::erNotStarted,
                     0,
                     {"ShellExecuteRunAs"},
                     "Could not create process\r\nThe system cannot find the file specified"},
        // An exit code that cannot be read is never taken for success.
        ElevatedCase{"ExitCodeUnreadable",
                     {},
                     {false, 6},
                     ElevatedRun::Outcome::erFinished,
                     0,
                     {"ShellExecuteRunAs", "WaitForProcess", "GetExitCodeProcess", "CloseHandle"},
                     "Could not get process exit code\r\nThe handle is invalid"}),
    [](const auto& testInfo) { return std::string(testInfo.param.label); });

}  // namespace
}  // namespace installer
