// The installation as one transaction: a new version of a three-target
// product over the old one. Whatever fails (staging in any target, a move of
// the commit, the journal, a restore) or wherever the process stops (after
// any file-system call of the transaction), the product ends as the old
// version, byte for byte with times and attributes, or, only once the commit
// reached its end, as the new one; no temporary or journal file is left.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "InstallTransaction.h"
#include "InstallerFixture.h"
#include "TestZipBuilder.h"
#include "WideClasses.h"
#include "WideStrUtils.h"
#include "WideSysUtils.h"
#include "WideWindows.h"
#include "ZAConst.h"

namespace installer {
namespace {

using testing::InstallerTest;
using testing::Lines;
using testing::Zip;
using za::test::TestZipBuilder;

// A file or folder as the user sees it.
struct Entry {
  std::string content;  // empty for a folder
  bool folder = false;
  std::filesystem::file_time_type written{};
  bool readOnly = false;
  bool operator==(const Entry&) const = default;
};
using Tree = std::map<std::string, Entry>;

Tree Snapshot(const std::filesystem::path& root) {
  Tree tree;
  for (const auto& item : std::filesystem::recursive_directory_iterator(root)) {
    Entry entry;
    entry.folder = item.is_directory();
    if (!entry.folder) {
      entry.content = za::test::ReadFileText(item.path());
      entry.written = std::filesystem::last_write_time(item.path());
      entry.readOnly = (std::filesystem::status(item.path()).permissions() & std::filesystem::perms::owner_write) ==
                       std::filesystem::perms::none;
    }
    tree[std::filesystem::relative(item.path(), root).generic_string()] = entry;
  }
  return tree;
}

// A file's content by the engine's name for it.
std::string WideContent(const std::u16string& path) {
  za::TWideFileStream file(path, za::fmOpenRead | za::fmShareDenyNone);
  std::string text(static_cast<std::size_t>(file.Size()), '\0');
  if (!text.empty()) file.ReadBuffer(text.data(), text.size());
  return text;
}

// The transaction's calls, counted: the call numbered failAt of a kind
// fails, and from call crashAt on every call throws, as if the process
// had stopped there.
class ScriptedFiles final : public TransactionFiles {
 public:
  struct Crash {};

  bool FileExists(const std::u16string& path) override { return Step("exists") && TransactionFiles::FileExists(path); }
  bool FolderExists(const std::u16string& path) override {
    return Step("folder") && TransactionFiles::FolderExists(path);
  }
  bool MakeFolders(const std::u16string& path) override { return Step("make") && TransactionFiles::MakeFolders(path); }
  bool Move(const std::u16string& from, const std::u16string& to) override {
    return Step("move") && TransactionFiles::Move(from, to);
  }
  bool Delete(const std::u16string& path) override { return Step("delete") && TransactionFiles::Delete(path); }
  bool RemoveFolder(const std::u16string& path) override {
    return Step("rmdir") && TransactionFiles::RemoveFolder(path);
  }
  bool SetAttributes(const std::u16string& path, std::uint32_t attributes) override {
    return Step("attributes") && TransactionFiles::SetAttributes(path, attributes);
  }
  std::vector<std::u16string> List(const std::u16string& folder, const std::u16string& pattern) override {
    Step("list");
    return TransactionFiles::List(folder, pattern);
  }
  bool AppendDurably(const std::u16string& path, std::string_view text) override {
    return Step("append") && TransactionFiles::AppendDurably(path, text);
  }
  std::uint32_t LastError() override { return failed ? za::kErrorAccessDenied : TransactionFiles::LastError(); }

  // Fail the n-th call (counting from 1) of this kind.
  std::map<std::string, std::vector<int>> failAt;
  std::optional<int> crashAt;
  // Throw when the call of this kind with this number starts.
  std::optional<std::pair<std::string, int>> crashOn;
  int calls = 0;
  std::map<std::string, int> counts;
  bool failed = false;
  bool crashed = false;

 private:
  bool Step(const std::string& kind) {
    ++calls;
    if (crashAt && calls >= *crashAt) throw Crash{};
    const int n = ++counts[kind];
    if (crashOn && ((crashOn->first == kind && n >= crashOn->second) || crashed)) {
      crashed = true;
      throw Crash{};
    }
    const auto fails = failAt.find(kind);
    failed = fails != failAt.end() && std::find(fails->second.begin(), fails->second.end(), n) != fails->second.end();
    return !failed;
  }
};

class TransactionTest : public InstallerTest {
 public:
  // The old version: files that the new one replaces (one read-only, one
  // in a subfolder), a file it leaves alone, and a user's file.
  void MakeOldVersion() {
    // One time for every old file of every run, so that trees compare.
    static const auto kOldTime = std::filesystem::file_time_type::clock::now() - std::chrono::hours(48);
    const auto write = [this](const std::string& name, const std::string& text, bool readOnly = false) {
      const std::filesystem::path path = root.FsPath() / name;
      std::filesystem::create_directories(path.parent_path());
      za::test::WriteFileText(path, text);
      std::filesystem::last_write_time(path, kOldTime);
      if (readOnly) {
        ASSERT_TRUE(za::WideFsSetAttributes(root.Join(za::Utf8ToUtf16(name)), za::kAttrReadOnly));
      }
    };
    write("one/app.exe", "old program");
    write("one/lib/core.dll", "old core", true);
    write("one/readme.txt", "old readme");
    write("two/data.bin", "old data");
    write("two/user.cfg", "the user's settings");
    write("three/tool.exe", "old tool");
  }

  // The new version: replaced files, new files in new folders.
  void AddNewVersion(const std::vector<std::uint8_t>& secondArchive = {}) {
    AddTarget(Zip(TestZipBuilder()
                      .AddFile("app.exe", "new program")
                      .AddFile("lib/core.dll", "new core", 8)
                      .AddFile("lib/extra/plugin.dll", "new plugin")),
              Folder(u"one"), 3);
    AddTarget(secondArchive.empty()
                  ? Zip(TestZipBuilder().AddFile("data.bin", std::string(5000, 'd'), 8).AddFile("docs/guide.txt", "g"))
                  : secondArchive,
              Folder(u"two"), 2);
    AddTarget(Zip(TestZipBuilder().AddFile("tool.exe", "new tool").AddFile("added/x.txt", "x")), Folder(u"three"), 2);
  }

  // The tree the new version leaves, from a run without faults elsewhere.
  static Tree NewTree();
  // No staged file, no file kept aside and no journal anywhere.
  void ExpectNoTemporaryFiles();

  ScriptedFiles scripted;
};

// One more installation inside a test.
class TransactionRun final : public TransactionTest {
  void TestBody() override {}
};

Tree TransactionTest::NewTree() {
  TransactionRun reference;
  reference.MakeOldVersion();
  reference.AddNewVersion();
  reference.Install();
  EXPECT_TRUE(reference.succeeded);
  return Snapshot(reference.root.FsPath());
}

void TransactionTest::ExpectNoTemporaryFiles() {
  for (const auto& [name, entry] : Snapshot(root.FsPath())) {
    const std::string leaf = std::filesystem::path(name).filename().string();
    EXPECT_FALSE(leaf.starts_with("~za")) << name;
  }
}

TEST_F(TransactionTest, ASuccessfulUpdateReplacesEveryTargetAndLeavesNoTemporaryFile) {
  MakeOldVersion();
  AddNewVersion();
  Install();
  EXPECT_TRUE(succeeded);
  EXPECT_EQ(Content(u"one/lib/core.dll"), "new core");
  EXPECT_EQ(Content(u"one/lib/extra/plugin.dll"), "new plugin");
  EXPECT_EQ(Content(u"one/readme.txt"), "old readme");
  EXPECT_EQ(Content(u"two/user.cfg"), "the user's settings");
  EXPECT_EQ(Content(u"three/added/x.txt"), "x");
  ExpectNoTemporaryFiles();
  EXPECT_FALSE(report.RolledBack);
  EXPECT_EQ(report.FilesWritten, 7);
  const Lines texts = testing::LogTexts(written);
  for (const char* line : {"Commit: moving 7 files into place", "Commit: done", "Clean-up: done"})
    EXPECT_NE(std::find(texts.begin(), texts.end(), line), texts.end()) << line;
}

// Every way the update can fail leaves the old version as it was.
struct FailCase {
  const char* label;
  int failingTarget;  // 1 to 3: staging fails there; 0: a call of the transaction fails
  std::map<std::string, std::vector<int>> failAt;
  std::int32_t errorCode;
};

void PrintTo(const FailCase& c, std::ostream* out) { *out << c.label; }

class TransactionFailTest : public TransactionTest, public ::testing::WithParamInterface<FailCase> {};

TEST_P(TransactionFailTest, LeavesTheOldVersionAsItWas) {
  const FailCase& c = GetParam();
  MakeOldVersion();
  // A file where a folder of the target should be: staging fails there.
  if (c.failingTarget == 1) za::test::WriteFileText(root.FsPath() / "one" / "lib" / "extra", "blocks a folder");
  if (c.failingTarget == 3) za::test::WriteFileText(root.FsPath() / "three" / "added", "blocks a folder");
  std::vector<std::uint8_t> second;
  if (c.failingTarget == 2) {
    // An item whose CRC-32 does not match its data.
    za::test::TestEntry damaged;
    damaged.name = "data.bin";
    damaged.data = std::string(5000, 'd');
    damaged.crcOverride = 0x12345678;
    second = Zip(TestZipBuilder().AddFile("docs/guide.txt", "g").Add(damaged));
  }
  AddNewVersion(second);
  const Tree before = Snapshot(root.FsPath());
  scripted.failAt = c.failAt;
  files = &scripted;
  Install();
  EXPECT_FALSE(succeeded);
  EXPECT_EQ(ArchiveErrorCode, c.errorCode);
  EXPECT_TRUE(report.RolledBack);
  EXPECT_TRUE(report.NotRestored.empty());
  EXPECT_TRUE(Snapshot(root.FsPath()) == before) << "the old version, times and attributes included";
  ExpectNoTemporaryFiles();
  const Lines texts = testing::LogTexts(written);
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Rollback: done; the installed software is unchanged"), texts.end());
}

INSTANTIATE_TEST_SUITE_P(Cases, TransactionFailTest,
                         ::testing::Values(FailCase{"StagingFailsInTarget1", 1, {}, 10},
                                           FailCase{"StagingFailsInTarget2", 2, {}, 4},
                                           FailCase{"StagingFailsInTarget3", 3, {}, 10},
                                           // The journal cannot be written: nothing stages.
                                           FailCase{"JournalCannotBeWritten", 0, {{"append", {1}}}, 9},
                                           FailCase{"PlanCannotBeWritten", 0, {{"append", {4}}}, 9},
                                           // Moves of the commit: the first, one half-way, the last.
                                           FailCase{"FirstMoveFails", 0, {{"move", {1}}}, 9},
                                           FailCase{"AMoveHalfWayFails", 0, {{"move", {6}}}, 9},
                                           FailCase{"LastMoveFails", 0, {{"move", {8}}}, 9},
                                           FailCase{"CommittedMarkCannotBeWritten", 0, {{"append", {5}}}, 9}),
                         [](const auto& testInfo) { return std::string(testInfo.param.label); });

// A file that cannot be put back is named with where its copy is, and the
// copy is the old file.
TEST_F(TransactionTest, ARestoreThatFailsNamesTheFileAndItsCopy) {
  MakeOldVersion();
  AddNewVersion();
  // The last move of the commit fails (the fourth replaced file's; new
  // files in new folders are written in place and never move), and so does
  // the rollback's move back of the third replaced file.
  scripted.failAt = {{"move", {8, 10}}};
  files = &scripted;
  Install();
  EXPECT_FALSE(succeeded);
  ASSERT_EQ(report.NotRestored.size(), 1u);
  const UndoOutcome::Unrestored& lost = report.NotRestored[0];
  // The new file stays where the old one could not come back.
  EXPECT_EQ(WideContent(lost.Copy), "old data");
  EXPECT_EQ(WideContent(lost.Destination), std::string(5000, 'd'));
  const Lines texts = testing::LogTexts(written);
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Rollback: some files could not be put back"), texts.end());
}

// The process stops after each call of the transaction in turn; the next
// start's recovery leaves the old version, or the new one when the commit
// had reached its end.
TEST_F(TransactionTest, ACrashAtAnyCallIsRecoveredToTheOldOrTheNewVersion) {
  const Tree newTree = NewTree();
  int calls = 0;
  {
    TransactionRun counting;
    counting.MakeOldVersion();
    counting.AddNewVersion();
    counting.files = &counting.scripted;
    counting.Install();
    ASSERT_TRUE(counting.succeeded);
    calls = counting.scripted.calls;
  }
  ASSERT_GT(calls, 30);
  int oldSeen = 0;
  int newSeen = 0;
  for (int crashAt = 1; crashAt <= calls; ++crashAt) {
    SCOPED_TRACE("crash at call " + std::to_string(crashAt));
    TransactionRun run;
    run.MakeOldVersion();
    run.AddNewVersion();
    const Tree oldTree = Snapshot(run.root.FsPath());
    run.scripted.crashAt = crashAt;
    run.files = &run.scripted;
    run.Install();
    TransactionFiles system;
    const RecoveryResult recovered = RecoverFolder(system, run.root.Join(u"one"), {});
    EXPECT_TRUE(recovered.Outcome.Clean());
    const Tree after = Snapshot(run.root.FsPath());
    if (after == oldTree) {
      ++oldSeen;
    } else {
      // Times of new files are the items' own, so a new tree compares whole.
      EXPECT_TRUE(after == newTree) << "neither the old nor the new version";
      EXPECT_EQ(recovered.What, RecoveryResult::Kind::Finished);
      ++newSeen;
    }
    run.ExpectNoTemporaryFiles();
  }
  EXPECT_GT(oldSeen, 0);
  EXPECT_GT(newSeen, 0);
}

// A journal the process did not finish is read back as written; a line
// cut short by the crash never happened.
TEST(InstallJournalTest, ReadsWhatWasWrittenAndIgnoresACutLine) {
  const std::string text =
      "[\"journal\",1]\n[\"target\",\"C:\\\\one\"]\n[\"scan\",\"C:\\\\one\\\\lib\"]\n"
      "[\"new-folder\",\"C:\\\\one\\\\lib\"]\n[\"file\",\"C:\\\\one\\\\a\",\"C:\\\\one\\\\~za00000001.tmp\",\"\"]\n"
      "[\"committed\"";
  JournalState state;
  ASSERT_TRUE(ParseJournal(text, state));
  EXPECT_EQ(state.Targets, std::vector<std::u16string>{u"C:\\one"});
  EXPECT_EQ(state.ScanFolders, std::vector<std::u16string>{u"C:\\one\\lib"});
  EXPECT_EQ(state.NewFolders, std::vector<std::u16string>{u"C:\\one\\lib"});
  ASSERT_EQ(state.Files.size(), 1u);
  EXPECT_EQ(state.Files[0].Staged, u"C:\\one\\~za00000001.tmp");
  EXPECT_TRUE(state.Files[0].Aside.empty());
  EXPECT_FALSE(state.Committed) << "the cut line does not count";
  for (const char* cut : {"", "[\"jour"}) {
    EXPECT_TRUE(ParseJournal(cut, state)) << "a crash while the journal was made: " << cut;
    EXPECT_TRUE(state.Files.empty() && state.ScanFolders.empty() && !state.Committed);
  }
  EXPECT_FALSE(ParseJournal("not a journal\n", state));
  EXPECT_FALSE(ParseJournal("[\"journal\",2]\n", state)) << "a version this program does not know";
}

// Staging needs the new files' size on each volume while the old files are
// still there: a volume without it is refused before anything is written,
// with the disk-full code and the folder, the space needed and free.
TEST_F(TransactionTest, AVolumeWithoutTheSpaceIsRefusedBeforeAnythingIsWritten) {
  MakeOldVersion();
  AddNewVersion();
  const Tree before = Snapshot(root.FsPath());
  // Targets one and two share a volume with 5 MB free; three has its own.
  freeSpace = [this](const std::u16string& folder, std::uint64_t& bytes, std::u16string& volume) {
    const bool third = folder.find(u"three") != std::u16string::npos;
    volume = third ? u"B" : u"A";
    bytes = third ? (std::uint64_t{1} << 40) : 5000;
    return true;
  };
  Install();
  EXPECT_FALSE(succeeded);
  EXPECT_EQ(ArchiveErrorCode, za::code::kWriteFailed);
  const std::string message =
      "Not enough space for \"" + Folder(u"one") + "\": the installation needs 5030 bytes there, 5000 bytes are free.";
  EXPECT_EQ(report.SpaceShort, message);
  EXPECT_TRUE(Snapshot(root.FsPath()) == before) << "nothing was written";
  EXPECT_EQ(gauge.Progress(), 0);
  const Lines texts = testing::LogTexts(written);
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Space: " + message + " Nothing was written"), texts.end());
}

// The next start of a package finds the journal a crash left through its
// announcement, unless the installation that wrote it still runs.
TEST_F(TransactionTest, TheAnnouncedJournalIsFinishedOnlyOnceItsInstallationIsOver) {
  MakeOldVersion();
  AddNewVersion();
  const Tree before = Snapshot(root.FsPath() / "one");
  recoveryFolder = root.Join(u"agreed");
  lockName = "Global\\ZipInstaller.crashed";
  // Stops in the middle of the commit, at its 6th move.
  scripted.crashOn = {"move", 6};
  files = &scripted;
  Install();
  ASSERT_TRUE(za::WideFsFileExists(root.Join(u"one/~zainstall.journal")));
  TransactionFiles system;
  std::vector<std::string> asked;
  const auto stillRunning = [&asked](const std::string& name) -> std::shared_ptr<void> {
    asked.push_back(name);
    return nullptr;
  };
  AnnouncedRecovery done = RecoverAnnounced(system, recoveryFolder, "Global\\ZipInstaller.other", stillRunning, {});
  EXPECT_EQ(asked, std::vector<std::string>{lockName});
  EXPECT_EQ(done.RolledBack + done.Finished, 0);
  EXPECT_TRUE(za::WideFsFileExists(root.Join(u"one/~zainstall.journal"))) << "left to the running installation";

  const auto over = [](const std::string&) -> std::shared_ptr<void> { return std::make_shared<int>(0); };
  done = RecoverAnnounced(system, recoveryFolder, "Global\\ZipInstaller.other", over, {});
  EXPECT_EQ(done.RolledBack, 1);
  EXPECT_TRUE(done.Problems.empty());
  EXPECT_TRUE(Snapshot(root.FsPath() / "one") == before);
  EXPECT_TRUE(system.List(recoveryFolder, u"*.journal").empty()) << "the announcement went with the journal";
  ExpectNoTemporaryFiles();
}

}  // namespace
}  // namespace installer
