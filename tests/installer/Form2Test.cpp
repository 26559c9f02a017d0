// The main window's workflow, run against headless controls and a fake
// operating system: every state, message and exit code of the window.

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "FakeOsServices.h"
#include "HeadlessControls.h"
#include "TestPackage.h"
#include "main.h"

namespace installer {
namespace {

using testing::FakeOsServices;
using testing::HeadlessForm2;
using testing::TestLookup;
using testing::TestPackage;
using testing::TestTarget;
using Lines = std::vector<std::string>;

const std::string kDetected(messages::kDetected);
const std::string kNotDetected(messages::kNotDetected);
const std::string kChecking(messages::kCheckingPrograms);

TestTarget Target(std::uint8_t required, std::string folder, std::vector<TestLookup> lookups = {}) {
  TestTarget target;
  target.Required = required;
  target.Folder = std::move(folder);
  target.Lookups = std::move(lookups);
  return target;
}

// A worker that records its job and reports when the test says so.
class FakeWorker final : public InstallationWorker {
 public:
  explicit FakeWorker(const InstallationJob& job) : Destinations(job.DestinationFolders) {}
  void Start() override { Started = true; }
  bool Succeeded() const override { return Success; }
  void Finish(bool success) {
    Success = success;
    OnInstallationDone(*this);
  }
  std::vector<std::string> Destinations;
  bool Started = false;
  bool Success = true;
};

class FakeElevation final : public Elevation {
 public:
  int GetWindowsVersionClass() override { return VersionClass; }
  bool IsUserAdmin() override { return Admin; }
  void ShowUacAdvice() override { ++AdviceShown; }
  bool RelaunchAsAdministrator(bool& cancelled) override {
    ++Relaunches;
    cancelled = Cancel;
    return RelaunchResult;
  }
  int VersionClass = 6;
  bool Admin = false;
  bool RelaunchResult = false;
  bool Cancel = false;
  int AdviceShown = 0;
  int Relaunches = 0;
};

class Form2Test : public ::testing::Test {
 protected:
  Form2Test() { ArchiveErrorCode = 0; }
  ~Form2Test() override { ArchiveErrorCode = 0; }

  // Creates the window for the package and activates it, as showing it does.
  void Start(std::vector<std::string> arguments = {}, bool withElevation = false) {
    os.ProgramBytes = package.Bytes();
    form = std::make_unique<TForm2>(
        ui.Controls(), os, std::move(arguments),
        [this](const InstallationJob& job) {
          if (FactoryFails) throw std::runtime_error("Cannot create the worker");
          auto worker = std::make_unique<FakeWorker>(job);
          worker_ = worker.get();
          return worker;
        },
        withElevation ? &elevation : nullptr);
    form->FormActivate();
  }
  void Click() { form->BitBtnInstallClick(); }
  // The worker reports and the message loop delivers it.
  void FinishInstallation(bool success) {
    ASSERT_NE(worker_, nullptr);
    ASSERT_TRUE(worker_->Started);
    worker_->Finish(success);
    ui.Form.RunPosted();
  }
  Lines Memo() const { return ui.Memo1.Lines(); }

  FakeOsServices os;
  HeadlessForm2 ui;
  TestPackage package;
  FakeElevation elevation;
  std::unique_ptr<TForm2> form;
  FakeWorker* worker_ = nullptr;
  bool FactoryFails = false;
};

TEST_F(Form2Test, StartedStateShowsTheDescription) {
  package.Description = "Update 2.1\r\nfor App\rthird\nlast";
  Start();
  EXPECT_EQ(Memo(), (Lines{"Update 2.1", "for App", "third", "last"}));
  EXPECT_EQ(ui.BitBtnInstall.Caption(), "Check");
  EXPECT_TRUE(ui.BitBtnInstall.Visible());
  EXPECT_TRUE(ui.BitBtnInstall.Enabled());
  EXPECT_EQ(ui.BitBtnExit.Left(), 325);
  EXPECT_FALSE(ui.AnimateSearchingKey.Visible());
  EXPECT_FALSE(ui.AnimateCopyFiles.Visible());
  EXPECT_FALSE(ui.PanelAnim.Visible());
  EXPECT_EQ(worker_, nullptr);
  // A second activation (after a message box, say) loads nothing again.
  ui.Memo1.Clear();
  form->FormActivate();
  EXPECT_TRUE(Memo().empty());

  form->BitBtnExitClick();
  EXPECT_TRUE(ui.Form.Closed());
  EXPECT_EQ(form->ExitCode(), 0);
}

TEST_F(Form2Test, RunningProgramStopsTheCheckAndCanBeRetried) {
  package.Watched = {"Other.dll", "app.exe"};
  package.Targets = {Target(1, "System32")};
  os.Snapshots = {std::vector<ProcessEntry>{{4, "system"}, {77, "APP.EXE"}}};
  Lines atRepaint{"unset"};
  ui.Form.OnProcessMessages = [&] {
    if (atRepaint == Lines{"unset"}) atRepaint = Memo();
  };
  Start();
  Click();
  EXPECT_TRUE(atRepaint.empty()) << "the memo is cleared before the window repaints";
  EXPECT_EQ(Memo(), (Lines{kChecking, "The program \"app.exe\" is currently running!",
                           "The upgrading cannot be performed.", "Please close it first and retry."}));
  EXPECT_EQ(os.ModuleQueries, (std::vector<std::string>{"Other.dll"}));
  EXPECT_EQ(ui.BitBtnInstall.Caption(), "Check");
  EXPECT_TRUE(ui.BitBtnInstall.Enabled());
  EXPECT_FALSE(ui.AnimateSearchingKey.Visible());
  EXPECT_TRUE(os.RegistryReads.empty());

  // The user closes the program and checks again: the memo starts over and
  // every entry is tested again, then detection runs.
  os.Snapshots = {std::vector<ProcessEntry>{{4, "system"}}};
  os.SnapshotCalls = 0;
  Click();
  EXPECT_EQ(os.ModuleQueries.size(), 2u);
  EXPECT_EQ(os.SnapshotCalls, 5);
  EXPECT_EQ(Memo(), Lines{kDetected});
  EXPECT_EQ(ui.BitBtnInstall.Caption(), "Install");
  form->BitBtnExitClick();
  EXPECT_EQ(form->ExitCode(), 0);
}

TEST_F(Form2Test, LoadedLibraryGivesFourLines) {
  package.Watched = {"kernel32"};
  os.LoadedModules = {"kernel32"};
  Start();
  Click();
  EXPECT_EQ(Memo(), (Lines{kChecking, "The dynamic-link library \"kernel32\" is currently loaded in memory!",
                           "The upgrading cannot be performed.", "Please close all applications and retry.",
                           "If the problem occurs again restart your computer."}));
  EXPECT_EQ(ui.BitBtnInstall.Caption(), "Check");
}

TEST_F(Form2Test, EntriesHoldingExeAnywhereAreTestedAsPrograms) {
  package.Watched = {"Tool.EXE.config", "helper.ExE", "plain.dll"};
  Start();
  Click();
  EXPECT_EQ(os.ModuleQueries, (std::vector<std::string>{"plain.dll"}));
  EXPECT_EQ(os.SnapshotCalls, 10);
  EXPECT_EQ(Memo(), Lines{kDetected});
}

TEST_F(Form2Test, WithoutWatchedModulesCheckGoesStraightToDetection) {
  package.Description = "description";
  package.Targets = {Target(1, "System32")};
  Lines atRepaint;
  bool playingAtRepaint = false;
  ui.Form.OnProcessMessages = [&] {
    atRepaint = Memo();
    playingAtRepaint = ui.AnimateSearchingKey.Visible() && ui.AnimateSearchingKey.Playing();
  };
  Start();
  Click();
  EXPECT_EQ(atRepaint, Lines{"description"}) << "the memo stays as it was while detecting";
  EXPECT_TRUE(playingAtRepaint);
  EXPECT_EQ(ui.Form.Events, (std::vector<std::string>{"repaint"}));
  EXPECT_FALSE(ui.AnimateSearchingKey.Visible());
  EXPECT_FALSE(ui.AnimateSearchingKey.Playing());
  EXPECT_EQ(Memo(), Lines{kDetected});
  EXPECT_EQ(form->DestinationFolders(), (std::vector<std::string>{"C:\\WINDOWS\\system32"}));
  EXPECT_TRUE(os.Sleeps.empty());
}

// Detection: one target with its lookups against a prepared registry and
// file system.
struct DetectCase {
  const char* label;
  std::string folderText;
  std::vector<TestLookup> lookups;
  std::string expected;  // destination, "" when not found
};

class DetectTargetTest : public Form2Test, public ::testing::WithParamInterface<DetectCase> {};

TEST_P(DetectTargetTest, FindsTheDestination) {
  const DetectCase& c = GetParam();
  os.SetString("SOFTWARE\\App", "Exe", "C:\\Program Files\\App\\app.exe");
  os.SetString("SOFTWARE\\App", "Dir", "C:\\Program Files\\App");
  os.SetString("SOFTWARE\\App", "DirSlash", "C:\\Program Files\\App\\");
  os.SetString("SOFTWARE\\App", "Gone", "C:\\Old\\app.exe");
  os.SetString("SOFTWARE\\App", "Empty", "");
  os.SetString("SOFTWARE\\App", "Expand", "%ProgramFiles%\\App", kRegExpandSz);
  os.SetString("SOFTWARE\\Other", "Dir", "D:\\Other");
  os.Files = {"C:\\Program Files\\App\\app.exe"};
  os.Folders = {"C:\\Program Files\\App", "C:\\Program Files\\App\\", "D:\\Other", "%ProgramFiles%\\App2"};
  package.Targets = {Target(0, c.folderText, c.lookups)};
  Start();
  Click();
  EXPECT_EQ(form->DestinationFolders().at(0), c.expected);
  EXPECT_EQ(Memo(), Lines{kDetected});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DetectTargetTest,
    ::testing::Values(
        DetectCase{"SystemFolder", "System32", {{"SOFTWARE\\App", "Dir"}}, "C:\\WINDOWS\\system32"},
        DetectCase{"SystemInOtherCaseUsesLookups", "system32", {{"SOFTWARE\\App", "Dir"}}, "C:\\Program Files\\App"},
        DetectCase{"SystemWithTrailingBlank", "System32 ", {}, ""},
        DetectCase{"FileGivesItsFolderWithBackslash", "", {{"SOFTWARE\\App", "Exe"}}, "C:\\Program Files\\App\\"},
        DetectCase{"FolderAsWritten", "", {{"SOFTWARE\\App", "Dir"}}, "C:\\Program Files\\App"},
        DetectCase{"FolderWithBackslashAsWritten", "", {{"SOFTWARE\\App", "DirSlash"}}, "C:\\Program Files\\App\\"},
        DetectCase{"LeadingBackslashOfKeyDropped", "", {{"\\SOFTWARE\\App", "Dir"}}, "C:\\Program Files\\App"},
        DetectCase{
            "MissingFileFallsToNextPair", "", {{"SOFTWARE\\App", "Gone"}, {"SOFTWARE\\Other", "Dir"}}, "D:\\Other"},
        DetectCase{"EmptyAndMissingValuesGiveNothing",
                   "",
                   {{"SOFTWARE\\App", "Empty"},
                    {"SOFTWARE\\Nope", "Dir"},
                    {"SOFTWARE\\App", "Nope"},
                    {"SOFTWARE\\Other", "Dir"}},
                   "D:\\Other"},
        DetectCase{"FirstExistingWins", "", {{"SOFTWARE\\Other", "Dir"}, {"SOFTWARE\\App", "Dir"}}, "D:\\Other"},
        DetectCase{"EmptyKeyEndsThePairs", "", {{"SOFTWARE\\App", "Gone"}, {"", "Dir"}, {"SOFTWARE\\App", "Dir"}}, ""},
        DetectCase{"ExpandReferenceTakenLiterally", "", {{"SOFTWARE\\App", "Expand"}}, ""}),
    [](const auto& testInfo) { return std::string(testInfo.param.label); });

TEST_F(Form2Test, LaterPairsAreNotReadOnceOneIsFound) {
  os.SetString("SOFTWARE\\A", "V", "C:\\A");
  os.Folders = {"C:\\A"};
  package.Targets = {Target(1, "", {{"SOFTWARE\\A", "V"}, {"SOFTWARE\\B", "V"}})};
  Start();
  Click();
  EXPECT_EQ(os.RegistryReads, (std::vector<std::pair<std::string, std::string>>{{"SOFTWARE\\A", "V"}}));
}

TEST_F(Form2Test, MissingRequiredTargetStopsDetection) {
  os.SetString("SOFTWARE\\A", "V", "C:\\A");
  os.SetString("SOFTWARE\\C", "V", "C:\\C");
  os.Folders = {"C:\\A", "C:\\C"};
  package.Targets = {Target(0, "", {{"SOFTWARE\\Missing", "V"}}), Target(1, "", {{"SOFTWARE\\A", "V"}}),
                     Target(2, "", {{"SOFTWARE\\Missing", "V"}}), Target(0, "", {{"SOFTWARE\\C", "V"}})};
  Start();
  Click();
  EXPECT_EQ(form->DestinationFolders(), (std::vector<std::string>{"", "C:\\A", "", ""}));
  EXPECT_EQ(os.RegistryReads.size(), 3u) << "the target after the missing required one is not looked up";
  EXPECT_EQ(ui.BitBtnInstall.Caption(), "Install");
  EXPECT_FALSE(ui.BitBtnInstall.Enabled());
  EXPECT_EQ(Memo(), Lines{kNotDetected});
  EXPECT_FALSE(ui.AnimateSearchingKey.Visible());
  form->BitBtnExitClick();
  EXPECT_EQ(form->ExitCode(), 0);
}

TEST_F(Form2Test, NoTargetsOrOnlyOptionalMissingOnesAllowInstallation) {
  for (bool withTargets : {false, true}) {
    SCOPED_TRACE(withTargets);
    package.Targets.clear();
    if (withTargets) package.Targets = {Target(0, "", {{"SOFTWARE\\Missing", "V"}})};
    ui.BitBtnInstall.SetCaption("Check");
    Start();
    Click();
    EXPECT_TRUE(ui.BitBtnInstall.Enabled());
    EXPECT_EQ(ui.BitBtnInstall.Caption(), "Install");
    EXPECT_EQ(Memo(), Lines{kDetected});
  }
}

TEST_F(Form2Test, RegistryValueOfWrongTypeEndsTheCheckInTheErrorBox) {
  RegistryValue dword;
  dword.Status = RegistryValue::State::rsRead;
  dword.Type = 4;
  dword.Data = {42, 0, 0, 0};
  os.Registry[{"SOFTWARE\\App", "InstallDir"}] = dword;
  os.SetString("SOFTWARE\\Sys", "V", "C:\\S");
  os.Folders = {"C:\\S"};
  os.Path = "C:\\Users\\me\\Downloads\\SETUP.v2.exe";
  package.Description = "description";
  package.Targets = {Target(1, "", {{"SOFTWARE\\Sys", "V"}}), Target(1, "", {{"SOFTWARE\\App", "InstallDir"}})};
  Start();
  for (int attempt = 1; attempt <= 2; ++attempt) {
    Click();
    ASSERT_EQ(os.MessageBoxes.size(), static_cast<std::size_t>(attempt));
    EXPECT_EQ(os.MessageBoxes.back().Caption, "Setup");
    EXPECT_EQ(os.MessageBoxes.back().Text, "Invalid data type for 'InstallDir'") << "a quote is below the full stop";
    EXPECT_EQ(os.MessageBoxes.back().Icon, MessageBoxIcon::mbStop);
    // The window stays as the failed step left it.
    EXPECT_TRUE(ui.AnimateSearchingKey.Visible());
    EXPECT_TRUE(ui.AnimateSearchingKey.Playing());
    EXPECT_EQ(ui.BitBtnInstall.Caption(), "Check");
    EXPECT_TRUE(ui.BitBtnInstall.Enabled());
    EXPECT_EQ(Memo(), Lines{"description"});
    EXPECT_EQ(form->DestinationFolders().at(0), "C:\\S");
  }
}

TEST_F(Form2Test, InstallShowsTheCopyStateAndFinishesWithSuccess) {
  package.Targets = {Target(1, "System32"), Target(0, "")};
  Start();
  Click();
  Click();
  ASSERT_NE(worker_, nullptr);
  EXPECT_TRUE(worker_->Started);
  EXPECT_EQ(worker_->Destinations, (std::vector<std::string>{"C:\\WINDOWS\\system32", ""}));
  EXPECT_FALSE(ui.BitBtnInstall.Visible());
  EXPECT_FALSE(ui.BitBtnExit.Visible());
  EXPECT_FALSE(ui.Memo1.Visible());
  EXPECT_TRUE(ui.AnimateCopyFiles.Visible());
  EXPECT_TRUE(ui.AnimateCopyFiles.Playing());
  EXPECT_TRUE(ui.PanelAnim.Visible());
  EXPECT_TRUE(ui.Gauge.Visible());

  FinishInstallation(true);
  EXPECT_FALSE(ui.AnimateCopyFiles.Visible());
  EXPECT_FALSE(ui.AnimateCopyFiles.Playing());
  EXPECT_FALSE(ui.PanelAnim.Visible());
  EXPECT_TRUE(ui.Memo1.Visible());
  EXPECT_EQ(Memo(), Lines{"Installation done successfully."});
  EXPECT_TRUE(ui.BitBtnExit.Visible());
  EXPECT_EQ(ui.BitBtnExit.Left(), 187);
  EXPECT_FALSE(ui.BitBtnInstall.Visible());
  EXPECT_TRUE(ui.Form.Visible());
  EXPECT_FALSE(ui.TimerClose.Enabled());
  EXPECT_EQ(form->ExitCode(), 255);
}

TEST_F(Form2Test, FailureWithoutElevationReportsTheEngineCode) {
  for (std::int32_t code : {0, 4, 9, 10}) {
    SCOPED_TRACE(code);
    ui.BitBtnInstall.SetCaption("Check");
    Start();
    Click();
    Click();
    ArchiveErrorCode = code;
    FinishInstallation(false);
    EXPECT_EQ(Memo(), Lines{"An error has occured preventing the current installation to finish properly."});
    EXPECT_EQ(ui.BitBtnExit.Left(), 187);
    EXPECT_EQ(form->ExitCode(), code);
  }
}

struct ElevationCase {
  const char* label;
  std::int32_t code;
  int versionClass;
  bool admin, relaunchResult, cancel;
  Lines memo;
  int exitLeft, advice, relaunches;
};

class ElevationTest : public Form2Test, public ::testing::WithParamInterface<ElevationCase> {};

TEST_P(ElevationTest, FollowsTheRerun) {
  const ElevationCase& c = GetParam();
  elevation.VersionClass = c.versionClass;
  elevation.Admin = c.admin;
  elevation.RelaunchResult = c.relaunchResult;
  elevation.Cancel = c.cancel;
  Start({}, true);
  Click();
  Click();
  ArchiveErrorCode = c.code;
  FinishInstallation(false);
  EXPECT_EQ(Memo(), c.memo);
  EXPECT_TRUE(ui.Memo1.Visible());
  EXPECT_TRUE(ui.BitBtnExit.Visible());
  EXPECT_EQ(ui.BitBtnExit.Left(), c.exitLeft);
  EXPECT_EQ(elevation.AdviceShown, c.advice);
  EXPECT_EQ(elevation.Relaunches, c.relaunches);
  EXPECT_EQ(form->ElevationCancelled(), c.cancel);
  EXPECT_EQ(form->ExitCode(), c.code) << "the re-run's outcome never changes the exit code";
}

const std::string kNeeds(messages::kNeedsAdministrator);
const std::string kDone(messages::kInstallationDone);
const std::string kAborted(messages::kUpgradeAborted);
const std::string kFailed(messages::kInstallationFailed);

INSTANTIATE_TEST_SUITE_P(
    Cases, ElevationTest,
    ::testing::Values(
        ElevationCase{"UacAdviceForAdministratorOnVista", 9, 7, true, false, false, {kAborted}, 325, 1, 0},
        ElevationCase{"RerunSucceeds", 10, 6, true, true, false, {kNeeds, kDone}, 187, 0, 1},
        ElevationCase{"RerunSucceedsOnVistaForNonAdmin", 9, 7, false, true, false, {kNeeds, kDone}, 187, 0, 1},
        ElevationCase{"UserCancels", 10, 5, false, false, true, {kNeeds, kAborted}, 187, 0, 1},
        ElevationCase{"RerunFails", 9, 6, false, false, false, {kNeeds, kFailed}, 187, 0, 1},
        ElevationCase{"RerunFailsOnVista", 10, 7, false, false, false, {kNeeds}, 187, 1, 1},
        ElevationCase{"OtherCodesNeverRerun", 4, 6, false, true, false, {kFailed}, 187, 0, 0}),
    [](const auto& testInfo) { return std::string(testInfo.param.label); });

class UnattendedFinishTest : public Form2Test, public ::testing::WithParamInterface<bool> {};

TEST_P(UnattendedFinishTest, AnyArgumentHidesTheWindowAndClosesItLater) {
  const bool success = GetParam();
  Start({"WITHRIGHTADMIN", "C:\\X"}, true);
  EXPECT_EQ(worker_, nullptr) << "only the exact argument installs at once";
  EXPECT_EQ(form->DestinationFolders(), std::vector<std::string>{});
  Click();
  Click();
  ArchiveErrorCode = 10;
  FinishInstallation(success);
  EXPECT_EQ(Memo(), success ? Lines{kDone} : Lines{}) << "a failure adds nothing";
  EXPECT_EQ(elevation.Relaunches, 0);
  EXPECT_FALSE(ui.Form.Visible());
  EXPECT_TRUE(ui.TimerClose.Enabled());
  EXPECT_FALSE(ui.Form.Closed());
  form->TimerCloseTimer();
  EXPECT_FALSE(ui.TimerClose.Enabled());
  EXPECT_TRUE(ui.Form.Closed());
  EXPECT_EQ(form->ExitCode(), success ? 255 : 10);
}

INSTANTIATE_TEST_SUITE_P(Outcomes, UnattendedFinishTest, ::testing::Bool(),
                         [](const auto& testInfo) { return std::string(testInfo.param ? "Succeeded" : "Failed"); });

TEST_F(Form2Test, ElevatedRunInstallsAtOnceIntoTheGivenFolders) {
  struct Case {
    std::vector<std::string> arguments;
    std::vector<std::string> destinations;
  };
  for (const Case& c : {Case{{"withRightAdmin", "C:\\A", "D:\\B c"}, {"C:\\A", "D:\\B c"}},
                        Case{{"withRightAdmin", "C:\\A"}, {"C:\\A", ""}},
                        Case{{"withRightAdmin", "C:\\A", "D:\\B", "E:\\extra"}, {"C:\\A", "D:\\B"}},
                        Case{{"withRightAdmin"}, {"", ""}}}) {
    SCOPED_TRACE(c.arguments.size());
    package.Targets = {Target(1, "", {{"SOFTWARE\\A", "V"}}), Target(1, "System32")};
    worker_ = nullptr;
    ui.TimerClose.SetEnabled(false);
    Start(c.arguments);
    ASSERT_NE(worker_, nullptr);
    EXPECT_TRUE(worker_->Started);
    EXPECT_EQ(worker_->Destinations, c.destinations);
    EXPECT_TRUE(os.RegistryReads.empty()) << "the Check step does not run";
    FinishInstallation(true);
    EXPECT_FALSE(ui.Form.Visible());
    EXPECT_TRUE(ui.TimerClose.Enabled());
    EXPECT_EQ(form->ExitCode(), 255);
  }
}

TEST_F(Form2Test, DamagedPackageOffersOnlyExit) {
  package.Description = "description";
  package.Watched = {"app.exe"};
  package.StoredN = -1;
  Start();
  EXPECT_TRUE(form->PackageDamaged());
  EXPECT_EQ(Memo(),
            (Lines{"This package is damaged and cannot be installed.", "Please ask its vendor for a new copy."}));
  EXPECT_FALSE(ui.BitBtnInstall.Visible());
  EXPECT_TRUE(ui.BitBtnExit.Visible());
  EXPECT_EQ(ui.BitBtnExit.Left(), 187);
  EXPECT_EQ(form->TargetCount(), 0u);
  EXPECT_TRUE(form->DestinationFolders().empty());
  EXPECT_TRUE(os.MessageBoxes.empty());
  form->BitBtnExitClick();
  EXPECT_EQ(form->ExitCode(), 0);
}

TEST_F(Form2Test, DamagedPackageInTheElevatedRunEndsByItself) {
  package.StoredL = 1 << 30;
  Start({"withRightAdmin", "C:\\A"});
  EXPECT_EQ(worker_, nullptr);
  EXPECT_FALSE(ui.Form.Visible());
  EXPECT_TRUE(ui.TimerClose.Enabled());
  EXPECT_EQ(form->ExitCode(), 0);
}

TEST_F(Form2Test, UnreadableProgramFileShowsTheErrorBox) {
  os.ProgramFileOpens = false;
  os.Path = "C:\\Downloads\\setup.exe";
  Start();
  ASSERT_EQ(os.MessageBoxes.size(), 1u);
  EXPECT_EQ(os.MessageBoxes[0].Caption, "setup");
  EXPECT_EQ(os.MessageBoxes[0].Text,
            "Cannot open file \"C:\\Downloads\\setup.exe\". The system cannot find the file specified.");
  EXPECT_FALSE(ui.BitBtnInstall.Visible());
  EXPECT_TRUE(ui.BitBtnExit.Visible());
}

TEST_F(Form2Test, WorkerThatCannotBeCreatedLeavesAWayOut) {
  FactoryFails = true;
  Start();
  Click();
  Click();
  ASSERT_EQ(os.MessageBoxes.size(), 1u);
  EXPECT_EQ(os.MessageBoxes[0].Text, "Cannot create the worker.");
  EXPECT_FALSE(ui.AnimateCopyFiles.Visible());
  EXPECT_FALSE(ui.PanelAnim.Visible());
  EXPECT_EQ(Memo(), Lines{kFailed});
  EXPECT_TRUE(ui.BitBtnExit.Visible());
  EXPECT_EQ(form->ExitCode(), 0);
}

TEST(ErrorBoxTest, CaptionAndText) {
  struct Case {
    const char* path;
    const char* caption;
  };
  for (const Case& c : {Case{"C:\\Downloads\\installer.exe", "installer"}, Case{"C:\\x\\SETUP.EXE", "Setup"},
                        Case{"C:\\x\\MyApp.Update.exe", "Myapp"}, Case{"C:\\x.y\\NoDot", "Nodot"},
                        Case{"D:ABC.exe", "Abc"}, Case{"C:\\x\\\xC4PFEL.exe", "\xC4pfel"}}) {
    EXPECT_EQ(ErrorBoxCaption(c.path), c.caption) << c.path;
  }
  struct TextCase {
    const char* message;
    const char* text;
  };
  for (const TextCase& c :
       {TextCase{"Invalid data type for 'X'", "Invalid data type for 'X'"},
        TextCase{"Stream read error", "Stream read error."}, TextCase{"Done.", "Done."},
        TextCase{"Really?", "Really?."}, TextCase{"Ends with (", "Ends with ("}, TextCase{"Ends with -", "Ends with -"},
        TextCase{"", ""}, TextCase{"Caf\xE9", "Caf\xE9."}}) {
    EXPECT_EQ(ErrorBoxText(c.message), c.text) << c.message;
  }
}

}  // namespace
}  // namespace installer
