// The silent run: TForm2's workflow from activation to its exit code with no
// window and nobody to click, every outcome's own code, the log it leaves,
// and no message box at any time. The real worker installs into a
// temporary folder.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "FakeOsServices.h"
#include "InstallTransaction.h"
#include "InstallerOptions.h"
#include "MemoryLogFile.h"
#include "RunResult.h"
#include "SilentRun.h"
#include "TestFiles.h"
#include "TestPackage.h"
#include "TestZipBuilder.h"
#include "WideSysUtils.h"
#include "WideSystem.h"
#include "main.h"

namespace installer {
namespace {

using testing::FakeOsServices;
using testing::LogTexts;
using testing::MemoryLogFile;
using testing::TestPackage;
using testing::TestTarget;
using za::test::TempFolder;
using za::test::TestZipBuilder;
using Lines = std::vector<std::string>;

// The registry key of the default target's lookup. The fixture stores the folder under it and the
// refusal cases overwrite or clear it, so both sides must use the same text.
constexpr char kKey[] = "SOFTWARE\\Vendor\\App";

// Every test starts from a run that would succeed: one required target whose folder is registered
// and exists, and an archive of two files. A test changes the public members first and then calls
// Run(), which builds window and form, runs them to the end and returns the process's exit code.
// What is left to inspect afterwards is the disk under root, the log lines, the recorded calls in
// os, and result.
class SilentRunTest : public ::testing::Test {
 protected:
  SilentRunTest() {
    // This variable lives outside the fixture, so a code left by one test would still be there in
    // the next. It is cleared here and again in the destructor.
    ArchiveErrorCode = 0;
    destination = za::WideToAnsi(root.Join(u"app"));
    std::filesystem::create_directory(root.FsPath() / "app");
    // The folder is made on disk for the real worker and is also listed in the fake.
    os.Folders.insert(destination);
    os.SetString(kKey, "InstallDir", destination);
    TestTarget target;
    target.Name = "Application";
    target.Lookups = {{kKey, "InstallDir"}};
    // Matches the two entries of the archive below. A test that swaps the archive adjusts the
    // count with it, as the recovery test does with its single file.
    target.FileCount = 2;
    package.Targets = {target};
    package.Archives = {TestZipBuilder().AddFile("app.exe", "program").AddFile("lib/app.dll", "library").Build().bytes};
  }
  ~SilentRunTest() override { ArchiveErrorCode = 0; }

  // Returns what EndRun() gives, which is the code after the scheme is applied. With ecMsi an
  // installed package therefore returns 0 here, not 255.
  std::int32_t Run(std::vector<std::string> arguments = {}, WorkerFactory factory = InstallerWorkerFactory()) {
    // Built only when empty. Bytes a test has prepared, such as a shortened package, are kept, and
    // a second Run() in the same test reuses the first one's bytes: changes made to package in
    // between have no effect.
    if (os.ProgramBytes.empty()) os.ProgramBytes = package.Bytes();
    RunOptions options;
    options.Silent = true;
    options.CheckOnly = checkOnly;
    options.Log = &log;
    // Each run starts with controls of its own, as each process does.
    window = std::make_unique<SilentForm2>();
    // The form is local and ends with this call, while the window is a member and can still be
    // examined by the test.
    TForm2 form(window->Controls(), os, std::move(arguments), std::move(factory), {}, options);
    const std::int32_t code = RunSilently(form, *window);
    // The program's own end of the run: the code under its scheme, the log
    // line and the result file.
    result = CollectRunResult(form);
    // Set after CollectRunResult(), whose assignment replaces the whole result, and before
    // EndRun(), which reads both values.
    result.Scheme = scheme;
    result.OwnCode = code;
    return EndRun(result, log, resultPath, "test");
  }
  Lines Texts() const { return LogTexts(written); }
  // Compares whole lines, so a test must give the complete text. Where only the start is known,
  // the test searches Texts() itself.
  bool Logged(const std::string& line) const {
    const Lines texts = Texts();
    return std::find(texts.begin(), texts.end(), line) != texts.end();
  }
  // For failure messages: shows the whole log when an expected line is absent.
  std::string AllLines() const {
    std::string all;
    for (const std::string& line : Texts()) all += line + "\n";
    return all;
  }

  bool checkOnly = false;
  ExitCodeScheme scheme = ExitCodeScheme::ecOwn;
  // Unset unless a test asks for a result file; the tests that expect nothing but "app/" under
  // root depend on that.
  std::optional<std::u16string> resultPath;
  RunResult result;
  TempFolder root;
  std::string destination;
  FakeOsServices os;
  TestPackage package;
  std::unique_ptr<SilentForm2> window;
  // Must stay declared before log, whose file writes into this vector: members are constructed in
  // this order and destroyed in reverse.
  Lines written;
  InstallLog log{std::make_unique<MemoryLogFile>(written), 7};
};

TEST_F(SilentRunTest, ChecksDetectsAndInstallsWithoutAPerson) {
  package.Watched = {"absent.exe", "helper.dll"};
  EXPECT_EQ(Run(), kExitInstalled);
  EXPECT_EQ(za::test::ReadFileText(root.FsPath() / "app" / "lib" / "app.dll"), "library");
  EXPECT_TRUE(os.MessageBoxes.empty());
  EXPECT_FALSE(window->Form.Visible());
  // The window's steps in its order, each told in the log.
  for (const std::string& line :
       Lines{"Watched program \"absent.exe\": not running", "Watched library \"helper.dll\": not loaded",
             "Target 1 \"Application\": HKLM\\SOFTWARE\\Vendor\\App \"InstallDir\" gives the "
             "folder " +
                 destination,
             std::string(messages::kDetected), "Target 1: staging into " + destination, "Written: app.exe (7 bytes)",
             "Written: lib\\app.dll (7 bytes)", "Target 1: staged", "Commit: moving 2 files into place", "Commit: done",
             "Target 1: done", "Clean-up: done", std::string(messages::kInstallationDone),
             "Exit code 255: the package was installed"}) {
    // Each line is looked up on its own, wherever it stands. The byte counts come from the
    // fixture's contents: "program" and "library" have 7 characters each.
    EXPECT_TRUE(Logged(line)) << line << "\nnot in:\n" << AllLines();
  }
  // The exit code must be the last thing logged, after the clean-up.
  EXPECT_EQ(Texts().back(), "Exit code 255: the package was installed");
}

struct RefusalCase {
  const char* label;
  // Called before Run(), so it may change the system, the package, or the finished program bytes.
  std::function<void(FakeOsServices&, TestPackage&)> arrange;
  std::int32_t code;
  // Must be the complete line, since Logged() does not search for parts.
  const char* why;  // a line of the log
};

// Combines the fixture with the parameter, so each case gets its own folder, fake system and log.
class SilentRefusalTest : public SilentRunTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(SilentRefusalTest, EndsWithItsOwnCodeAndSaysWhyInTheLog) {
  const RefusalCase& c = GetParam();
  c.arrange(os, package);
  EXPECT_EQ(Run(), c.code);
  EXPECT_TRUE(Logged(c.why)) << c.why << "\nnot in:\n" << AllLines();
  // The last line is built from the code itself, so code and explanation cannot drift apart.
  EXPECT_EQ(Texts().back(), "Exit code " + std::to_string(c.code) + ": " + ExitCodeMeaning(c.code));
  EXPECT_TRUE(os.MessageBoxes.empty());
  // The listing includes files below "app/", so a staged file left behind would fail this too.
  EXPECT_EQ(root.List(), Lines{"app/"}) << "nothing is installed";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SilentRefusalTest,
    ::testing::Values(
        RefusalCase{"ProgramRunning",
                    [](FakeOsServices& os, TestPackage& p) {
                      // "App.exe" has to match the running "APP.EXE" regardless of case, and the
                      // message keeps the package's spelling. The library listed before it is not
                      // loaded and does not stop the run.
                      p.Watched = {"helper.dll", "App.exe"};
                      os.Snapshots = {std::vector<ProcessEntry>{{4, "system"}, {77, "APP.EXE"}}};
                    },
                    kExitProgramRunning, "The program \"App.exe\" is currently running!"},
        RefusalCase{"LibraryLoaded",
                    [](FakeOsServices& os, TestPackage& p) {
                      p.Watched = {"helper.dll"};
                      os.LoadedModules = {"helper.dll"};
                    },
                    kExitLibraryLoaded, "The dynamic-link library \"helper.dll\" is currently loaded in memory!"},
        RefusalCase{"RequiredTargetMissing", [](FakeOsServices& os, TestPackage&) { os.Registry.clear(); },
                    kExitTargetNotFound, "Target 1 \"Application\": not found, and it is required"},
        RefusalCase{"RegistryValueIsANumber",
                    [](FakeOsServices& os, TestPackage&) { os.SetString(kKey, "InstallDir", "1234", 4); },
                    kExitRegistryValueUnusable, "Error: Invalid data type for 'InstallDir'"},
        RefusalCase{"DamagedPackage",
                    [](FakeOsServices& os, TestPackage& p) {
                      // Filled in here so that Run() does not build an intact package. Cutting 3
                      // bytes off the end displaces the trailer, and the target records no longer
                      // fit.
                      os.ProgramBytes = p.Bytes();
                      os.ProgramBytes.resize(os.ProgramBytes.size() - 3);
                    },
                    kExitPackageDamaged,
                    "The package is damaged: The target count is negative or its records do not fit the file."},
        RefusalCase{
            "PackageCannotBeOpened", [](FakeOsServices& os, TestPackage&) { os.ProgramFileOpens = false; },
            kExitPackageDamaged,
            "Error: Cannot open file \"C:\\Downloads\\Setup.exe\". The system cannot find the file specified."}),
    [](const auto& param) { return std::string(param.param.label); });

TEST_F(SilentRunTest, AFileThatCannotBeWrittenEndsWithTheEnginesCodeAndNoRerun) {
  // A file where the item's folder should be: error 10, which in a window
  // would ask for administrator credentials.
  za::test::WriteFileText(root.FsPath() / "app" / "lib", "a file where a folder should be");
  // The engine's own code is passed through, not replaced by the general kExitInstallationFailed.
  EXPECT_EQ(Run(), 10);
  EXPECT_TRUE(os.MessageBoxes.empty());
  const Lines texts = Texts();
  EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [](const std::string& line) {
    // rfind from position 0 is a prefix test; the reason after the item's name is left open.
    return line.rfind("Failed: lib\\app.dll: ", 0) == 0;
  })) << AllLines();
  EXPECT_TRUE(Logged("The installation failed, error code 10"));
  EXPECT_FALSE(Logged(std::string(messages::kNeedsAdministrator)));
}

TEST_F(SilentRunTest, AFailureWithoutAnEngineCodeIsNotReportedAsNothingInstalled) {
  // An archive that cannot be opened raises without a failure event; the
  // code of what it raised is the outcome ("Invalid archive file.").
  package.Archives = {std::vector<std::uint8_t>(40, 0x11)};
  EXPECT_EQ(Run(), 18);
  EXPECT_TRUE(os.MessageBoxes.empty());

  // A worker whose Start() throws, so the run ends with the target found but no installation
  // begun.
  class Unstartable final : public InstallationWorker {
   public:
    // The kind of exception std::thread throws when the system cannot provide another thread.
    void Start() override { throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)); }
    bool Succeeded() const override { return false; }
  };
  written.clear();
  // Built by hand to see the code of RunSilently() itself, without EndRun(). The package comes
  // from the first Run(), which has filled os.ProgramBytes.
  SilentForm2 second;
  RunOptions options;
  options.Silent = true;
  options.Log = &log;
  TForm2 form(
      second.Controls(), os, {}, [](const InstallationJob&) { return std::make_unique<Unstartable>(); }, {}, options);
  EXPECT_EQ(RunSilently(form, second), kExitInstallationFailed);
  EXPECT_TRUE(os.MessageBoxes.empty());
}

TEST_F(SilentRunTest, TheElevatedCopyInstallsIntoItsFoldersWithoutChecking) {
  // With no registry entry and the watched program running, an ordinary run would be refused twice
  // over. The copy gets its folder as an argument instead.
  os.Registry.clear();
  package.Watched = {"App.exe"};
  os.Snapshots = {std::vector<ProcessEntry>{{77, "APP.EXE"}}};
  EXPECT_EQ(Run({"withRightAdmin", destination}), kExitInstalled);
  EXPECT_EQ(os.SnapshotCalls, 0);
  EXPECT_TRUE(os.RegistryReads.empty());
  EXPECT_EQ(za::test::ReadFileText(root.FsPath() / "app" / "app.exe"), "program");
}

TEST_F(SilentRunTest, ASecondRunOfThePackageRefusesAtOnce) {
  // Filled before Run() because the lock's name is derived from the target records in the finished
  // package.
  os.ProgramBytes = package.Bytes();
  TrailerResult trailer = ReadPackageTrailer(*os.OpenProgramFile());
  const std::string lock = InstallationLockName(trailer.Contents.TargetRecords);
  os.HeldLocks = {lock};
  EXPECT_EQ(Run(), kExitInProgress);
  EXPECT_TRUE(Logged(std::string(messages::kInProgress))) << AllLines();
  EXPECT_TRUE(os.MessageBoxes.empty());
  EXPECT_EQ(os.SnapshotCalls, 0) << "nothing is checked";
  EXPECT_EQ(root.List(), Lines{"app/"});
  // The elevated copy runs while its parent holds the lock.
  EXPECT_EQ(Run({"withRightAdmin", destination}), kExitInstalled);
}

TEST_F(SilentRunTest, TheLockNameFollowsTheTargetsFolderRules) {
  TestPackage other = package;
  other.Description = "Another text";
  other.Targets[0].Name = "Renamed";
  // Takes the records through the package's bytes and back, as a real run reads them.
  auto records = [](const TestPackage& p) {
    za::TZAMemoryStream file(p.Bytes());
    return ReadPackageTrailer(file).Contents.TargetRecords;
  };
  const std::string name = InstallationLockName(records(package));
  // Names under "Global\" are shared by all sessions on Windows, so a run in another user's
  // session meets the same lock.
  EXPECT_EQ(name.rfind("Global\\ZipInstaller.", 0), 0u) << name;
  EXPECT_EQ(InstallationLockName(records(other)), name) << "same folders, same lock";
  other.Targets[0].Lookups = {{"SOFTWARE\\Vendor\\Other", "InstallDir"}};
  // Only the lookup differs from the comparison before, so the lookup is what changes the name.
  EXPECT_NE(InstallationLockName(records(other)), name);
}

TEST_F(SilentRunTest, CheckOnlyFindsTheTargetsAndInstallsNothing) {
  checkOnly = true;
  resultPath = root.Join(u"out\\result.json");
  EXPECT_EQ(Run(), kExitWouldInstall);
  // Nothing in the test creates "out", so writing the result file has to create its folder. "app/"
  // stays empty.
  EXPECT_EQ(root.List(), (Lines{"app/", "out/", "out/result.json"}));
  EXPECT_TRUE(Logged("Exit code 0: with /CHECK: the package would install")) << AllLines();
  ASSERT_EQ(result.Targets.size(), 1u);
  EXPECT_EQ(result.Targets[0].State, "found");
  EXPECT_EQ(result.Targets[0].Folder, destination);

  os.Registry.clear();
  // checkOnly is still set: a check reports the same refusal code as a real run.
  EXPECT_EQ(Run(), kExitTargetNotFound);
  EXPECT_EQ(result.Targets[0].State, "not found");
}

TEST_F(SilentRunTest, MsiCodesForSuccessAndFailure) {
  scheme = ExitCodeScheme::ecMsi;
  EXPECT_EQ(Run(), 0);
  // The log keeps the run's own code beside the one the process ends with, so the cause is not
  // lost in the conversion.
  EXPECT_TRUE(Logged("Exit code 255: the package was installed; ends with 0 (msi)")) << AllLines();
  os.Registry.clear();
  // Windows Installer's code for a failed installation; here it stands for kExitTargetNotFound.
  EXPECT_EQ(Run(), 1603);
}

TEST_F(SilentRunTest, TheResultFileTellsWhatHappened) {
  TestTarget optional;
  optional.Name = "Optional";
  // Not required, so its missing folder is reported as "not found" and the run goes on to install
  // the other target.
  optional.Required = 0;
  optional.Lookups = {{"SOFTWARE\\Vendor\\Missing", "InstallDir"}};
  package.Targets.push_back(optional);
  package.Archives.push_back(TestZipBuilder().AddFile("x.txt", "x").Build().bytes);
  resultPath = root.Join(u"result.json");
  EXPECT_EQ(Run(), kExitInstalled);
  const std::string installed = za::test::ReadFileText(root.FsPath() / "result.json");
  // Fragments are searched for, so layout and further fields may change. "filesWritten" is 2
  // because the optional target's x.txt is never written.
  for (const std::string& part :
       {std::string("\"mode\": \"install\""), std::string("\"outcome\": \"the package was installed\""),
        std::string("\"exitCode\": 255"), std::string("\"name\": \"Application\""),
        std::string("\"state\": \"installed\""), std::string("\"name\": \"Optional\""), std::string("\"folder\": null"),
        std::string("\"state\": \"not found\""), std::string("\"filesWritten\": 2"),
        std::string("\"failure\": null")}) {
    EXPECT_NE(installed.find(part), std::string::npos) << part << "\nnot in:\n" << installed;
  }

  // A failure names the item and its code.
  std::filesystem::remove_all(root.FsPath() / "app" / "lib");
  // The first run created "lib" as a folder. With a file in its place, app.dll has nowhere to go
  // and the second run fails, overwriting the same result file.
  za::test::WriteFileText(root.FsPath() / "app" / "lib", "a file where a folder should be");
  EXPECT_EQ(Run(), 10);
  const std::string failed = za::test::ReadFileText(root.FsPath() / "result.json");
  // JSON doubles the backslash, and the C++ literal doubles it again: four here are two in the
  // file and one in the item's name.
  for (const std::string& part : {std::string("\"exitCode\": 10"), std::string("\"state\": \"failed\""),
                                  std::string("\"item\": \"lib\\\\app.dll\""), std::string("\"code\": 10")}) {
    EXPECT_NE(failed.find(part), std::string::npos) << part << "\nnot in:\n" << failed;
  }
}

TEST(SilentExitCode, MapsEveryWayARunEnds) {
  struct Case {
    bool loaded;
    CheckResult check;
    bool started;
    // Counts only when started is true; the rows without a started worker leave it 0.
    std::int32_t formCode;
    std::int32_t code;
  };
  // Once the worker has started, the form's code decides: 255 means installed, and 9 or 27 pass
  // through unchanged. A 0 becomes kExitInstallationFailed, since a worker that started and left
  // no code must not look like a success.
  const Case cases[] = {
      {false, CheckResult::crNotChecked, false, 0, kExitPackageDamaged},
      {true, CheckResult::crProgramRunning, false, 0, kExitProgramRunning},
      {true, CheckResult::crLibraryLoaded, false, 0, kExitLibraryLoaded},
      {true, CheckResult::crRegistryError, false, 0, kExitRegistryValueUnusable},
      {true, CheckResult::crNotDetected, false, 0, kExitTargetNotFound},
      {true, CheckResult::crNotChecked, false, 0, kExitInstallationFailed},  // another error ended the check
      {true, CheckResult::crDetected, false, 0, kExitInstallationFailed},    // the worker did not start
      {true, CheckResult::crDetected, true, 255, kExitInstalled},
      {true, CheckResult::crNotChecked, true, 255, kExitInstalled},  // the elevated copy checks nothing
      {true, CheckResult::crDetected, true, 9, 9},
      {true, CheckResult::crDetected, true, 27, 27},
      {true, CheckResult::crDetected, true, 0, kExitInstallationFailed},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SilentExitCode(c.loaded, c.check, c.started, c.formCode), c.code)
        << c.loaded << " " << static_cast<int>(c.check) << " " << c.started << " " << c.formCode;
  }
}

// The file-system calls of a transaction that stops, as a crash would,
// when its second move starts.
class StopAtSecondMove final : public TransactionFiles {
 public:
  // Not derived from std::exception, so a handler for ordinary errors does not catch it and turn
  // the crash into a normal failure.
  struct Stop {};
  bool Move(const std::u16string& from, const std::u16string& to) override {
    // Thrown before the call is passed on, so the first move is on disk and the second never
    // happens.
    if (++m_moves == 2) throw Stop{};
    return TransactionFiles::Move(from, to);
  }

 private:
  int m_moves = 0;
};

// A crash of another package's installation left its journal half-way
// through the commit: the next start of any package undoes it before
// anything else, and says so in the memo and the log.
TEST_F(SilentRunTest, AnInterruptedInstallationIsUndoneFirst) {
  const std::u16string app = root.Join(u"app");
  za::test::WriteFileText(root.FsPath() / "app" / "app.exe", "old program");
  // The folder where the crashed transaction announces itself and where the later run looks for
  // it.
  os.Recovery = root.Join(u"agreed");
  {
    StopAtSecondMove files;
    InstallTransaction crashed(files, {app}, {});
    // Leaves the lock's name with the announcement, so that the next run can find out whether the
    // installation is still in progress.
    crashed.Announce(os.Recovery, "Global\\ZipInstaller.crashed");
    ASSERT_TRUE(crashed.Begin({app}));
    za::test::WriteFileText(root.FsPath() / "app" / "~za00000001.tmp", "half-installed program");
    // One staged file replacing an existing one takes two moves: the old app.exe goes aside, then
    // the temporary file takes its name. Stopping at the second leaves no app.exe at all.
    crashed.AddStaged({{app + u"\\~za00000001.tmp", app + u"\\app.exe", za::kInvalidFileAttributes, true}}, {});
    // The transaction object is destroyed at the end of this block, and the next assertion shows
    // that this alone does not restore the file. Only the journal on disk is left to do it.
    EXPECT_THROW(crashed.Commit(), StopAtSecondMove::Stop);
  }
  ASSERT_FALSE(za::WideFsFileExists(app + u"\\app.exe")) << "moved aside when the crash came";

  package.Archives = {TestZipBuilder().AddFile("readme.txt", "new readme").Build().bytes};
  package.Targets[0].FileCount = 1;
  EXPECT_EQ(Run(), kExitInstalled);
  // The new package holds only readme.txt, so this content can come only from the rollback.
  EXPECT_EQ(za::test::ReadFileText(root.FsPath() / "app" / "app.exe"), "old program");
  EXPECT_TRUE(Logged("Recovery: an interrupted installation is rolled back")) << AllLines();
  EXPECT_TRUE(Logged(std::string(messages::kInterruptedUndone))) << AllLines();
  EXPECT_EQ(os.LockRequests.back(), "Global\\ZipInstaller.crashed") << "taken: nobody runs it any more";
  for (const auto& item : std::filesystem::recursive_directory_iterator(root.FsPath()))
    EXPECT_FALSE(item.path().filename().string().starts_with("~za")) << item.path();
  // The announcement is gone as well, so a later start finds nothing to undo.
  EXPECT_TRUE(std::filesystem::is_empty(root.FsPath() / "agreed"));
}

}  // namespace
}  // namespace installer
