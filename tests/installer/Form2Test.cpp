// The main window's workflow, run against headless controls and a fake
// operating system: every state, message and exit code of the window.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "FakeOsServices.h"
#include "FakeSecurityServices.h"
#include "HeadlessPasswordDlg.h"
#include "HeadlessWindow.h"
#include "InstallerOptions.h"
#include "MemoryLogFile.h"
#include "TestPackage.h"
#include "WideSystem.h"
#include "WideWindows.h"
#include "main.h"

namespace installer {
namespace {

using testing::FakeOsServices;
using testing::FakeSecurityServices;
using testing::HeadlessForm2;
using testing::HeadlessPasswordDlgWindow;
using testing::PasswordDlgLog;
using testing::TestLookup;
using testing::TestPackage;
using testing::TestTarget;
using Lines = std::vector<std::string>;

// Copied into std::string so that they can stand beside literals in a Lines list and be compared
// with the memo directly.
const std::string kDetected(messages::kDetected);
const std::string kNotDetected(messages::kNotDetected);
const std::string kChecking(messages::kCheckingPrograms);

// A required value of 0 marks an optional target; the tests use both 1 and 2 for targets that must
// be found. The exact folder text "System32" selects the system folder, and with any other text
// the lookups decide.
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
  // Keeps a copy of the folders, so a test can still compare them once the job itself is gone.
  explicit FakeWorker(const InstallationJob& job) : Destinations(job.DestinationFolders) {}
  void Start() override { Started = true; }
  bool Succeeded() const override { return Success; }
  InstallReport Report() const override { return Reported; }
  // The result is stored before the callback runs, because whoever receives the callback may ask
  // Succeeded() and Report() at once.
  void Finish(bool success) {
    Success = success;
    OnInstallationDone(*this);
  }
  std::vector<std::string> Destinations;
  bool Started = false;
  bool Success = true;
  // Empty unless a test fills it, which has to happen between the creation of the worker and
  // Finish.
  InstallReport Reported;
};

// Holds the window together with everything it talks to. A test fills the package, os, security,
// person and options, calls Start, clicks through the steps, and then reads the controls and the
// records of the fakes. Clicking twice is the usual path: the first click checks, the second
// installs.
class Form2Test : public ::testing::Test {
 protected:
  // ArchiveErrorCode is shared by the whole program, so it is cleared on both sides of a test and
  // no code leaks into the next one.
  Form2Test() { ArchiveErrorCode = 0; }
  ~Form2Test() override { ArchiveErrorCode = 0; }

  // Creates the window for the package and activates it, as showing it does.
  void Start(std::vector<std::string> arguments = {}, bool withElevation = false) {
    // The package is turned into bytes here, so changes made to it after Start have no effect
    // until Start is called again.
    os.ProgramBytes = package.Bytes();
    // A second Start replaces the window but keeps the same controls, so captions, visibility and
    // timer state carry over. Tests that loop put back what they depend on.
    form = std::make_unique<TForm2>(
        ui.Controls(), os, std::move(arguments),
        [this](const InstallationJob& job) {
          // Thrown in place of a worker, to show how the window recovers when installation cannot
          // even begin.
          if (FactoryFails) throw std::runtime_error("Cannot create the worker");
          auto worker = std::make_unique<FakeWorker>(job);
          // Only a borrowed pointer: ownership goes to the caller with the return. It must not be
          // used after the window has dropped the worker.
          worker_ = worker.get();
          return worker;
        },
        withElevation
            ? Elevation{&security, [this] { return std::make_unique<HeadlessPasswordDlgWindow>(person, &dialogs); }}
            : Elevation{},
        options);
    form->FormActivate();
  }
  void Click() { form->BitBtnInstallClick(); }
  // The worker reports and the message loop delivers it.
  void FinishInstallation(bool success) {
    // A fatal assertion in a helper leaves only the helper, so the test body goes on after it. It
    // still keeps the null pointer from being used here.
    ASSERT_NE(worker_, nullptr);
    ASSERT_TRUE(worker_->Started);
    worker_->Finish(success);
    ui.Form.RunPosted();
  }
  Lines Memo() const { return ui.Memo1.Lines(); }
  // The boxes that explain how to switch User Account Control off.
  int AdviceBoxes() const {
    // Caption, text and icon must all match, so exit code boxes, which share the caption "Error",
    // are not counted.
    return static_cast<int>(std::count_if(os.MessageBoxes.begin(), os.MessageBoxes.end(), [](const auto& box) {
      return box.Caption == "Error" && box.Text == UacAdviceText() && box.Icon == MessageBoxIcon::mbWarning;
    }));
  }

  // Members are destroyed in reverse order, so the window declared further down goes before the
  // services and controls it refers to. Keep form below them.
  FakeOsServices os;
  HeadlessForm2 ui;
  TestPackage package;
  FakeSecurityServices security;
  // The person at the credentials dialog: by default an administrator who
  // types valid credentials and presses OK.
  HeadlessPasswordDlgWindow::Person person = [](HeadlessPasswordDlgWindow& dialog) {
    dialog.TypeUserName("admin");
    dialog.TypePassword("s3cret");
    dialog.PressOk();
  };
  PasswordDlgLog dialogs;
  RunOptions options;
  std::unique_ptr<TForm2> form;
  // Null until the factory has made a worker, which lets tests tell that no installation was
  // begun.
  FakeWorker* worker_ = nullptr;
  bool FactoryFails = false;
};

// The description mixes all three line endings, and each one must split: "\r\n" counts as a single
// break, so four lines come out and none is empty.
TEST_F(Form2Test, StartedStateShowsTheDescription) {
  package.Description = "Update 2.1\r\nfor App\rthird\nlast";
  Start();
  EXPECT_EQ(Memo(), (Lines{"Update 2.1", "for App", "third", "last"}));
  EXPECT_EQ(ui.BitBtnInstall.Caption(), "Check");
  EXPECT_TRUE(ui.BitBtnInstall.Visible());
  EXPECT_TRUE(ui.BitBtnInstall.Enabled());
  // This is the place of Exit with the other button beside it. After a finished installation and
  // for a damaged package, where Install is hidden, the tests expect 187.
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

// The first click must stop at the running program before any registry lookup. The second, after
// the program is gone, must repeat the whole check and go on to detection.
TEST_F(Form2Test, RunningProgramStopsTheCheckAndCanBeRetried) {
  package.Watched = {"Other.dll", "app.exe"};
  package.Targets = {Target(1, "System32")};
  // The process name differs from the watched "app.exe" only in case, so the comparison has to
  // ignore case, while the message keeps the package's spelling.
  os.Snapshots = {std::vector<ProcessEntry>{{4, "system"}, {77, "APP.EXE"}}};
  Lines atRepaint{"unset"};
  ui.Form.OnProcessMessages = [&] {
    // The marker line makes sure that only the first repaint is captured; later repaints would
    // show the memo already filled.
    if (atRepaint == Lines{"unset"}) atRepaint = Memo();
  };
  Start();
  Click();
  EXPECT_TRUE(atRepaint.empty()) << "the memo is cleared before the window repaints";
  EXPECT_EQ(Memo(), (Lines{kChecking, "The program \"app.exe\" is currently running!",
                           "The upgrading cannot be performed.", "Please close it first and retry."}));
  // Only the library is asked for as a module. The entry holding "exe" is looked up in the process
  // list instead.
  EXPECT_EQ(os.ModuleQueries, (std::vector<std::string>{"Other.dll"}));
  EXPECT_EQ(ui.BitBtnInstall.Caption(), "Check");
  EXPECT_TRUE(ui.BitBtnInstall.Enabled());
  EXPECT_FALSE(ui.AnimateSearchingKey.Visible());
  EXPECT_TRUE(os.RegistryReads.empty());

  // The user closes the program and checks again: the memo starts over and
  // every entry is tested again, then detection runs.
  os.Snapshots = {std::vector<ProcessEntry>{{4, "system"}}};
  // The fake uses this count as the index into Snapshots, and the assertion below needs it to
  // start from zero for the second check.
  os.SnapshotCalls = 0;
  Click();
  EXPECT_EQ(os.ModuleQueries.size(), 2u);
  // A program that is not found costs five snapshots before the check accepts that it is not
  // running.
  EXPECT_EQ(os.SnapshotCalls, 5);
  EXPECT_EQ(Memo(), Lines{kDetected});
  EXPECT_EQ(ui.BitBtnInstall.Caption(), "Install");
  form->BitBtnExitClick();
  EXPECT_EQ(form->ExitCode(), 0);
}

// The four lines of the title come after the line that announces the check, so the memo holds
// five. The advice differs from that for a program, since a library may be held by anything.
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

// The test for "exe" ignores case and position, so "Tool.EXE.config" is treated as a program
// although it does not end that way.
TEST_F(Form2Test, EntriesHoldingExeAnywhereAreTestedAsPrograms) {
  package.Watched = {"Tool.EXE.config", "helper.ExE", "plain.dll"};
  Start();
  Click();
  EXPECT_EQ(os.ModuleQueries, (std::vector<std::string>{"plain.dll"}));
  // Two program entries at five snapshots each make ten; the library takes none.
  EXPECT_EQ(os.SnapshotCalls, 10);
  EXPECT_EQ(Memo(), Lines{kDetected});
}

TEST_F(Form2Test, WithoutWatchedModulesCheckGoesStraightToDetection) {
  package.Description = "description";
  package.Targets = {Target(1, "System32")};
  Lines atRepaint;
  bool playingAtRepaint = false;
  // The hook runs while the step is still going on, the only moment when the search animation can
  // be seen playing. After Click returns it is already hidden.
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
  // With nothing watched there is nothing to wait for, so the check must not delay the user.
  EXPECT_TRUE(os.Sleeps.empty());
}

// Detection: one target with its lookups against a prepared registry and
// file system.
struct DetectCase {
  // Becomes part of the test's name, so it may hold only letters, digits and underscores and must
  // be unique within the suite.
  const char* label;
  std::string folderText;
  std::vector<TestLookup> lookups;
  std::string expected;  // destination, "" when not found
};

class DetectTargetTest : public Form2Test, public ::testing::WithParamInterface<DetectCase> {};

TEST_P(DetectTargetTest, FindsTheDestination) {
  const DetectCase& c = GetParam();
  // One registry serves every case: values for an existing file, an existing folder with and
  // without a trailing backslash, a path that is gone, an empty text and an unexpanded reference.
  // Each case picks the pairs it needs.
  os.SetString("SOFTWARE\\App", "Exe", "C:\\Program Files\\App\\app.exe");
  os.SetString("SOFTWARE\\App", "Dir", "C:\\Program Files\\App");
  os.SetString("SOFTWARE\\App", "DirSlash", "C:\\Program Files\\App\\");
  os.SetString("SOFTWARE\\App", "Gone", "C:\\Old\\app.exe");
  os.SetString("SOFTWARE\\App", "Empty", "");
  os.SetString("SOFTWARE\\App", "Expand", "%ProgramFiles%\\App", kRegExpandSz);
  os.SetString("SOFTWARE\\Other", "Dir", "D:\\Other");
  os.Files = {"C:\\Program Files\\App\\app.exe"};
  // The fake compares whole strings, so the folder is listed in both spellings. The entry with the
  // percent signs ends in App2 and therefore does not match the value stored under "Expand".
  os.Folders = {"C:\\Program Files\\App", "C:\\Program Files\\App\\", "D:\\Other", "%ProgramFiles%\\App2"};
  package.Targets = {Target(0, c.folderText, c.lookups)};
  Start();
  Click();
  // The target is optional, so a case that expects "" still ends with the success line below, and
  // only the destination tells the cases apart.
  EXPECT_EQ(form->DestinationFolders().at(0), c.expected);
  EXPECT_EQ(Memo(), Lines{kDetected});
}

// A file that exists gives its folder with the final backslash, so "C:\Program Files\App\app.exe"
// becomes "C:\Program Files\App\", whereas a folder is returned exactly as stored. "System32" must
// match in case and length to win over the lookups. An empty key ends the list: in
// EmptyKeyEndsThePairs the third pair would match but is never reached, so the result is empty.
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

// The recorded reads prove the early stop. The destination alone would not, since the second pair
// has no value anyway.
TEST_F(Form2Test, LaterPairsAreNotReadOnceOneIsFound) {
  os.SetString("SOFTWARE\\A", "V", "C:\\A");
  os.Folders = {"C:\\A"};
  package.Targets = {Target(1, "", {{"SOFTWARE\\A", "V"}, {"SOFTWARE\\B", "V"}})};
  Start();
  Click();
  EXPECT_EQ(os.RegistryReads, (std::vector<std::pair<std::string, std::string>>{{"SOFTWARE\\A", "V"}}));
}

// The targets are, in order, optional and missing, found, required and missing, and one that would
// be found. Detection passes over the first, stores the second and stops at the third, so the
// fourth keeps an empty destination although its folder exists.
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
  // The caption has moved on to the next step, but the button is disabled, so the installation
  // cannot be started.
  EXPECT_FALSE(ui.BitBtnInstall.Enabled());
  EXPECT_EQ(Memo(), Lines{kNotDetected});
  EXPECT_FALSE(ui.AnimateSearchingKey.Visible());
  form->BitBtnExitClick();
  EXPECT_EQ(form->ExitCode(), 0);
}

// Covers the two ways to have nothing that blocks: an empty target list and a single optional
// target that is not found.
TEST_F(Form2Test, NoTargetsOrOnlyOptionalMissingOnesAllowInstallation) {
  for (bool withTargets : {false, true}) {
    SCOPED_TRACE(withTargets);
    package.Targets.clear();
    if (withTargets) package.Targets = {Target(0, "", {{"SOFTWARE\\Missing", "V"}})};
    // The controls outlive the first window, which left the caption at "Install"; the second pass
    // has to begin with "Check" like a fresh start.
    ui.BitBtnInstall.SetCaption("Check");
    Start();
    Click();
    EXPECT_TRUE(ui.BitBtnInstall.Enabled());
    EXPECT_EQ(ui.BitBtnInstall.Caption(), "Install");
    EXPECT_EQ(Memo(), Lines{kDetected});
  }
}

// The first target is found before the second one meets the bad value, so the test also shows what
// a check that breaks off leaves behind.
TEST_F(Form2Test, RegistryValueOfWrongTypeEndsTheCheckInTheErrorBox) {
  RegistryValue dword;
  dword.Status = RegistryValue::State::rsRead;
  // Type 4 is REG_DWORD, and the data is the number 42 in little-endian order. Detection wants
  // text and must refuse it.
  dword.Type = 4;
  dword.Data = {42, 0, 0, 0};
  os.Registry[{"SOFTWARE\\App", "InstallDir"}] = dword;
  os.SetString("SOFTWARE\\Sys", "V", "C:\\S");
  os.Folders = {"C:\\S"};
  // The box caption comes from this name: it is cut at the first dot and put in lower case after
  // its first letter, so "SETUP.v2.exe" gives "Setup".
  os.Path = "C:\\Users\\me\\Downloads\\SETUP.v2.exe";
  package.Description = "description";
  package.Targets = {Target(1, "", {{"SOFTWARE\\Sys", "V"}}), Target(1, "", {{"SOFTWARE\\App", "InstallDir"}})};
  Start();
  // The second attempt proves that the error also ended the running step. If the window still
  // thought itself busy, this click would do nothing and no second box would come.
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
    // The folder found before the error is kept, not rolled back.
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
  // The optional target without a folder is handed over as an empty string, not left out, so each
  // destination keeps the index of its target.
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
  // Without arguments a person is at the window, so it stays open until Exit is pressed.
  EXPECT_FALSE(ui.TimerClose.Enabled());
  // Success is reported as 255, not 0. Zero is what the window gives when it is closed without
  // installing.
  EXPECT_EQ(form->ExitCode(), 255);
}

// Codes 9 and 10 would lead to a re-run if elevation were available. The window is started without
// it here, so they end like the other failures.
TEST_F(Form2Test, FailureWithoutElevationReportsTheEngineCode) {
  // A failure without an engine code must not read as "nothing installed".
  for (std::int32_t code : {0, 4, 9, 10, 25}) {
    SCOPED_TRACE(code);
    // The controls are shared by all passes, so the caption the last pass left has to be put back
    // before the next window starts.
    ui.BitBtnInstall.SetCaption("Check");
    Start();
    Click();
    Click();
    // Must be set before the worker reports, because the window takes the code while handling that
    // report.
    ArchiveErrorCode = code;
    FinishInstallation(false);
    EXPECT_EQ(Memo(), Lines{"An error has occured preventing the current installation to finish properly."});
    EXPECT_EQ(ui.BitBtnExit.Left(), 187);
    // A code of 4 comes out as 4, but 0 is replaced by kExitInstallationFailed.
    EXPECT_EQ(form->ExitCode(), code != 0 ? code : kExitInstallationFailed);
  }
}

// The Windows versions the re-run tells apart.
constexpr VersionInfo kVista{2, 6, 0, "Service Pack 2"};
// The second and third numbers are the version: 5.1 here against 5.0 for Windows 2000 and 6.0 for
// Vista.
constexpr VersionInfo kXp{2, 5, 1, "Service Pack 3"};
constexpr VersionInfo kWindows2000{2, 5, 0, "Service Pack 4"};

// One failed installation and what should follow. The code is what the engine reports, and only 9
// and 10 may start a re-run; childExitCode is what the elevated copy returns, with 255 for
// success. The last three numbers are the place of Exit, the count of advice boxes and the count
// of credentials dialogs.
struct ElevationCase {
  const char* label;
  std::int32_t code;
  VersionInfo version;
  bool admin;
  std::uint32_t childExitCode;
  bool cancel;
  Lines memo;
  int exitLeft, advice, dialogs;
};

class ElevationTest : public Form2Test, public ::testing::WithParamInterface<ElevationCase> {};

TEST_P(ElevationTest, FollowsTheRerun) {
  const ElevationCase& c = GetParam();
  security.Version = c.version;
  // The scripted token holds only Users, so the group is added to it, not put in its place.
  if (c.admin) security.Groups->push_back(testing::kAdministratorsSidBytes);
  security.ChildExitCode = c.childExitCode;
  if (c.cancel) {
    person = [](HeadlessPasswordDlgWindow& dialog) {
      dialog.TypeUserName("admin");
      dialog.TypePassword("s3cret");
      dialog.PressCancel();
    };
  }
  Start({}, true);
  Click();
  Click();
  ArchiveErrorCode = c.code;
  FinishInstallation(false);
  EXPECT_EQ(Memo(), c.memo);
  EXPECT_TRUE(ui.Memo1.Visible());
  EXPECT_TRUE(ui.BitBtnExit.Visible());
  EXPECT_EQ(ui.BitBtnExit.Left(), c.exitLeft);
  EXPECT_EQ(AdviceBoxes(), c.advice);
  EXPECT_EQ(dialogs.Shown, c.dialogs);
  EXPECT_EQ(dialogs.Destroyed, c.dialogs);
  // Also holds where no dialog came up: the UAC advice ends with the same "aborted" line as a
  // cancel but must not count as one.
  EXPECT_EQ(form->ElevationCancelled(), c.cancel);
  EXPECT_EQ(form->ExitCode(), c.code) << "the re-run's outcome never changes the exit code";
  // A process is expected only if the dialog was shown and confirmed. The checks on process starts
  // and exit code boxes below both rest on this.
  const bool started = c.dialogs == 1 && !c.cancel;
  EXPECT_EQ(security.ProcessStarts.size(), started ? 1u : 0u);
  if (c.dialogs == 1) {
    EXPECT_EQ(form->PackageFile(), nullptr) << "the re-run must be able to open the program file";
    EXPECT_EQ(dialogs.PasswordsLeftAtDestruction, Lines{""}) << "the password edit is wiped";
  }
  // The child's exit code is shown to the user as plain text, so 255 gives "ExitCode255". The box
  // appears once per started copy, whether it succeeded or not.
  const auto exitCodeBoxes = std::count_if(os.MessageBoxes.begin(), os.MessageBoxes.end(), [&](const auto& box) {
    return box.Caption == "Error" && box.Text == "ExitCode" + std::to_string(c.childExitCode);
  });
  EXPECT_EQ(exitCodeBoxes, started ? 1 : 0);
  // The logon token, the environment block and both process handles have to be back on every path,
  // including cancel.
  EXPECT_TRUE(security.OpenHandles.empty());
}

const std::string kNeeds(messages::kNeedsAdministrator);
const std::string kDone(messages::kInstallationDone);
const std::string kAborted(messages::kUpgradeAborted);
const std::string kFailed(messages::kInstallationFailed);

// An administrator on Vista gets the advice at once and no dialog, because new credentials would
// not help there. A failing copy ends in the failure line on XP, but on Vista the advice box takes
// the place of that line, so the memo holds only kNeeds.
INSTANTIATE_TEST_SUITE_P(
    Cases, ElevationTest,
    ::testing::Values(
        ElevationCase{"UacAdviceForAdministratorOnVista", 9, kVista, true, 255, false, {kAborted}, 325, 1, 0},
        ElevationCase{"RerunSucceeds", 10, kXp, true, 255, false, {kNeeds, kDone}, 187, 0, 1},
        ElevationCase{"RerunSucceedsOnVistaForNonAdmin", 9, kVista, false, 255, false, {kNeeds, kDone}, 187, 0, 1},
        ElevationCase{"UserCancels", 10, kWindows2000, false, 255, true, {kNeeds, kAborted}, 187, 0, 1},
        ElevationCase{"RerunFails", 9, kXp, false, 10, false, {kNeeds, kFailed}, 187, 0, 1},
        ElevationCase{"RerunFailsOnVista", 10, kVista, false, 10, false, {kNeeds}, 187, 1, 1},
        ElevationCase{"OtherCodesNeverRerun", 4, kXp, false, 255, false, {kFailed}, 187, 0, 0}),
    [](const auto& testInfo) { return std::string(testInfo.param.label); });

// Where User Account Control is on, the re-run goes through the consent
// prompt and never through the credentials dialog.
struct ConsentCase {
  const char* label;
  VersionInfo version;
  FakeSecurityServices::Step start;  // ShellExecuteEx "runas"
  std::uint32_t childExitCode;
  Lines memo;
  // The first number counts boxes shown through the security services, the other two count boxes
  // shown through the operating system fake.
  int errorBoxes, exitCodeBoxes, advice;
};

class ConsentTest : public Form2Test, public ::testing::WithParamInterface<ConsentCase> {};

TEST_P(ConsentTest, RerunsThroughThePrompt) {
  const ConsentCase& c = GetParam();
  // This flag alone sends the re-run to the prompt; version and group membership no longer choose
  // the path.
  security.UacEnabled = true;
  security.Version = c.version;
  security.Groups->push_back(testing::kAdministratorsSidBytes);
  security.RunAsStart = c.start;
  security.ChildExitCode = c.childExitCode;
  // Needed by the cases that fail with code 2, as the fake knows no text for it by default. The
  // box shows the text without its final full stop and line break.
  security.ErrorTexts[2] = "The system cannot find the file specified.\r\n";
  security.ProgramPathWide = u"C:\\\u65E5\u672C\\Setup.exe";
  package.Targets = {Target(1, "", {{"SOFTWARE\\A", "Dir"}}), Target(0, "", {{"SOFTWARE\\B", "Dir"}})};
  os.SetString("SOFTWARE\\A", "Dir", "C:\\Program Files\\App");
  os.Folders.insert("C:\\Program Files\\App");
  Start({}, true);
  Click();
  Click();
  ArchiveErrorCode = 10;
  FinishInstallation(false);
  EXPECT_EQ(Memo(), c.memo);
  EXPECT_EQ(dialogs.Shown, 0) << "no credentials are asked for";
  ASSERT_EQ(security.RunAsStarts.size(), 1u);
  // By the wide path (a folder name no ANSI code page may hold), with the
  // arguments of the credentials path.
  EXPECT_EQ(security.RunAsStarts[0].Program, u"C:\\\u65E5\u672C\\Setup.exe");
  // The first folder holds a blank and is therefore quoted. The optional target that was not found
  // is passed as "*", so the copy can still match folders to targets by position.
  EXPECT_EQ(security.RunAsStarts[0].Parameters, u"withRightAdmin \"C:\\Program Files\\App\" *");
  EXPECT_EQ(form->PackageFile(), nullptr) << "the copy must be able to open the program file";
  EXPECT_EQ(static_cast<int>(security.MessageBoxes.size()), c.errorBoxes);
  if (c.errorBoxes > 0) {
    EXPECT_EQ(security.MessageBoxes[0].Text, "Could not create process\r\nThe system cannot find the file specified");
  }
  // A copy that never started has no exit code, so the declined and failed starts expect no such
  // box.
  const auto exitCodeBoxes = std::count_if(os.MessageBoxes.begin(), os.MessageBoxes.end(), [&](const auto& box) {
    return box.Text == "ExitCode" + std::to_string(c.childExitCode);
  });
  EXPECT_EQ(exitCodeBoxes, c.exitCodeBoxes);
  EXPECT_EQ(AdviceBoxes(), c.advice);
  EXPECT_EQ(ui.BitBtnExit.Left(), 187);
  EXPECT_EQ(form->ExitCode(), 10);
  EXPECT_TRUE(security.OpenHandles.empty());
}

// Code 1223 is the system's answer when the person declines the prompt: it counts as an abort and
// shows no error box. Any other start error, such as 2, is a failure with a box, and on Vista the
// advice replaces the failure line.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConsentTest,
    ::testing::Values(ConsentCase{"Accepted", kXp, {true, 0}, 255, {kNeeds, kDone}, 0, 1, 0},
                      ConsentCase{"AcceptedOnVistaByAnAdministrator", kVista, {true, 0}, 255, {kNeeds, kDone}, 0, 1, 0},
                      ConsentCase{"Declined", kXp, {false, 1223}, 255, {kNeeds, kAborted}, 0, 0, 0},
                      ConsentCase{"CopyFails", kVista, {true, 0}, 10, {kNeeds, kFailed}, 0, 1, 0},
                      ConsentCase{"CannotStart", kXp, {false, 2}, 255, {kNeeds, kFailed}, 1, 0, 0},
                      ConsentCase{"CannotStartOnVistaGivesTheAdvice", kVista, {false, 2}, 255, {kNeeds}, 1, 0, 1}),
    [](const auto& testInfo) { return std::string(testInfo.param.label); });

// Error 9 with the system's reason: no rights help against a file another
// program holds open, so neither the credentials dialog nor the consent
// prompt comes; access denied still asks for them.
struct FileFailureCase {
  const char* label;
  std::uint32_t systemError;
  bool uac;
  Lines memo;
  std::int32_t exitCode;
  // At most one of these is 1, as a re-run goes either through the dialog or through the prompt.
  // Both are 0 when the file is in use.
  int dialogs, promptStarts;
};

class FileFailureTest : public Form2Test, public ::testing::WithParamInterface<FileFailureCase> {};

TEST_P(FileFailureTest, InUseIsToldAndNeverElevated) {
  const FileFailureCase& c = GetParam();
  security.UacEnabled = c.uac;
  security.Version = kXp;
  security.ChildExitCode = 255;
  Start({}, true);
  Click();
  Click();
  ArchiveErrorCode = 9;
  // The report is changed through the worker before it finishes, since the window reads it while
  // handling the completion.
  InstallReport& report = worker_->Reported;
  report.FailedItem = u"app.dll";
  report.FailedCode = 9;
  report.SystemError = c.systemError;
  // Classified by the installer's own function, so the cases also test it: sharing and lock
  // violations count as in use, access denied does not.
  report.FileInUse = IsFileInUseError(c.systemError);
  if (report.FileInUse) {
    report.InUsePath = u"C:\\App\\app.dll";
    report.Holders = {u"DemoApp.exe"};
  }
  FinishInstallation(false);
  EXPECT_EQ(Memo(), c.memo);
  EXPECT_EQ(form->ExitCode(), c.exitCode);
  EXPECT_EQ(dialogs.Shown, c.dialogs);
  EXPECT_EQ(static_cast<int>(security.RunAsStarts.size()), c.promptStarts);
  EXPECT_TRUE(ui.BitBtnExit.Visible());
  EXPECT_EQ(ui.BitBtnExit.Left(), 187);
}

// Built from the path and the holder's name in the report, so both must have reached the message.
const std::string kInUse = "The file \"C:\\App\\app.dll\" is in use by another program (DemoApp.exe).";
const std::string kCloseIt(messages::kCloseHolderAndRetry);

// A file in use turns engine code 9 into kExitFileInUse, while access denied keeps 9 even when the
// re-run succeeds.
INSTANTIATE_TEST_SUITE_P(
    Cases, FileFailureTest,
    ::testing::Values(
        FileFailureCase{
            "SharingViolation", za::kErrorSharingViolation, false, {kInUse, kCloseIt}, kExitFileInUse, 0, 0},
        FileFailureCase{
            "LockViolationWithThePrompt", za::kErrorLockViolation, true, {kInUse, kCloseIt}, kExitFileInUse, 0, 0},
        FileFailureCase{"AccessDeniedAsksForCredentials", za::kErrorAccessDenied, false, {kNeeds, kDone}, 9, 1, 0},
        FileFailureCase{"AccessDeniedGoesThroughThePrompt", za::kErrorAccessDenied, true, {kNeeds, kDone}, 9, 0, 1}),
    [](const auto& testInfo) { return std::string(testInfo.param.label); });

TEST_F(Form2Test, WithoutUserAccountControlTheCredentialsAreAsked) {
  security.UacEnabled = false;
  Start({}, true);
  Click();
  Click();
  ArchiveErrorCode = 9;
  FinishInstallation(false);
  EXPECT_EQ(dialogs.Shown, 1);
  EXPECT_TRUE(security.RunAsStarts.empty());
  EXPECT_EQ(security.ProcessStarts.size(), 1u);
}

// The dialog ends through an error instead of OK or Cancel. The typed password must still be
// cleared, and the failure must not be mistaken for consent to start the copy.
TEST_F(Form2Test, ThePasswordIsWipedAlsoWhenTheDialogFails) {
  person = [](HeadlessPasswordDlgWindow& dialog) {
    dialog.TypeUserName("admin");
    dialog.TypePassword("s3cret");
    // Leaves without closing: the dialog's loop ends in an error.
  };
  Start({}, true);
  Click();
  Click();
  ArchiveErrorCode = 10;
  FinishInstallation(false);
  EXPECT_EQ(dialogs.Shown, 1);
  EXPECT_EQ(dialogs.PasswordsLeftAtDestruction, Lines{""});
  EXPECT_TRUE(security.ProcessStarts.empty());
  ASSERT_FALSE(os.MessageBoxes.empty()) << "the error reaches the error box";
}

TEST_F(Form2Test, AClickWhileAStepRunsDoesNothing) {
  package.Watched = {"absent.exe"};
  package.Targets = {Target(1, "System32")};
  int clicksDuringCheck = 0;
  // The repaint lets waiting input through, which is how a real second click could arrive inside
  // the first. The hook therefore calls the handler again from within the running check.
  ui.Form.OnProcessMessages = [&] {
    // The person clicks again while the window repaints during the check.
    ++clicksDuringCheck;
    Click();
  };
  Start();
  Click();
  // Makes sure the hook really ran; otherwise the test would pass without trying a nested click.
  EXPECT_GE(clicksDuringCheck, 1);
  EXPECT_EQ(os.SnapshotCalls, 5) << "one check, not a second inside the first";
  EXPECT_EQ(Memo(), Lines{kDetected});
  // Removed so that the clicks below come only from the test body and not from a repaint during
  // installation.
  ui.Form.OnProcessMessages = nullptr;
  Click();  // Install
  ASSERT_NE(worker_, nullptr);
  FakeWorker* first = worker_;
  // Click calls the handler directly, so hiding the button is no protection here; the window
  // itself has to refuse.
  Click();  // the hidden button, clicked again before the worker reports
  EXPECT_EQ(worker_, first) << "no second installation";
  FinishInstallation(true);
  EXPECT_EQ(form->ExitCode(), 255);
}

TEST_F(Form2Test, RerunPassesTheProvedCredentialsAndEveryFolder) {
  package.Targets = {Target(1, "", {{"SOFTWARE\\A", "Dir"}}), Target(0, "", {{"SOFTWARE\\B", "Dir"}}),
                     Target(1, "System32")};
  os.SetString("SOFTWARE\\A", "Dir", "C:\\Program Files\\App\\");
  os.Folders.insert("C:\\Program Files\\App\\");
  // The copy is started by the program's wide path.
  security.ProgramPathWide = u"C:\\My Downloads\\Setup.exe";
  // Walks through the dialog's rules as well: with the domain empty, OK stays disabled even though
  // a user name is there, and it works once all fields are filled.
  person = [](HeadlessPasswordDlgWindow& dialog) {
    dialog.TypeDomain("");
    dialog.TypeUserName("admin");
    EXPECT_FALSE(dialog.OKBtn.Enabled()) << "the domain is required";
    dialog.TypeDomain("CORP");
    dialog.TypePassword("pa ss");
    EXPECT_TRUE(dialog.PressOk());
  };
  Start({}, true);
  Click();
  // The second target is optional and missing. Its empty place must survive here, since it becomes
  // the "*" in the command line checked below.
  ASSERT_EQ(form->DestinationFolders(), (Lines{"C:\\Program Files\\App\\", "", "C:\\WINDOWS\\system32"}));
  Click();
  ArchiveErrorCode = 10;
  FinishInstallation(false);
  ASSERT_EQ(security.Logons.size(), 2u) << "the dialog's logon test, then the re-run's";
  EXPECT_EQ(security.Logons[1].UserName, "admin");
  EXPECT_EQ(security.Logons[1].Domain, "CORP");
  EXPECT_EQ(security.Logons[1].Password, "pa ss");
  ASSERT_EQ(security.ProcessStarts.size(), 1u);
  // The program path is quoted because of its blank, while the system folder has none and stands
  // bare. The folders follow in target order.
  EXPECT_EQ(security.ProcessStarts[0].CommandLine,
            u"\"C:\\My Downloads\\Setup.exe\" withRightAdmin \"C:\\Program Files\\App\\\" * "
            u"C:\\WINDOWS\\system32");
  EXPECT_EQ(security.ProcessStarts[0].Domain, u"CORP");
  EXPECT_EQ(security.ProcessStarts[0].Password, u"pa ss");
  EXPECT_EQ(Memo(), (Lines{kNeeds, kDone}));
}

TEST_F(Form2Test, TheLogFollowsTheWindowAndTheRerunButNeverThePassword) {
  // Declared before the log that writes into it, so it is still there when the log is destroyed.
  Lines written;
  InstallLog log(std::make_unique<testing::MemoryLogFile>(written), 1);
  options.Log = &log;
  options.LogPath = "C:\\Logs\\setup.log";
  package.Targets = {Target(1, "", {{"SOFTWARE\\A", "Dir"}})};
  os.SetString("SOFTWARE\\A", "Dir", "C:\\App");
  os.Folders.insert("C:\\App");
  person = [](HeadlessPasswordDlgWindow& dialog) {
    dialog.TypeUserName("admin");
    dialog.TypePassword("pa ss");
    EXPECT_TRUE(dialog.PressOk());
  };
  Start({}, true);
  Click();
  Click();
  ArchiveErrorCode = 10;
  FinishInstallation(false);
  ASSERT_EQ(security.ProcessStarts.size(), 1u);
  // The elevated copy appends to the same log.
  EXPECT_EQ(security.ProcessStarts[0].CommandLine,
            u"C:\\Downloads\\Setup.exe withRightAdmin C:\\App /LOG=C:\\Logs\\setup.log");
  const Lines texts = testing::LogTexts(written);
  for (const std::string& line :
       {std::string("Target 1 \"target\": HKLM\\SOFTWARE\\A \"Dir\" gives the folder C:\\App"), kDetected,
        std::string("The installation failed, error code 10"), std::string(messages::kNeedsAdministrator),
        std::string("Re-running as user \"admin\": C:\\Downloads\\Setup.exe withRightAdmin C:\\App "
                    "/LOG=C:\\Logs\\setup.log"),
        std::string("The re-run under administrator credentials gave exit code 255"),
        std::string(messages::kInstallationDone)}) {
    // Each line must be present as a whole, but their order is not checked.
    EXPECT_NE(std::find(texts.begin(), texts.end(), line), texts.end()) << line;
  }
  // Searches the raw lines instead of the extracted texts, so the password cannot hide in any
  // other part of a line.
  for (const std::string& line : written) EXPECT_EQ(line.find("pa ss"), std::string::npos) << line;
}

TEST_F(Form2Test, ALogThatCannotBeOpenedIsSaidAfterTheDescription) {
  // Only the problem text is set and no log is given, which is the state after opening the log has
  // failed.
  options.LogProblem = "Cannot open the log file \"Q:\\x.log\". The system cannot find the path specified.";
  package.Description = "Update 2.1";
  Start();
  EXPECT_EQ(Memo(), (Lines{"Update 2.1", options.LogProblem}));
  // Otherwise the window works as without a log: no argument, no closing by
  // itself.
  Click();
  EXPECT_EQ(Memo(), Lines{kDetected});
  Click();
  FinishInstallation(true);
  EXPECT_FALSE(ui.TimerClose.Enabled());
  EXPECT_TRUE(ui.BitBtnExit.Visible());
  EXPECT_EQ(form->ExitCode(), 255);
}

TEST_F(Form2Test, AnUnknownOptionIsNamedAndTheWindowGoesOn) {
  // The test stands in for the command line parser: it gives the unknown options here and the same
  // words as arguments to Start, because the window uses both.
  options.UnknownOptions = {u"/bogus", u"-silently"};
  package.Description = "Update 2.1";
  package.Targets = {Target(1, "System32")};
  Start({"/bogus", "-silently"});
  EXPECT_EQ(Memo(), (Lines{"Update 2.1", messages::UnknownOption("/bogus"), messages::UnknownOption("-silently")}));
  EXPECT_EQ(messages::UnknownOption("/bogus"), "The option \"/bogus\" is not known to this installer; it is ignored.");
  Click();
  Click();
  FinishInstallation(true);
  // Still an argument: the run closes itself after installing.
  EXPECT_TRUE(ui.TimerClose.Enabled());
  EXPECT_EQ(form->ExitCode(), 255);
}

TEST_F(Form2Test, ASecondRunOfThePackageSaysSoInABoxAndEnds) {
  package.Targets = {Target(1, "System32")};
  // Filled before Start because the next statement already reads the package through the fake.
  os.ProgramBytes = package.Bytes();
  // The lock name is derived from the package's target records, so the test works it out from the
  // same bytes. Any other name would leave the installation free and the window would start
  // normally.
  os.HeldLocks = {InstallationLockName(ReadPackageTrailer(*os.OpenProgramFile()).Contents.TargetRecords)};
  Start();
  EXPECT_EQ(Memo(), (Lines{std::string(messages::kInProgress), std::string(messages::kInProgressAdvice)}));
  ASSERT_EQ(os.MessageBoxes.size(), 1u);
  EXPECT_EQ(os.MessageBoxes[0].Text,
            std::string(messages::kInProgress) + "\r\n" + std::string(messages::kInProgressAdvice));
  EXPECT_FALSE(ui.BitBtnInstall.Visible());
  EXPECT_TRUE(ui.BitBtnExit.Visible());
  EXPECT_EQ(form->ExitCode(), kExitInProgress);
  // The button is hidden, but the handler is called all the same and must not start a worker.
  Click();
  EXPECT_EQ(worker_, nullptr);
  form->BitBtnExitClick();
  // Closing through Exit must keep the code and not reset it to 0, so that whoever started this
  // run can tell why it ended.
  EXPECT_EQ(form->ExitCode(), kExitInProgress);
}

// No click appears in this test: activation alone runs the check. The installation stays out of
// reach because the button has its new caption but is disabled.
TEST_F(Form2Test, CheckOnlyChecksAtOnceAndNeverOffersInstall) {
  options.CheckOnly = true;
  package.Targets = {Target(1, "System32")};
  Start();
  EXPECT_EQ(Memo(), (Lines{kDetected, std::string(messages::kCheckOnly)}));
  EXPECT_EQ(ui.BitBtnInstall.Caption(), "Install");
  EXPECT_FALSE(ui.BitBtnInstall.Enabled());
  EXPECT_EQ(form->ExitCode(), kExitWouldInstall);
  EXPECT_FALSE(ui.TimerClose.Enabled()) << "the person reads the outcome and presses Exit";
  EXPECT_EQ(worker_, nullptr);

  // A required target that is missing gives its code.
  os.Registry.clear();
  package.Targets = {Target(1, "", {{"SOFTWARE\\A", "V"}})};
  // Builds a new window from the changed package; the target now depends on a registry value that
  // does not exist.
  Start();
  EXPECT_EQ(form->ExitCode(), kExitTargetNotFound);
}

TEST_F(Form2Test, FailedRerunStepEndsInTheFailureLine) {
  // Logon and environment block still succeed, so the failure comes at the last step, with two
  // handles open that must be released.
  security.ProcessStart = {false, 1314};
  security.ErrorTexts[1314] = "A required privilege is not held by the client.\r\n";
  Start({}, true);
  Click();
  Click();
  ArchiveErrorCode = 9;
  FinishInstallation(false);
  ASSERT_EQ(security.MessageBoxes.size(), 1u);
  EXPECT_EQ(security.MessageBoxes[0].Text,
            "Could not create process\r\nA required privilege is not held by the client");
  ASSERT_FALSE(os.MessageBoxes.empty());
  // No copy ever ran, so the exit code stays at 0. Only 255 means success, so 0 leads to the
  // failure line.
  EXPECT_EQ(os.MessageBoxes.back().Text, "ExitCode0");
  EXPECT_EQ(Memo(), (Lines{kNeeds, kFailed}));
  EXPECT_TRUE(security.OpenHandles.empty());
  EXPECT_EQ(form->ExitCode(), 9);
}

TEST_F(Form2Test, MemoExplainsTheCredentialsWhileTheDialogIsShown) {
  // Runs while the dialog is open, the only time this state of the window can be seen. The buttons
  // are hidden, so the dialog is the person's only way on.
  person = [this](HeadlessPasswordDlgWindow& dialog) {
    EXPECT_TRUE(ui.Memo1.Visible());
    EXPECT_EQ(Memo(), Lines{kNeeds});
    EXPECT_FALSE(ui.BitBtnExit.Visible());
    EXPECT_FALSE(ui.BitBtnInstall.Visible());
    dialog.PressCancel();
  };
  Start({}, true);
  Click();
  Click();
  ArchiveErrorCode = 10;
  FinishInstallation(false);
  EXPECT_EQ(Memo(), (Lines{kNeeds, kAborted}));
  // Logons are tested only on OK, so a cancelled dialog must not have sent the typed credentials
  // to the system.
  EXPECT_TRUE(security.Logons.empty()) << "Cancel tests nothing";
  EXPECT_TRUE(security.MessageBoxes.empty());
}

TEST(RerunArgumentsTest, EveryTargetKeepsItsPlace) {
  EXPECT_EQ(RerunArguments({}), Lines{"withRightAdmin"});
  // Empty folders become "*" even at the end of the list. Dropping the second one would move "D:\B
  // c\" from the third target to the second.
  EXPECT_EQ(RerunArguments({"C:\\A", "", "D:\\B c\\", ""}), (Lines{"withRightAdmin", "C:\\A", "*", "D:\\B c\\", "*"}));
}

TEST(UacAdviceTest, TenLinesJoinedByCarriageReturns) {
  const std::string text = UacAdviceText();
  // Nine separators make ten lines. The check for '\n' below keeps the separators single
  // characters.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\r'), 9);
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_EQ(text.substr(0, text.find('\r')), "Please check that the UAC \"User Account Control\" is disabled.");
  EXPECT_EQ(text.substr(text.rfind('\r') + 1), "To enable UAC, simply tick or select the checkbox again.");
  EXPECT_NE(text.find("\r5. Clear the tick or check mark on the box beside the Use User Account Contol(UAC).\r"),
            std::string::npos);
}

// The parameter says whether the worker reports success.
class UnattendedFinishTest : public Form2Test, public ::testing::WithParamInterface<bool> {};

TEST_P(UnattendedFinishTest, AnyArgumentHidesTheWindowAndClosesItLater) {
  const bool success = GetParam();
  // The first argument differs from the known word only in case, so it does not start the elevated
  // run but still counts as an argument. Elevation is offered too, to show that such a run never
  // uses it.
  Start({"WITHRIGHTADMIN", "C:\\X"}, true);
  EXPECT_EQ(worker_, nullptr) << "only the exact argument installs at once";
  EXPECT_EQ(form->DestinationFolders(), std::vector<std::string>{});
  Click();
  Click();
  // Code 10 would normally lead to a re-run. With arguments present it must only become the exit
  // code, since nobody may be there to answer a dialog.
  ArchiveErrorCode = 10;
  FinishInstallation(success);
  EXPECT_EQ(Memo(), success ? Lines{kDone} : Lines{}) << "a failure adds nothing";
  EXPECT_EQ(dialogs.Shown, 0);
  EXPECT_FALSE(ui.Form.Visible());
  EXPECT_TRUE(ui.TimerClose.Enabled());
  EXPECT_FALSE(ui.Form.Closed());
  // Calls the timer's handler by hand. It switches the timer off as well as closing the window, so
  // it cannot fire again.
  form->TimerCloseTimer();
  EXPECT_FALSE(ui.TimerClose.Enabled());
  EXPECT_TRUE(ui.Form.Closed());
  EXPECT_EQ(form->ExitCode(), success ? 255 : 10);
}

INSTANTIATE_TEST_SUITE_P(Outcomes, UnattendedFinishTest, ::testing::Bool(),
                         [](const auto& testInfo) { return std::string(testInfo.param ? "Succeeded" : "Failed"); });

// The arguments take the place of detection: the first word starts the installation during
// activation, and the rest are destinations by position.
TEST_F(Form2Test, ElevatedRunInstallsAtOnceIntoTheGivenFolders) {
  struct Case {
    std::vector<std::string> arguments;
    std::vector<std::string> destinations;
  };
  // Too few folders are filled up with empty ones, extra ones are dropped, and "*" becomes an
  // empty destination. The second target is "System32", yet with only one folder given it stays
  // empty, as nothing is looked up in this mode.
  for (const Case& c : {Case{{"withRightAdmin", "C:\\A", "D:\\B c"}, {"C:\\A", "D:\\B c"}},
                        Case{{"withRightAdmin", "C:\\A"}, {"C:\\A", ""}},
                        Case{{"withRightAdmin", "C:\\A", "D:\\B", "E:\\extra"}, {"C:\\A", "D:\\B"}},
                        Case{{"withRightAdmin", "*", "D:\\B"}, {"", "D:\\B"}}, Case{{"withRightAdmin"}, {"", ""}}}) {
    SCOPED_TRACE(c.arguments.size());
    package.Targets = {Target(1, "", {{"SOFTWARE\\A", "V"}}), Target(1, "System32")};
    // Cleared so that the check after Start proves this pass made its own worker, not the one
    // before.
    worker_ = nullptr;
    // The last pass left the shared timer running, which would make the check at the end of this
    // pass meaningless.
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
  // The package also carries a description and a watched program, so the test shows that a damaged
  // package displays neither and runs no check.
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
  // Nobody watches the elevated copy, so instead of waiting for Exit it hides and closes by timer.
  Start({"withRightAdmin", "C:\\A"});
  EXPECT_EQ(worker_, nullptr);
  EXPECT_FALSE(ui.Form.Visible());
  EXPECT_TRUE(ui.TimerClose.Enabled());
  // The starting run takes only 255 as success, so 0 makes it report a failure.
  EXPECT_EQ(form->ExitCode(), 0);
}

TEST_F(Form2Test, UnreadableProgramFileShowsTheErrorBox) {
  os.ProgramFileOpens = false;
  os.Path = "C:\\Downloads\\setup.exe";
  Start();
  ASSERT_EQ(os.MessageBoxes.size(), 1u);
  EXPECT_EQ(os.MessageBoxes[0].Caption, "setup");
  // The exception text ends without a full stop, and the box adds one.
  EXPECT_EQ(os.MessageBoxes[0].Text,
            "Cannot open file \"C:\\Downloads\\setup.exe\". The system cannot find the file specified.");
  EXPECT_FALSE(ui.BitBtnInstall.Visible());
  EXPECT_TRUE(ui.BitBtnExit.Visible());
}

TEST_F(Form2Test, WorkerThatCannotBeCreatedLeavesAWayOut) {
  // The failure comes after the window has switched to the copy state with its buttons hidden.
  // Without a way back, the person would be left with no button to press.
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

// The caption is the file name without its folder, cut at the first dot, with everything after the
// first character in lower case. "MyApp.Update.exe" thus gives "Myapp".
TEST(ErrorBoxTest, CaptionAndText) {
  struct Case {
    const char* path;
    const char* caption;
  };
  // The dot in the folder "x.y" must not cut the name, and a colon ends the path part just as a
  // backslash does. Byte 0xC4 shows that a first character outside ASCII is kept.
  for (const Case& c : {Case{"C:\\Downloads\\installer.exe", "installer"}, Case{"C:\\x\\SETUP.EXE", "Setup"},
                        Case{"C:\\x\\MyApp.Update.exe", "Myapp"}, Case{"C:\\x.y\\NoDot", "Nodot"},
                        Case{"D:ABC.exe", "Abc"}, Case{"C:\\x\\\xC4PFEL.exe", "\xC4pfel"}}) {
    EXPECT_EQ(ErrorBoxCaption(c.path), c.caption) << c.path;
  }
  struct TextCase {
    const char* message;
    const char* text;
  };
  // A full stop is added when the last character's code is above that of '.', 0x2E. So "Really?"
  // gains one, as '?' is 0x3F, while '(' at 0x28 and '-' at 0x2D stay as they are. Byte 0xE9 must
  // be compared as unsigned, or it would count as negative and get none. An empty message stays
  // empty.
  for (const TextCase& c :
       {TextCase{"Invalid data type for 'X'", "Invalid data type for 'X'"},
        TextCase{"Stream read error", "Stream read error."}, TextCase{"Done.", "Done."},
        TextCase{"Really?", "Really?."}, TextCase{"Ends with (", "Ends with ("}, TextCase{"Ends with -", "Ends with -"},
        TextCase{"", ""}, TextCase{"Caf\xE9", "Caf\xE9."}}) {
    EXPECT_EQ(ErrorBoxText(c.message), c.text) << c.message;
  }
}

TEST(ErrorBoxTest, CaptionKeepsDoubleByteCharactersWhole) {
  // CP932: U+30BD is 0x83 0x5C (its second byte a backslash), U+8868 0x95
  // 0x5C, U+FF21 0x82 0x60 and U+FF41 0x82 0x81.
  const za::TAnsiCodePageForTests codePage(932);
  struct Case {
    const char* path;
    const char* caption;
  };
  // A second byte of 0x5C is part of a character and must not end the folder. In the third case
  // the first full-width letter is kept and only the second is lowered, from 0x82 0x60 to 0x82
  // 0x81, so lowering works on whole characters and not on bytes.
  for (const Case& c :
       {Case{"C:\\x\\\x83\x5C\x95\x5C.exe", "\x83\x5C\x95\x5C"}, Case{"C:\\x\\\x95\x5CSETUP.exe", "\x95\x5Csetup"},
        Case{"C:\\x\\\x82\x60\x82\x60.exe", "\x82\x60\x82\x81"}, Case{"C:\\\x95\x5C\\Setup.v2.exe", "Setup"},
        Case{"C:\\x\\\x95\x5C", "\x95\x5C"}}) {
    EXPECT_EQ(ErrorBoxCaption(c.path), c.caption) << c.path;
  }
}

}  // namespace
}  // namespace installer
