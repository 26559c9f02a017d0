// The installation worker with real extraction into temporary folders: the
// gauge's range and steps, skipped targets, overwriting, the stop at the
// first failed target with its error code, the single notice, and the
// window's outcome when TForm2 drives a real worker.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "FakeOsServices.h"
#include "InstallerFixture.h"
#ifndef _WIN32
#include "FileSizeLimit_posix.h"
#endif
#include "HeadlessWindow.h"
#include "MemoryLogFile.h"
#include "TestFiles.h"
#include "TestPackage.h"
#include "TestZipBuilder.h"
#include "WideSysUtils.h"
#include "WideSystem.h"
#include "WideWindows.h"
#include "ZAConst.h"
#include "main.h"
#include "mainprocess.h"

namespace installer {
namespace {

using testing::Ansi;
using testing::InstallerTest;
using testing::Lines;
using testing::PostingWindow;
using testing::TestPackage;
using testing::TestTarget;
using testing::Zip;
using za::test::TempFolder;
using za::test::TestZipBuilder;

TEST_F(InstallerTest, ExtractsTargetsWithADestinationAndCountsTheirFiles) {
  // Folders move nothing: three files against a count of five.
  AddTarget(Zip(TestZipBuilder().AddFolder("sub/").AddFile("a.txt", "alpha").AddFile("sub/b.txt", "beta", 8)),
            Folder(u"one"), 5);
  // Not a ZIP archive at all: only skipping it lets the run succeed.
  AddTarget({'n', 'o', 't', ' ', 'z', 'i', 'p'}, "", 7);
  AddTarget(Zip(TestZipBuilder().AddFile("c.txt", std::string(70000, 'c'), 8)), Folder(u"three"), 1);
  Install();

  EXPECT_TRUE(succeeded);
  EXPECT_EQ(ArchiveErrorCode, 0);
  EXPECT_EQ(maxAtCreation, 6);
  EXPECT_EQ(progressAtCreation, 0);
  EXPECT_EQ(gauge.MaxValue(), 6);
  EXPECT_EQ(gauge.Progress(), 3);
  EXPECT_EQ(root.List(), (Lines{"one/", "one/a.txt", "one/sub/", "one/sub/b.txt", "three/", "three/c.txt"}));
  EXPECT_EQ(Content(u"one/a.txt"), "alpha");
  EXPECT_EQ(Content(u"one/sub/b.txt"), "beta");
  EXPECT_EQ(Content(u"three/c.txt"), std::string(70000, 'c'));
}

TEST_F(InstallerTest, MoreFilesThanCountedStopTheGaugeAtItsMaximum) {
  AddTarget(Zip(TestZipBuilder().AddFile("a", "1").AddFile("b", "2").AddFile("c", "3")), Folder(u"t"), 2);
  Install();
  EXPECT_TRUE(succeeded);
  EXPECT_EQ(gauge.MaxValue(), 2);
  EXPECT_EQ(gauge.Progress(), 2);
  EXPECT_EQ(root.List(), (Lines{"t/", "t/a", "t/b", "t/c"}));
}

TEST_F(InstallerTest, ExistingFilesAreReplacedReadOnlyOnesToo) {
  std::filesystem::create_directory(root.FsPath() / "t");
  za::test::WriteFileText(root.FsPath() / "t" / "plain.txt", "old plain");
  za::test::WriteFileText(root.FsPath() / "t" / "locked.txt", "old locked");
  ASSERT_TRUE(za::WideFsSetAttributes(root.Join(u"t/locked.txt"), za::kAttrReadOnly));
  AddTarget(Zip(TestZipBuilder().AddFile("plain.txt", "new plain").AddFile("locked.txt", "new locked")), Folder(u"t"),
            2);
  Install();
  EXPECT_TRUE(succeeded);
  EXPECT_EQ(Content(u"t/plain.txt"), "new plain");
  EXPECT_EQ(Content(u"t/locked.txt"), "new locked");
  EXPECT_EQ(gauge.Progress(), 2);
}

TEST_F(InstallerTest, WithoutDestinationsNothingIsExtractedAndTheNoticeComesAtOnce) {
  for (bool withTargets : {false, true}) {
    SCOPED_TRACE(withTargets);
    if (withTargets) {
      AddTarget(Zip(TestZipBuilder().AddFile("a", "1")), "", 3);
      AddTarget({}, "", 4);
    }
    notices = 0;
    Install();
    EXPECT_TRUE(succeeded);
    EXPECT_EQ(gauge.MaxValue(), 0);
    EXPECT_EQ(gauge.Progress(), 0);
    EXPECT_TRUE(root.List().empty());
  }
}

// How the second of three targets fails.
enum class Blocker { bNone, bFileAtFolder, bFolderAtFile };

struct FailureCase {
  const char* label;
  std::vector<std::uint8_t> archive;
  std::optional<std::pair<std::int64_t, std::int64_t>> slice;  // offset and size instead of the archive's own
  Blocker blocker;
  std::int32_t errorCode;
  // The files staged before the run stopped (the gauge counts them): a
  // folder where a file should be fails only when the commit moves the
  // file there, after every target staged.
  std::int32_t staged;
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.label; }

class InstallerFailureTest : public InstallerTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(InstallerFailureTest, StopsAtTheFailedTargetWithItsCode) {
  const FailureCase& c = GetParam();
  AddTarget(Zip(TestZipBuilder().AddFile("f1", "first").AddFile("f2", "first")), Folder(u"one"), 2);
  AddTarget(c.archive, Folder(u"two"), 3);
  AddTarget(Zip(TestZipBuilder().AddFile("g", "third")), Folder(u"three"), 1);
  if (c.slice) std::tie(package.Targets[1].ArchiveOffset, package.Targets[1].ArchiveSize) = *c.slice;
  // What was there before: the failure undoes everything staged.
  Lines expected{"two/"};
  std::filesystem::create_directory(root.FsPath() / "two");
  if (c.blocker == Blocker::bFileAtFolder) {
    za::test::WriteFileText(root.FsPath() / "two" / "dir", "a file where a folder should be");
    expected.push_back("two/dir");
  }
  if (c.blocker == Blocker::bFolderAtFile) {
    std::filesystem::create_directory(root.FsPath() / "two" / "y.txt");
    expected.push_back("two/y.txt/");
  }
  std::sort(expected.begin(), expected.end());

  Install();
  EXPECT_FALSE(succeeded);
  EXPECT_EQ(ArchiveErrorCode, c.errorCode);
  EXPECT_EQ(gauge.MaxValue(), 6);
  EXPECT_EQ(gauge.Progress(), c.staged);
  EXPECT_EQ(root.List(), expected) << "nothing of any target stays, no temporary file either";
  EXPECT_TRUE(report.RolledBack);
  EXPECT_EQ(report.FilesWritten, 0);
}

const std::vector<std::uint8_t> kSecondArchive =
    Zip(TestZipBuilder().AddFile("a.txt", "a").AddFile("dir/x.txt", "x").AddFile("y.txt", "y"));

const std::vector<std::uint8_t> kSecondArchiveWithoutDirectory = [] {
  const za::test::BuiltZip zip =
      TestZipBuilder().AddFile("a.txt", "a").AddFile("dir/x.txt", "x").AddFile("y.txt", "y").Build();
  return std::vector<std::uint8_t>(zip.bytes.begin(),
                                   zip.bytes.begin() + static_cast<std::ptrdiff_t>(zip.centralOffset));
}();

// A bit flipped in the first central header's signature.
const std::vector<std::uint8_t> kSecondArchiveGarbled = [] {
  za::test::BuiltZip zip =
      TestZipBuilder().AddFile("a.txt", "a").AddFile("dir/x.txt", "x").AddFile("y.txt", "y").Build();
  zip.bytes[static_cast<std::size_t>(zip.centralOffset) + 2] ^= 0x01;
  return zip.bytes;
}();

// Bytes in which no ZIP record can be found.
const std::vector<std::uint8_t> kNotAnArchive(300, 0x5A);

using Slice = std::pair<std::int64_t, std::int64_t>;
constexpr std::int64_t kFar = std::int64_t{1} << 40;
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

INSTANTIATE_TEST_SUITE_P(
    Cases, InstallerFailureTest,
    ::testing::Values(
        // The failed file aborts the run: what came before it goes again.
        FailureCase{"FileWhereAFolderShouldBe", kSecondArchive, std::nullopt, Blocker::bFileAtFolder, 10, 3},
        FailureCase{"FolderWhereAFileShouldBe", kSecondArchive, std::nullopt, Blocker::bFolderAtFile, 9, 6},
        // The engine raises without a failure event: its code is the outcome
        // ("Invalid archive file.").
        FailureCase{"NotAnArchive", kNotAnArchive, std::nullopt, Blocker::bNone, 18, 2},
        FailureCase{"EmptyArchive", {}, std::nullopt, Blocker::bNone, 18, 2},
        // Slices that do not lie inside the package file.
        FailureCase{"SliceBeyondTheEnd", kSecondArchive, Slice{64, kFar}, Blocker::bNone, 27, 2},
        FailureCase{"SliceStartingBeyondTheEnd", kSecondArchive, Slice{kFar, 1}, Blocker::bNone, 27, 2},
        FailureCase{"NegativeOffset", kSecondArchive, Slice{-1, 100}, Blocker::bNone, 27, 2},
        FailureCase{"NegativeSize", kSecondArchive, Slice{64, -1}, Blocker::bNone, 27, 2},
        FailureCase{"EndOverflowing", kSecondArchive, Slice{64, kMax}, Blocker::bNone, 27, 2},
        // A directory that had to be rebuilt from the local headers: the
        // archive is damaged, and nothing of it is written.
        FailureCase{"DirectoryGone", kSecondArchiveWithoutDirectory, std::nullopt, Blocker::bNone, 27, 2},
        FailureCase{"DirectoryGarbled", kSecondArchiveGarbled, std::nullopt, Blocker::bNone, 27, 2}),
    [](const auto& testInfo) { return std::string(testInfo.param.label); });

// Items recovered from the local headers may be fewer than the package was
// built with: the target fails as damaged, logged and reported with the
// code of a damaged archive, before anything of it is written.
TEST_F(InstallerTest, AnArchiveWhoseDirectoryWasRebuiltWritesNothing) {
  const za::test::BuiltZip zip = TestZipBuilder().AddFile("a.txt", "alpha").AddFile("b.txt", "beta", 8).Build();
  AddTarget(
      std::vector<std::uint8_t>(zip.bytes.begin(), zip.bytes.begin() + static_cast<std::ptrdiff_t>(zip.centralOffset)),
      Folder(u"t"), 2);
  Install();
  EXPECT_FALSE(succeeded);
  EXPECT_EQ(ArchiveErrorCode, za::code::kArchiveDamaged);
  EXPECT_TRUE(root.List().empty()) << "nothing was written";
  EXPECT_EQ(gauge.Progress(), 0);
  const Lines texts = testing::LogTexts(written);
  EXPECT_NE(std::find(texts.begin(), texts.end(),
                      "Target 1: its archive is damaged: the directory had to be rebuilt from the local headers; "
                      "nothing was written"),
            texts.end());
  EXPECT_EQ(report.FailedCode, za::code::kArchiveDamaged);
  EXPECT_EQ(report.FailedItem, u"");
  EXPECT_EQ(report.FilesWritten, 0);
  ASSERT_EQ(report.Targets.size(), 1u);
  EXPECT_EQ(report.Targets[0], TargetState::tsFailed);
}

// A package carries no password: an encrypted item cannot be unpacked, is
// neither written nor logged as written, and the installation fails without
// an engine code (247) instead of reporting success with the file missing.
TEST_F(InstallerTest, AnEncryptedItemFailsTheInstallation) {
  za::test::TestEntry secret;
  secret.name = "secret.txt";
  secret.data = "hidden";
  secret.password = "pw";
  AddTarget(Zip(TestZipBuilder().AddFile("before.txt", "b").Add(secret).AddFile("after.txt", "a")), Folder(u"t"), 3);
  Install();
  EXPECT_FALSE(succeeded);
  EXPECT_EQ(ArchiveErrorCode, 0);
  EXPECT_TRUE(root.List().empty()) << "the run stops at the encrypted item, and what it staged goes";
  const Lines texts = testing::LogTexts(written);
  EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                          [](const std::string& line) { return line.starts_with("Written: secret.txt"); }),
            0);
  EXPECT_NE(std::find(texts.begin(), texts.end(),
                      "Failed: secret.txt: the item is encrypted, and a package carries no password to unpack it"),
            texts.end());
  EXPECT_EQ(gauge.Progress(), 1);
  EXPECT_EQ(report.FilesWritten, 0);
  EXPECT_EQ(report.FailedItem, u"secret.txt");
  ASSERT_EQ(report.Targets.size(), 1u);
  EXPECT_EQ(report.Targets[0], TargetState::tsFailed);
}

#ifndef _WIN32
// A real file that stops growing, as on a full disk: the write fails in the
// system, the target fails with the write error's code, the file it
// would have replaced stays, and what the targets staged goes.
TEST_F(InstallerTest, AWriteThatFailsEndsWithItsCodeAndKeepsTheOldFile) {
  std::string big(3 * 1048576, '\0');
  std::uint32_t x = 1;
  for (char& c : big) c = static_cast<char>((x = x * 1103515245 + 12345) >> 24);
  AddTarget(Zip(TestZipBuilder().AddFile("f1", "first")), Folder(u"one"), 1);
  AddTarget(Zip(TestZipBuilder().AddFile("small.txt", "new small").AddFile("app.dll", big, 8)), Folder(u"two"), 2);
  AddTarget(Zip(TestZipBuilder().AddFile("g", "third")), Folder(u"three"), 1);
  std::filesystem::create_directory(root.FsPath() / "two");
  za::test::WriteFileText(root.FsPath() / "two" / "app.dll", "old library");
  {
    const za::test::FileSizeLimit limit(1048576);
    ASSERT_TRUE(limit.Applied());
    Install();
  }
  EXPECT_FALSE(succeeded);
  EXPECT_EQ(ArchiveErrorCode, za::code::kWriteFailed);
  EXPECT_EQ(Content(u"two/app.dll"), "old library");
  EXPECT_EQ(root.List(), (Lines{"two/", "two/app.dll"}));
  // The file that was not written is neither logged as written nor counted.
  const Lines texts = testing::LogTexts(written);
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Written: small.txt (9 bytes)"), texts.end());
  EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                          [](const std::string& line) { return line.starts_with("Written: app.dll"); }),
            0);
  EXPECT_NE(std::find(texts.begin(), texts.end(),
                      "Failed: app.dll: the file cannot be written, the disk is full or failed (error code 25)"),
            texts.end());
  EXPECT_EQ(gauge.Progress(), 2);
  EXPECT_EQ(report.FilesWritten, 0);
  EXPECT_EQ(report.FailedItem, u"app.dll");
  EXPECT_FALSE(report.FileInUse);
}
#endif

#ifdef _WIN32
// A destination file another program holds open without sharing it: the
// replacement cannot be moved over it. The failure is a file in use, with
// the system's reason, and the file stays.
TEST_F(InstallerTest, AFileHeldOpenIsAFileInUse) {
  std::filesystem::create_directory(root.FsPath() / "t");
  za::test::WriteFileText(root.FsPath() / "t" / "app.dll", "old library");
  const za::TWideFsNativeHandle held =
      za::WideFsCreateFile(root.Join(u"t/app.dll"), za::kGenericRead, 0, za::kOpenExisting, za::kAttrNormal);
  ASSERT_NE(held, za::kInvalidNativeHandle);
  std::vector<std::u16string> asked;
  holders = [&asked](const std::u16string& path) {
    asked.push_back(path);
    return std::vector<std::u16string>{u"DemoApp.exe"};
  };
  AddTarget(Zip(TestZipBuilder().AddFile("app.dll", "new library").AddFile("z.txt", "z")), Folder(u"t"), 2);
  Install();
  za::WideFsHandleClose(held);

  EXPECT_FALSE(succeeded);
  EXPECT_EQ(ArchiveErrorCode, 9);
  EXPECT_TRUE(report.FileInUse);
  EXPECT_EQ(report.SystemError, za::kErrorSharingViolation);
  EXPECT_EQ(report.InUsePath, root.Join(u"t/app.dll"));
  EXPECT_EQ(asked, std::vector<std::u16string>{root.Join(u"t/app.dll")});
  EXPECT_EQ(report.Holders, std::vector<std::u16string>{u"DemoApp.exe"});
  EXPECT_EQ(Content(u"t/app.dll"), "old library");
  EXPECT_EQ(root.List(), (Lines{"t/", "t/app.dll"}));
  const Lines texts = testing::LogTexts(written);
  const std::string inUse = "In use by another program: " + Ansi(root.Join(u"t/app.dll")) + " (" +
                            Ansi(za::WideFsSystemErrorText(report.SystemError)) + "); held by DemoApp.exe";
  EXPECT_NE(std::find(texts.begin(), texts.end(), inUse), texts.end()) << inUse;
}
#endif

// The failure event's system reason, as the worker logs and reports it.
struct SystemErrorCase {
  const char* label;
  std::uint32_t systemError;
  bool askHolders;                       // the job has a lookup for the holders of a file in use
  std::optional<std::string> inUseLine;  // the log line after "Failed: ...", none when not in use
};

void PrintTo(const SystemErrorCase& c, std::ostream* out) { *out << c.label; }

class InstallerSystemErrorTest : public InstallerTest, public ::testing::WithParamInterface<SystemErrorCase> {};

TEST_P(InstallerSystemErrorTest, IsLoggedAndReported) {
  const SystemErrorCase& c = GetParam();
  const std::string folder = Folder(u"app");
  packageFile = std::make_unique<za::TZAMemoryStream>(std::vector<std::uint8_t>{});
  InstallationJob job{*packageFile, gauge, window, records, destinations, &log, true};
  std::vector<std::u16string> asked;
  if (c.askHolders) {
    job.FileHolders = [&asked](const std::u16string& path) {
      asked.push_back(path);
      return std::vector<std::u16string>{u"DemoApp.exe", u"Helper.exe"};
    };
  }
  TInstaller installer(job);
  // The folder the failing item's archive goes into.
  za::TZAMemoryStream archive(Zip(TestZipBuilder().AddFile("readme.txt", "r")));
  ASSERT_TRUE(installer.ExtractTarget(archive, folder, "Target 1"));
  log.Flush();  // its file's line
  written.clear();

  za::TZAAction action = za::TZAAction::fxaIgnore;
  const std::u16string message =
      u"Cannot create file \"" + za::AnsiToWide(folder) + u"\\lib\\app.dll\" - Native error: 00019";
  installer.HandleProcessFileFailure(nullptr, u"lib\\app.dll", za::TZAProcessOperation::poExtract, 19, 9, message,
                                     c.systemError, action);

  const std::string reason = Ansi(za::WideFsSystemErrorText(c.systemError));
  Lines expected{"Failed: lib\\app.dll: " + Ansi(message) + " (error code 9, raised at 19" +
                 (c.systemError != 0 ? "; system error " + std::to_string(c.systemError) + ": " + reason : "") + ")"};
  if (c.inUseLine)
    expected.push_back("In use by another program: " + folder + "\\lib\\app.dll (" + reason + "); " + *c.inUseLine);
  EXPECT_EQ(testing::LogTexts(written), expected);
  EXPECT_EQ(action, za::TZAAction::fxaAbort);
  EXPECT_FALSE(installer.Succeeded());
  EXPECT_EQ(ArchiveErrorCode, 9);

  const InstallReport got = installer.Report();
  EXPECT_EQ(got.FailedItem, u"lib\\app.dll");
  EXPECT_EQ(got.FailedCode, 9);
  EXPECT_EQ(got.SystemError, c.systemError);
  EXPECT_EQ(got.SystemReason, c.systemError != 0 ? za::WideFsSystemErrorText(c.systemError) : u"");
  EXPECT_EQ(got.FileInUse, c.inUseLine.has_value());
  const std::u16string path = za::AnsiToWide(folder) + u"\\lib\\app.dll";
  EXPECT_EQ(got.InUsePath, c.inUseLine ? path : u"");
  const bool named = c.inUseLine && c.askHolders;
  EXPECT_EQ(asked, named ? std::vector<std::u16string>{path} : std::vector<std::u16string>{});
  EXPECT_EQ(got.Holders,
            named ? (std::vector<std::u16string>{u"DemoApp.exe", u"Helper.exe"}) : std::vector<std::u16string>{});
}

INSTANTIATE_TEST_SUITE_P(Cases, InstallerSystemErrorTest,
                         ::testing::Values(SystemErrorCase{"SharingViolationNamesTheHolders",
                                                           za::kErrorSharingViolation, true,
                                                           "held by DemoApp.exe, Helper.exe"},
                                           SystemErrorCase{"LockViolation", za::kErrorLockViolation, true,
                                                           "held by DemoApp.exe, Helper.exe"},
                                           SystemErrorCase{"InUseWithNobodyToAsk", za::kErrorSharingViolation, false,
                                                           "the system does not say which program holds it"},
                                           // Rights, not a program, stand in the way: no holders are asked for.
                                           SystemErrorCase{"AccessDenied", za::kErrorAccessDenied, true, std::nullopt},
                                           SystemErrorCase{"TheEnginesOwnRefusal", 0, true, std::nullopt}),
                         [](const auto& testInfo) { return std::string(testInfo.param.label); });

TEST(DamagedArchiveCodeTest, NamesTheEnginesDamagedArchiveMessage) {
  EXPECT_EQ(za::ErrorMessages.at(za::code::kArchiveDamaged), "Archive is damaged. Open failed");
}

// --- TForm2 driving a real worker ---

class InstallerForm2Test : public ::testing::Test {
 protected:
  InstallerForm2Test() { ArchiveErrorCode = 0; }
  ~InstallerForm2Test() override { ArchiveErrorCode = 0; }

  // A package of one required target found through the registry in
  // root/app, checked and installed with `factory`.
  void CheckAndInstall(std::vector<std::uint8_t> archive, WorkerFactory factory) {
    const std::string destination = Ansi(root.Join(u"app"));
    std::filesystem::create_directory(root.FsPath() / "app");
    os.SetString("SOFTWARE\\Vendor\\App", "InstallDir", destination);
    os.Folders.insert(destination);
    TestTarget target;
    target.Lookups = {{"SOFTWARE\\Vendor\\App", "InstallDir"}};
    target.FileCount = 2;
    package.Targets = {target};
    package.Archives = {std::move(archive)};
    os.ProgramBytes = package.Bytes();

    form = std::make_unique<TForm2>(controls, os, std::vector<std::string>{}, std::move(factory));
    form->FormActivate();
    form->BitBtnInstallClick();
    ASSERT_EQ(ui.Memo1.Lines(), Lines{std::string(messages::kDetected)});
    form->BitBtnInstallClick();
  }
  // Runs the UI thread's tasks until the window shows "Exit" again.
  void AwaitOutcome() {
    ASSERT_TRUE(window.RunUntil([this] { return ui.BitBtnExit.Visible(); })) << "no outcome";
  }

  TempFolder root;
  testing::FakeOsServices os;
  TestPackage package;
  testing::HeadlessForm2 ui;
  PostingWindow window;
  Form2Controls controls{window,       ui.Memo1, ui.BitBtnInstall,       ui.BitBtnExit,
                         ui.PanelAnim, ui.Gauge, ui.AnimateSearchingKey, ui.AnimateCopyFiles,
                         ui.TimerClose};
  std::unique_ptr<TForm2> form;
};

TEST_F(InstallerForm2Test, SuccessfulInstallationEndsWith255) {
  CheckAndInstall(Zip(TestZipBuilder().AddFile("app.exe", "program").AddFile("lib/app.dll", "library")),
                  InstallerWorkerFactory());
  AwaitOutcome();
  EXPECT_EQ(ui.Memo1.Lines(), Lines{"Installation done successfully."});
  EXPECT_EQ(form->ExitCode(), 255);
  EXPECT_EQ(ui.Gauge.MaxValue(), 2);
  EXPECT_EQ(za::test::ReadFileText(root.FsPath() / "app" / "lib" / "app.dll"), "library");
  EXPECT_TRUE(os.MessageBoxes.empty());
}

TEST_F(InstallerForm2Test, FailedTargetEndsWithTheEngineCode) {
  std::filesystem::create_directory(root.FsPath() / "app");
  za::test::WriteFileText(root.FsPath() / "app" / "lib", "a file where a folder should be");
  CheckAndInstall(Zip(TestZipBuilder().AddFile("app.exe", "program").AddFile("lib/app.dll", "library")),
                  InstallerWorkerFactory());
  AwaitOutcome();
  EXPECT_EQ(ui.Memo1.Lines(), (Lines{"An error has occured preventing the current installation to finish properly.",
                                     "The installed software was left unchanged."}));
  EXPECT_EQ(form->ExitCode(), 10);
  EXPECT_TRUE(os.MessageBoxes.empty());
}

// A worker whose thread cannot be started.
class UnstartableWorker final : public InstallationWorker {
 public:
  void Start() override { throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)); }
  bool Succeeded() const override { return true; }
};

TEST_F(InstallerForm2Test, WorkerThatCannotStartLeavesAWayOutWithNothingInstalled) {
  CheckAndInstall(Zip(TestZipBuilder().AddFile("app.exe", "program")),
                  [](const InstallationJob&) { return std::make_unique<UnstartableWorker>(); });
  EXPECT_TRUE(ui.BitBtnExit.Visible());
  EXPECT_FALSE(ui.AnimateCopyFiles.Visible());
  EXPECT_EQ(ui.Memo1.Lines(), Lines{std::string(messages::kInstallationFailed)});
  EXPECT_EQ(os.MessageBoxes.size(), 1u);
  EXPECT_EQ(form->ExitCode(), 0);
  EXPECT_EQ(window.Pending(), 0u);
  EXPECT_EQ(root.List(), Lines{"app/"});
}

}  // namespace
}  // namespace installer
