// The finish policy of the main window: each way an installation can end,
// the re-run with administrator rights and its results, as plans.

#include "mainFinish.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "InstallerOptions.h"
#include "main.h"

namespace installer {

// A failing case shows the whole plan.
static void PrintTo(const FinishPlan& plan, std::ostream* out) {
  *out << "{exit code " << (plan.ExitCode ? std::to_string(*plan.ExitCode) : std::string("kept"))
       << (plan.ClearMemo ? ", memo cleared" : "") << (plan.FinishUnattended ? ", finish unattended" : "")
       << ", lines [";
  // The quotes keep the boundaries between lines visible; a plan without lines prints as [].
  for (std::string_view line : plan.Lines) *out << '"' << line << "\" ";
  *out << "], Exit " << static_cast<int>(plan.Exit) << (plan.UacAdvice ? ", advice" : "")
       << (plan.Elevate ? ", elevate" : "") << ", re-run " << static_cast<int>(plan.Rerun) << '}';
}

namespace {

// These aliases tie the expectations to the shared message constants, so the cases check which
// message is chosen, not its wording. Lines that contain a path are spelled out in the cases
// instead.
constexpr std::string_view kDone = messages::kInstallationDone;
constexpr std::string_view kFailed = messages::kInstallationFailed;
constexpr std::string_view kNeeds = messages::kNeedsAdministrator;
constexpr std::string_view kAborted = messages::kUpgradeAborted;
// Expected directly after the line that names the file in use.
constexpr std::string_view kCloseHolder = messages::kCloseHolderAndRetry;

// The systems the re-run tells apart.
constexpr ElevationFacts kXp{.UacEnabled = false, .VistaClass = false, .UserIsAdmin = true};
// UacEnabled alone selects the consent prompt: VistaClass is false here, yet the re-run is
// rlThroughConsent. VistaClass matters again when the prompt is unavailable: this system then gets
// kFailed, kVistaWithPrompt the advice.
constexpr ElevationFacts kXpWithPrompt{.UacEnabled = true, .VistaClass = false, .UserIsAdmin = true};
// The one combination of these five without a re-run: its plan is kAborted with the advice.
constexpr ElevationFacts kVistaAdmin{.UacEnabled = false, .VistaClass = true, .UserIsAdmin = true};
// Differs from kVistaAdmin in UserIsAdmin alone, which turns the advice into a re-run with
// credentials.
constexpr ElevationFacts kVistaUser{.UacEnabled = false, .VistaClass = true, .UserIsAdmin = false};
// UacEnabled outranks the other two facts: they are set as in kVistaAdmin, but the plan is a
// re-run through the prompt.
constexpr ElevationFacts kVistaWithPrompt{.UacEnabled = true, .VistaClass = true, .UserIsAdmin = true};

// Fields not given here, such as FileInUse and RolledBack, keep their defaults. Code 9 from this
// helper therefore comes without the in-use flag, which is the case that elevates.
FinishPlan Finished(InstallEnd end, std::int32_t errorCode, bool unattended, bool canElevate) {
  return DecideFinish({.End = end, .ErrorCode = errorCode, .Unattended = unattended, .CanElevate = canElevate});
}

// Error 9 because another program holds the file open.
FinishPlan FinishedInUse(bool unattended, std::vector<std::string> holders) {
  // With code 9 and CanElevate true, Finished gets a plan that elevates; FileInUse has to override
  // that. RolledBack keeps its default, so no line about unchanged software is expected.
  return DecideFinish({.End = InstallEnd::ieFailed,
                       .ErrorCode = 9,
                       .Unattended = unattended,
                       .CanElevate = true,
                       .FileInUse = true,
                       .InUseFile = "C:\\App\\app.dll",
                       .Holders = std::move(holders)});
}

// Error 4 after which everything was undone, or all but some files.
FinishPlan FinishedRolledBack(bool fileInUse, std::vector<std::pair<std::string, std::string>> notRestored) {
  // Each pair in notRestored holds the file's path first and its old copy's path second; an empty
  // list means everything was put back. InUseFile is filled in even when fileInUse is false, so
  // the code 4 cases also show that the path alone brings no in-use line.
  return DecideFinish({.End = InstallEnd::ieFailed,
                       .ErrorCode = fileInUse ? 9 : 4,
                       .Unattended = false,
                       .CanElevate = true,
                       .FileInUse = fileInUse,
                       .InUseFile = "C:\\App\\app.dll",
                       .RolledBack = true,
                       .NotRestored = std::move(notRestored)});
}

// The expected plan: FinishPlan's defaults with the changes named.
class Plan {
 public:
  // Leaving this call out expects the exit code to be kept, as in the ieNotStarted cases.
  Plan& Code(std::int32_t exitCode) {
    m_plan.ExitCode = exitCode;
    return *this;
  }
  // Expected by every case of the End suite and by none in the other two, whose lines join what
  // the memo already shows.
  Plan& Clear() {
    m_plan.ClearMemo = true;
    return *this;
  }
  Plan& Unattended() {
    m_plan.FinishUnattended = true;
    return *this;
  }
  // Appends, so the order of the calls is the order of the expected lines.
  Plan& Says(std::string_view line) {
    m_plan.Lines.emplace_back(line);
    return *this;
  }
  // In these cases epHidden is paired with Elevate or Rerun, and epDesigned with the advice to an
  // administrator on Vista.
  Plan& Exit(ExitPlace place) {
    m_plan.Exit = place;
    return *this;
  }
  Plan& Advice() {
    m_plan.UacAdvice = true;
    return *this;
  }
  // Belongs to plans from DecideFinish; how to re-run is a separate choice, made by
  // DecideElevation. It takes code 9 or 10, CanElevate, an attended run and no file in use: code
  // 10 with CanElevate but unattended expects no elevation.
  Plan& Elevate() {
    m_plan.Elevate = true;
    return *this;
  }
  Plan& Rerun(Relaunch how) {
    m_plan.Rerun = how;
    return *this;
  }
  // Implicit, so that a chain of calls can stand directly as the expected member of a FinishCase;
  // an explicit operator would not compile there. It returns a copy, which outlives the temporary
  // Plan.
  operator FinishPlan() const { return m_plan; }

 private:
  FinishPlan m_plan;
};

// Both plans are computed while googletest registers the suites, before a test body runs. To step
// through a decision, break in the Decide function, not in the test.
struct FinishCase {
  // Becomes the last part of the test's name, so it must be unique within its suite and made of
  // letters, digits and underscores. "Succeeded" can occur in two suites because their prefixes
  // differ.
  const char* label;
  FinishPlan plan;
  // Holds the defaults for whatever the case does not name, so a decision that sets an extra field
  // fails too.
  FinishPlan expected;
};

class FinishPolicyTest : public ::testing::TestWithParam<FinishCase> {};

// One body serves all three suites, since each case already carries the result of its own Decide
// function.
TEST_P(FinishPolicyTest, GivesThePlan) {
  const FinishCase& c = GetParam();
  EXPECT_EQ(c.plan, c.expected) << c.label;
}

using enum InstallEnd;
using enum ExitPlace;
using enum Relaunch;
using enum RelaunchResult;

// ieFailed passes the engine's code on, 25 as 25, but 0 becomes kExitInstallationFailed, and a
// file in use gives kExitFileInUse. The in-use lines replace kFailed, and what the rollback
// achieved comes last. Unattended failures have no lines, while ieNotStarted still says kFailed.
INSTANTIATE_TEST_SUITE_P(
    End, FinishPolicyTest,
    ::testing::Values(
        FinishCase{"Succeeded", Finished(ieSucceeded, 0, false, true),
                   Plan().Code(kExitCodeSucceeded).Clear().Says(kDone)},
        FinishCase{"SucceededUnattended", Finished(ieSucceeded, 0, true, true),
                   Plan().Code(kExitCodeSucceeded).Clear().Unattended().Says(kDone)},
        FinishCase{"NotStartedKeepsTheExitCode", Finished(ieNotStarted, 0, false, true), Plan().Clear().Says(kFailed)},
        FinishCase{"NotStartedUnattended", Finished(ieNotStarted, 0, true, false),
                   Plan().Clear().Unattended().Says(kFailed)},
        FinishCase{"FailedGivesTheEngineCode", Finished(ieFailed, 25, false, true),
                   Plan().Code(25).Clear().Says(kFailed)},
        FinishCase{"FailedWithoutCodeIsNotNothingInstalled", Finished(ieFailed, 0, false, true),
                   Plan().Code(kExitInstallationFailed).Clear().Says(kFailed)},
        FinishCase{"FailedUnattendedSaysNothing", Finished(ieFailed, 10, true, true),
                   Plan().Code(10).Clear().Unattended()},
        FinishCase{"FileNotCreatedElevates", Finished(ieFailed, 9, false, true),
                   Plan().Code(9).Clear().Exit(epHidden).Elevate()},
        FinishCase{"FolderNotCreatedElevates", Finished(ieFailed, 10, false, true),
                   Plan().Code(10).Clear().Exit(epHidden).Elevate()},
        FinishCase{"NoElevationWithoutItsServices", Finished(ieFailed, 9, false, false),
                   Plan().Code(9).Clear().Says(kFailed)},
        FinishCase{"OtherCodesNeverElevate", Finished(ieFailed, 4, false, true), Plan().Code(4).Clear().Says(kFailed)},
        // No rights help against a program that holds the file: the memo
        // names the file and whoever holds it, and nothing is re-run.
        FinishCase{"FileInUseNamesItsHolders", FinishedInUse(false, {"DemoApp.exe", "Helper.exe"}),
                   Plan()
                       .Code(kExitFileInUse)
                       .Clear()
                       .Says("The file \"C:\\App\\app.dll\" is in use by another program (DemoApp.exe, Helper.exe).")
                       .Says(kCloseHolder)},
        FinishCase{"FileInUseWithoutKnownHolders", FinishedInUse(false, {}),
                   Plan()
                       .Code(kExitFileInUse)
                       .Clear()
                       .Says("The file \"C:\\App\\app.dll\" is in use by another program.")
                       .Says(kCloseHolder)},
        FinishCase{"FileInUseUnattended", FinishedInUse(true, {"DemoApp.exe"}),
                   Plan().Code(kExitFileInUse).Clear().Unattended()},
        // A failed installation was undone: the memo says the software is
        // as it was, or names each file that could not be put back.
        FinishCase{"RolledBackSaysNothingChanged", FinishedRolledBack(false, {}),
                   Plan().Code(4).Clear().Says(kFailed).Says(messages::kSoftwareUnchanged)},
        FinishCase{"RolledBackAfterAFileInUse", FinishedRolledBack(true, {}),
                   Plan()
                       .Code(kExitFileInUse)
                       .Clear()
                       .Says("The file \"C:\\App\\app.dll\" is in use by another program.")
                       .Says(kCloseHolder)
                       .Says(messages::kSoftwareUnchanged)},
        FinishCase{"RolledBackNamesWhatCouldNotBePutBack",
                   FinishedRolledBack(false, {{"C:\\App\\a.dll", "C:\\App\\~za00000001.old"}}),
                   Plan().Code(4).Clear().Says(kFailed).Says(
                       "The file \"C:\\App\\a.dll\" could not be put back; its old copy is "
                       "\"C:\\App\\~za00000001.old\".")}),
    [](const auto& testInfo) { return std::string(testInfo.param.label); });

// The facts are weighed in order: UacEnabled gives the consent prompt; otherwise an administrator
// on Vista gets the advice; the rest give credentials. No case sets an exit code, so the one from
// the failed installation stands.
INSTANTIATE_TEST_SUITE_P(Elevation, FinishPolicyTest,
                         ::testing::Values(FinishCase{"AdministratorOnVistaGetsTheAdvice", DecideElevation(kVistaAdmin),
                                                      Plan().Says(kAborted).Exit(epDesigned).Advice()},
                                           FinishCase{"UserOnVistaGivesCredentials", DecideElevation(kVistaUser),
                                                      Plan().Says(kNeeds).Exit(epHidden).Rerun(rlWithCredentials)},
                                           FinishCase{"AdministratorWithoutVistaGivesCredentials", DecideElevation(kXp),
                                                      Plan().Says(kNeeds).Exit(epHidden).Rerun(rlWithCredentials)},
                                           FinishCase{"PromptOnVista", DecideElevation(kVistaWithPrompt),
                                                      Plan().Says(kNeeds).Exit(epHidden).Rerun(rlThroughConsent)},
                                           FinishCase{"PromptWithoutVista", DecideElevation(kXpWithPrompt),
                                                      Plan().Says(kNeeds).Exit(epHidden).Rerun(rlThroughConsent)}),
                         [](const auto& testInfo) { return std::string(testInfo.param.label); });

// A failed re-run gives the advice only where credentials were used on Vista; a missing prompt
// gives it on Vista too. There the advice stands alone, without a line. Other failures say
// kFailed, and cancelling says kAborted on either system. kVistaAdmin has no case, as no re-run is
// planned for it.
INSTANTIATE_TEST_SUITE_P(
    Relaunched, FinishPolicyTest,
    ::testing::Values(
        FinishCase{"Succeeded", DecideAfterRelaunch(kVistaUser, rrSucceeded), Plan().Says(kDone)},
        FinishCase{"SucceededThroughThePrompt", DecideAfterRelaunch(kVistaWithPrompt, rrSucceeded), Plan().Says(kDone)},
        FinishCase{"Cancelled", DecideAfterRelaunch(kXp, rrCancelled), Plan().Says(kAborted)},
        FinishCase{"DeclinedOnVista", DecideAfterRelaunch(kVistaWithPrompt, rrCancelled), Plan().Says(kAborted)},
        FinishCase{"Failed", DecideAfterRelaunch(kXp, rrFailed), Plan().Says(kFailed)},
        FinishCase{"FailedWithCredentialsOnVistaGivesTheAdvice", DecideAfterRelaunch(kVistaUser, rrFailed),
                   Plan().Advice()},
        FinishCase{"FailedThroughThePromptOnVista", DecideAfterRelaunch(kVistaWithPrompt, rrFailed),
                   Plan().Says(kFailed)},
        FinishCase{"NoPrompt", DecideAfterRelaunch(kXpWithPrompt, rrConsentUnavailable), Plan().Says(kFailed)},
        FinishCase{"NoPromptOnVistaGivesTheAdvice", DecideAfterRelaunch(kVistaWithPrompt, rrConsentUnavailable),
                   Plan().Advice()}),
    [](const auto& testInfo) { return std::string(testInfo.param.label); });

}  // namespace
}  // namespace installer
