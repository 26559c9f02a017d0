// zaextract -x and -t: archives built in memory, extracted or tested into
// temporary folders, with the reports, the summary, the exit code, the
// questions on a scripted terminal and the progress line.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <utility>

#include "ProgressLine.h"
#include "TestFiles.h"
#include "TestZipBuilder.h"
#include "ZaExtract.h"
#include "ZaExtractProgressDrawings.h"

namespace za::tool {
namespace {

namespace fs = std::filesystem;
using test::TestEntry;
using test::TestZipBuilder;

struct RunResult {
  int code;
  std::string out, err;
};

// A terminal whose answers are given in advance; it shows the error stream
// only when asked to, and its clock moves 40 ms on every look.
class ScriptedTerminal final : public Terminal {
 public:
  explicit ScriptedTerminal(std::vector<std::u16string> answers, bool showsProgress = false)
      : m_answers(std::move(answers)), m_showsProgress(showsProgress) {}

  bool ShowsErrorStream() override { return m_showsProgress; }
  int Columns() override { return 60; }
  bool CanAsk() override { return true; }
  // Notes echo before it looks for an answer, so a question that meets the end of the input is
  // counted in echoes as well. The tests tell the two kinds of question apart by this flag:
  // overwrite questions come with true, password questions with false.
  std::optional<std::u16string> ReadLine(bool echo) override {
    echoes.push_back(echo);
    // The end of the input, given again for every further question. It is not the same as an
    // answer that is an empty string.
    if (m_next >= m_answers.size()) return std::nullopt;
    return m_answers[m_next++];
  }
  // Time passes by looks, not by the real clock: 40 ms at the first, 80 ms at the second. What
  // depends on elapsed time comes out alike on slow and fast machines.
  Clock::time_point Now() override { return m_now += std::chrono::milliseconds(40); }

  std::vector<bool> echoes;  // one per question

 private:
  std::vector<std::u16string> m_answers;
  std::size_t m_next = 0;
  bool m_showsProgress;
  Clock::time_point m_now{};
};

class ZaExtractUnpackTest : public ::testing::Test {
 protected:
  // Writes the built archive into m_archives and returns its path for the command line. That
  // folder is separate from m_dest, so that m_dest.List() shows just what a run wrote. A test that
  // needs two archives side by side has to give a name, since the default path would be written
  // twice.
  std::u16string Archive(const TestZipBuilder& builder, std::u16string_view name = u"test.zip") {
    test::WriteFileText(m_archives.FsPath() / fs::path(name), ToText(builder.Build().bytes));
    return m_archives.Join(name);
  }

  // Runs the tool in this process, with string streams in place of the standard ones. Without a
  // terminal a plain Terminal takes its place, on which the tests rely to answer no question and
  // show no progress.
  static RunResult Run(const std::vector<std::u16string>& args, Terminal* terminal = nullptr) {
    std::ostringstream out, err;
    Terminal none;
    const int code = RunZaExtract(args, out, err, terminal != nullptr ? *terminal : none);
    return {code, out.str(), err.str()};
  }

  // Puts -x, the archive and -d m_dest in front of the caller's options. m_dest is not emptied in
  // between, so a second call within a test meets the files of the first.
  RunResult Extract(const std::u16string& archive, std::vector<std::u16string> more = {},
                    Terminal* terminal = nullptr) {
    std::vector<std::u16string> args = {u"-x", archive, u"-d", m_dest.Path()};
    args.insert(args.end(), more.begin(), more.end());
    return Run(args, terminal);
  }

  std::string Content(const char* relative) const { return test::ReadFileText(m_dest.FsPath() / relative); }

  // Copies through iterators, so zero bytes inside an archive stay in the string; a conversion
  // from a C string would end at the first one.
  static std::string ToText(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

  // One folder entry and three files, hence the 4 items of the summaries. deep/er/ has no entry of
  // its own and must be made from the path of data.bin. The contents are 7 + 3 + 200,000 = 200,010
  // bytes, on which the progress test builds.
  static TestZipBuilder Tree() {
    return TestZipBuilder()
        .AddFolder("docs/")
        .AddFile("docs/readme.txt", "read me", 8)
        .AddFile("top.txt", "top")
        .AddFile("deep/er/data.bin", std::string(200000, 'd'), 8);
  }

  static TestEntry Secret() {
    TestEntry secret;
    secret.name = "secret.txt";
    secret.data = "hidden";
    secret.password = "right";
    return secret;
  }

  test::TempFolder m_archives;
  test::TempFolder m_dest;
};

TEST_F(ZaExtractUnpackTest, ExtractionWritesFilesAndFoldersIntoANewDestination) {
  const RunResult run = Run({u"-x", Archive(Tree()), u"--dir", m_dest.Join(u"new/out")});
  ASSERT_EQ(run.code, kExitOk) << run.err;
  EXPECT_EQ(run.err, "") << "no terminal: nothing but results";
  EXPECT_EQ(run.out, "4 items: 4 extracted\n");
  // The whole list is compared, so a leftover temporary file fails the test just as a missing file
  // does. deep/ and deep/er/ appear without entries in the archive, and the summary does not count
  // them.
  EXPECT_EQ(m_dest.List(), (std::vector<std::string>{"new/", "new/out/", "new/out/deep/", "new/out/deep/er/",
                                                     "new/out/deep/er/data.bin", "new/out/docs/",
                                                     "new/out/docs/readme.txt", "new/out/top.txt"}));
  EXPECT_EQ(Content("new/out/docs/readme.txt"), "read me");
  EXPECT_EQ(Content("new/out/deep/er/data.bin"), std::string(200000, 'd'));
}

TEST_F(ZaExtractUnpackTest, FlatAndMasksChooseWhereAndWhat) {
  struct Case {
    const char* label;
    std::vector<std::u16string> options;
    std::vector<std::string> files;
    const char* summary;
  };
  // Flat: the folder entry counts as extracted but leaves no folder, so four items give three
  // files. Mask: docs\* takes the entry docs/ and its file. MasksAndExclusion: the two masks
  // together take three files, TOP.* removes top.txt whatever its case, and two remain; their
  // parent folders are created but not counted. An empty choice is a success.
  const Case cases[] = {
      {"Flat", {u"--flat"}, {"data.bin", "readme.txt", "top.txt"}, "4 items: 4 extracted\n"},
      {"Mask", {u"--mask", u"docs\\*"}, {"docs/", "docs/readme.txt"}, "2 items: 2 extracted\n"},
      {"MasksAndExclusion",
       {u"--mask", u"*.txt", u"--mask", u"*.bin", u"--exclude", u"TOP.*"},
       {"deep/", "deep/er/", "deep/er/data.bin", "docs/", "docs/readme.txt"},
       "2 items: 2 extracted\n"},
      {"NothingMatches", {u"--mask", u"*.exe"}, {}, "0 items: 0 extracted\n"},
  };
  const std::u16string archive = Archive(Tree());
  for (const Case& c : cases) {
    test::TempFolder dest;
    std::vector<std::u16string> args = {u"-x", archive, u"-d", dest.Path()};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const RunResult run = Run(args);
    EXPECT_EQ(run.code, kExitOk) << c.label << "\n" << run.err;
    EXPECT_EQ(dest.List(), c.files) << c.label;
    EXPECT_EQ(run.out, c.summary) << c.label;
  }
}

TEST_F(ZaExtractUnpackTest, OverwriteModesDecideAboutExistingFiles) {
  struct Case {
    const char* label;
    std::vector<std::u16string> options;
    const char* content;
    // Keeping a file because a mode says so is a success. Keeping it because nobody could be asked
    // counts as skipped and gives kExitItemsFailed.
    int code;
    const char* summary;
  };
  // The existing file is written now, so it is newer than the item (2025).
  const Case cases[] = {
      {"Always", {u"-o", u"always"}, "item", kExitOk, "2 items: 2 extracted\n"},
      {"Never", {u"-o", u"never"}, "old", kExitOk, "2 items: 1 extracted, 1 existing kept\n"},
      {"IfNewer", {u"-o", u"newer"}, "old", kExitOk, "2 items: 1 extracted, 1 existing kept\n"},
      {"IfOlder", {u"-o", u"older"}, "item", kExitOk, "2 items: 2 extracted\n"},
      {"PromptWithoutTerminal", {}, "old", kExitItemsFailed, "2 items: 1 extracted, 1 skipped\n"},
  };
  // sub/file.txt meets an existing file and new.txt does not, so the second item shows that a mode
  // affects the collision alone: new.txt is extracted in every case.
  const std::u16string archive = Archive(TestZipBuilder().AddFile("sub/file.txt", "item").AddFile("new.txt", "new"));
  for (const Case& c : cases) {
    // Restores the same start for each case, since a run leaves new.txt and some leave "item"
    // behind. Rewriting the file also sets its time to now, on which newer and older depend.
    fs::create_directories(m_dest.FsPath() / "sub");
    test::WriteFileText(m_dest.FsPath() / "sub" / "file.txt", "old");
    fs::remove(m_dest.FsPath() / "new.txt");
    const RunResult run = Extract(archive, c.options);
    EXPECT_EQ(run.code, c.code) << c.label << "\n" << run.err;
    EXPECT_EQ(Content("sub/file.txt"), c.content) << c.label;
    EXPECT_EQ(Content("new.txt"), "new") << c.label;
    EXPECT_EQ(run.out, c.summary) << c.label;
    if (c.code == kExitOk) {
      EXPECT_EQ(run.err, "") << c.label;
    }
  }
  // The last case left sub/file.txt at "old". With new.txt gone that is the one collision, so the
  // error stream must hold exactly one report.
  fs::remove(m_dest.FsPath() / "new.txt");
  const RunResult unasked = Extract(archive);
  EXPECT_EQ(unasked.err,
            "zaextract: sub\\file.txt: the file exists and was kept (nobody to ask; -o always replaces, "
            "-o never keeps)\n");
}

TEST_F(ZaExtractUnpackTest, ItemsOfOneNameAreJudgedEachByItsOwnDate) {
  // The existing file is written now: the first item is older, the second
  // newer, and -o newer keeps it for the first only.
  TestEntry older;
  older.name = "same.txt";
  older.data = "older";
  // An MS-DOS date holds the years since 1980, the month and the day in 7, 4 and 5 bits: 0x5021 is
  // 40, 1, 1 and 0x7821 is 60, 1, 1.
  older.date = 0x5021;  // 2020-01-01
  TestEntry newer = older;
  newer.data = "newer";
  newer.date = 0x7821;  // 2040-01-01
  // The 2020 item is judged first and keeps "existing", then the 2040 item replaces it. A verdict
  // remembered by name would apply to both and leave "existing" there.
  const std::u16string archive = Archive(TestZipBuilder().Add(older).Add(newer));
  test::WriteFileText(m_dest.FsPath() / "same.txt", "existing");
  const RunResult run = Extract(archive, {u"-o", u"newer"});
  EXPECT_EQ(run.code, kExitOk) << run.err;
  EXPECT_EQ(Content("same.txt"), "newer");
  EXPECT_EQ(run.out, "2 items: 1 extracted, 1 existing kept\n");
}

TEST_F(ZaExtractUnpackTest, PromptAsksOnTheTerminal) {
  const std::u16string archive = Archive(TestZipBuilder()
                                             .AddFile("a.txt", "new a")
                                             .AddFile("b.txt", "new b")
                                             .AddFile("c.txt", "new c")
                                             .AddFile("d.txt", "new d"));
  for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"}) test::WriteFileText(m_dest.FsPath() / name, "old");

  // "maybe" is asked again; "A" answers this and every later question.
  ScriptedTerminal terminal({u"y", u"maybe", u"n", u"A"});
  // Four answers serve three files: y goes to a.txt, maybe and then n to b.txt, A to c.txt. d.txt
  // is replaced without a question.
  const RunResult run = Extract(archive, {}, &terminal);
  EXPECT_EQ(run.code, kExitOk) << run.err;
  EXPECT_EQ(Content("a.txt"), "new a");
  EXPECT_EQ(Content("b.txt"), "old");
  EXPECT_EQ(Content("c.txt"), "new c");
  EXPECT_EQ(Content("d.txt"), "new d");
  EXPECT_EQ(terminal.echoes, (std::vector<bool>{true, true, true, true}));
  EXPECT_NE(run.err.find("zaextract: replace c.txt? [y]es, [n]o, [A]ll, [N]one: "), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("replace d.txt?"), std::string::npos) << run.err;
  EXPECT_EQ(run.out, "4 items: 3 extracted, 1 existing kept\n");

  // The end of the input keeps this file and every later one.
  for (const char* name : {"a.txt", "b.txt"}) test::WriteFileText(m_dest.FsPath() / name, "old");
  ScriptedTerminal closed({});
  // The masks leave two colliding items. One read meets the end of the input, and b.txt is kept
  // without another. Unlike a run with nobody to ask, this counts as existing kept and exits with
  // kExitOk.
  const RunResult none = Extract(archive, {u"--mask", u"a.txt", u"--mask", u"b.txt"}, &closed);
  EXPECT_EQ(none.code, kExitOk) << none.err;
  EXPECT_EQ(closed.echoes.size(), 1u);
  EXPECT_EQ(Content("a.txt"), "old");
  EXPECT_EQ(Content("b.txt"), "old");
  EXPECT_EQ(none.out, "2 items: 0 extracted, 2 existing kept\n");
}

TEST_F(ZaExtractUnpackTest, TestChecksEveryItemAndReportsEachFailure) {
  const RunResult good = Run({u"-t", Archive(Tree())});
  EXPECT_EQ(good.code, kExitOk) << good.err;
  EXPECT_EQ(good.out, "4 items: 4 OK\n");
  EXPECT_EQ(good.err, "");

  TestEntry bad;
  bad.name = "docs/bad.txt";
  bad.data = std::string(5000, 'x');
  bad.method = 8;
  bad.crcOverride = 0x12345678;
  const RunResult corrupt =
      Run({u"-t", Archive(TestZipBuilder().AddFile("a.txt", "a").Add(bad).AddFile("c.txt", "c", 8), u"bad.zip")});
  // The bad item stands between two good ones, so 2 OK beside 1 failed shows that testing went on
  // past it.
  EXPECT_EQ(corrupt.code, kExitItemsFailed);
  EXPECT_EQ(corrupt.err,
            "zaextract: docs\\bad.txt: Invalid size or check sum of file or unsupported compression format - Native "
            "error: 00008\n");
  EXPECT_EQ(corrupt.out, "3 items: 2 OK, 1 failed\n");

  const RunResult quiet = Run({u"-t", Archive(Tree()), u"-q"});
  EXPECT_EQ(quiet.code, kExitOk);
  EXPECT_EQ(quiet.out + quiet.err, "");
}

TEST_F(ZaExtractUnpackTest, FailedItemsDoNotStopTheOthers) {
  TestEntry bad;
  bad.name = "bad.txt";
  bad.data = "broken content";
  bad.crcOverride = 0x12345678;
  // Three entries fail for different reasons: a name that climbs out of the destination, a wrong
  // check sum and a name with a drive. c.txt comes last, so its extraction proves that none of
  // them ended the run.
  const std::u16string archive = Archive(TestZipBuilder()
                                             .AddFile("a.txt", "a")
                                             .AddFile("../escape.txt", "out")
                                             .Add(bad)
                                             .AddFile("C:/abs.txt", "abs")
                                             .AddFile("c.txt", "c"));
  const RunResult run = Extract(archive);
  EXPECT_EQ(run.code, kExitItemsFailed);
  // bad.txt is absent too: without --keep-broken, a file whose check sum is wrong does not stay on
  // disk.
  EXPECT_EQ(m_dest.List(), (std::vector<std::string>{"a.txt", "c.txt"}));
  // List() shows what is below m_dest, so a file written one level up needs a look of its own.
  EXPECT_FALSE(fs::exists(m_dest.FsPath().parent_path() / "escape.txt"));
  EXPECT_EQ(
      run.err,
      "zaextract: ..\\escape.txt: Unsafe file name \"..\\escape.txt\" refused - Native error: 00063\n"
      "zaextract: bad.txt: Invalid size or check sum of file or unsupported compression format - Native error: 00008\n"
      "zaextract: C:\\abs.txt: Unsafe file name \"C:\\abs.txt\" refused - Native error: 00063\n");
  EXPECT_EQ(run.out, "5 items: 2 extracted, 3 failed\n");

  test::TempFolder kept;
  const RunResult broken = Run({u"-x", archive, u"-d", kept.Path(), u"--keep-broken", u"-q"});
  EXPECT_EQ(broken.code, kExitItemsFailed) << "a kept broken item still fails";
  EXPECT_EQ(test::ReadFileText(kept.FsPath() / "bad.txt"), "broken content");
  EXPECT_EQ(broken.out, "");
}

TEST_F(ZaExtractUnpackTest, PasswordsFromTheCommandLineOrTheTerminal) {
  const std::u16string archive = Archive(TestZipBuilder().Add(Secret()).AddFile("plain.txt", "plain"));

  const RunResult right = Extract(archive, {u"-p", u"right"});
  EXPECT_EQ(right.code, kExitOk) << right.err;
  EXPECT_EQ(Content("secret.txt"), "hidden");
  // Removed so that its absence after the refused runs says something about them. plain.txt stays,
  // which is why the extractions below pass -o always.
  fs::remove(m_dest.FsPath() / "secret.txt");

  struct Case {
    const char* label;
    std::vector<std::u16string> args;
    const char* err;
    const char* out;
  };
  // A wrong password and a missing one have different reports but are counted alike, as skipped
  // and not as failed. Both give kExitItemsFailed, and a wrong one does so in test mode too.
  const Case refused[] = {
      {"WrongPassword",
       {u"-x", archive, u"-d", m_dest.Path(), u"-p", u"wrong", u"-o", u"always"},
       "zaextract: secret.txt: skipped: the password does not fit\n",
       "2 items: 1 extracted, 1 skipped\n"},
      {"NoPassword",
       {u"-x", archive, u"-d", m_dest.Path(), u"-o", u"always"},
       "zaextract: secret.txt: skipped: encrypted, and no password given\n",
       "2 items: 1 extracted, 1 skipped\n"},
      {"TestWrongPassword",
       {u"-t", archive, u"-p", u"wrong"},
       "zaextract: secret.txt: skipped: the password does not fit\n",
       "2 items: 1 OK, 1 skipped\n"},
  };
  for (const Case& c : refused) {
    const RunResult run = Run(c.args);
    EXPECT_EQ(run.code, kExitItemsFailed) << c.label;
    EXPECT_EQ(run.err, c.err) << c.label;
    EXPECT_EQ(run.out, c.out) << c.label;
    EXPECT_FALSE(fs::exists(m_dest.FsPath() / "secret.txt")) << c.label;
  }

  // Asked until one fits, without echo.
  ScriptedTerminal terminal({u"wrong", u"right"});
  // Without -o always the existing plain.txt would raise an overwrite question and could use up an
  // answer meant as a password.
  const RunResult asked = Extract(archive, {u"-o", u"always"}, &terminal);
  EXPECT_EQ(asked.code, kExitOk) << asked.err;
  EXPECT_EQ(terminal.echoes, (std::vector<bool>{false, false}));
  EXPECT_EQ(Content("secret.txt"), "hidden");
  EXPECT_NE(asked.err.find("zaextract: secret.txt: encrypted; password (empty to skip): "), std::string::npos)
      << asked.err;

  // An empty answer gives the item up.
  fs::remove(m_dest.FsPath() / "secret.txt");
  // A list with one empty string, not an empty list: this is an answer, whereas a used-up list is
  // the end of the input.
  ScriptedTerminal givesUp({u""});
  const RunResult skipped = Extract(archive, {u"-o", u"always"}, &givesUp);
  EXPECT_EQ(skipped.code, kExitItemsFailed);
  EXPECT_NE(skipped.err.find("zaextract: secret.txt: skipped: no password entered\n"), std::string::npos)
      << skipped.err;
  EXPECT_FALSE(fs::exists(m_dest.FsPath() / "secret.txt"));
}

TEST_F(ZaExtractUnpackTest, ProgressLineOnATerminalIsRedrawnAndRemoved) {
  TestEntry bad;
  bad.name = "bad.txt";
  bad.data = "x";
  bad.crcOverride = 1;
  TestZipBuilder builder = Tree();
  builder.Add(bad);
  const std::u16string archive = Archive(builder);
  ScriptedTerminal terminal({}, true);
  const RunResult run = Extract(archive, {}, &terminal);
  EXPECT_EQ(run.code, kExitItemsFailed);
  const std::vector<std::string> drawings = test::ProgressDrawings(run.err);
  // The first bar, the finished one and the blanking make at least three. This has to stop the
  // test, because front() and back() need a list that is not empty.
  ASSERT_GE(drawings.size(), 3u) << run.err;
  // The start: 0 of 5 items and 0 of 200,011 bytes, the tree and one byte of bad.txt. The width is
  // one less than the 60 columns of the terminal; text in the last column could wrap, and a
  // carriage return would then no longer reach the start of the bar.
  EXPECT_EQ(drawings.front(), FormatProgressBar({0, 5, 0, 200011}, 59));
  bool finished = false, failureOnItsOwnLine = false;
  for (const std::string& d : drawings) {
    // A drawing with a line break carries a report, which may be wider than the terminal; the
    // limit is for the bars.
    if (d.find('\n') == std::string::npos) {
      EXPECT_LE(d.size(), 59u) << d;
    }
    // Both counters reach their totals although bad.txt fails, so a failed item counts as done.
    finished = finished || d == FormatProgressBar({5, 5, 200011, 200011}, 59);
    failureOnItsOwnLine = failureOnItsOwnLine || d.rfind("zaextract: bad.txt: Invalid size", 0) == 0;
  }
  EXPECT_TRUE(finished) << run.err;
  EXPECT_TRUE(failureOnItsOwnLine) << run.err;
  // Spaces over the last bar and then a carriage return, so whatever is printed next begins on an
  // empty line.
  EXPECT_EQ(drawings.back(), std::string(drawings.back().size(), ' ')) << "the line is blanked at the end";
  EXPECT_EQ(run.err.back(), '\r');
  EXPECT_EQ(run.out, "5 items: 4 extracted, 1 failed\n");

  // The files of the first run exist by now and this terminal has no answers, hence -o always. -q
  // removes the bar although the terminal shows the error stream, but the failure is still
  // reported.
  ScriptedTerminal quietTerminal({}, true);
  const RunResult quiet = Extract(archive, {u"-q", u"-o", u"always"}, &quietTerminal);
  EXPECT_EQ(quiet.out, "");
  EXPECT_EQ(quiet.err,
            "zaextract: bad.txt: Invalid size or check sum of file or unsupported compression format - Native error: "
            "00008\n");
}

TEST_F(ZaExtractUnpackTest, ArchiveOrDestinationErrorsEndTheRun) {
  test::WriteFileText(m_dest.FsPath() / "blocker", "a file where a folder should be");
  // blocker is a file, so no folder can be made below it. The archive is good, and the run still
  // ends with kExitArchiveError before it writes anything.
  const RunResult blocked = Run({u"-x", Archive(Tree()), u"-d", m_dest.Join(u"blocker/sub")});
  EXPECT_EQ(blocked.code, kExitArchiveError);
  EXPECT_NE(blocked.err.find("cannot create the folder"), std::string::npos) << blocked.err;
  EXPECT_EQ(m_dest.List(), std::vector<std::string>{"blocker"});

  const RunResult missing = Run({u"-t", m_archives.Join(u"missing.zip")});
  EXPECT_EQ(missing.code, kExitArchiveError);
  EXPECT_NE(missing.err.find("Cannot open file"), std::string::npos) << missing.err;
  EXPECT_EQ(missing.out, "");

  // Unlike missing.zip this file can be opened, but a hundred equal letters hold no ZIP structure.
  // The message differs while the exit code is the same.
  test::WriteFileText(m_archives.FsPath() / "junk.zip", std::string(100, 'j'));
  const RunResult junk = Run({u"-x", m_archives.Join(u"junk.zip"), u"-d", m_dest.Path()});
  EXPECT_EQ(junk.code, kExitArchiveError);
  EXPECT_NE(junk.err.find("Invalid archive file."), std::string::npos) << junk.err;
  EXPECT_EQ(m_dest.List(), std::vector<std::string>{"blocker"});
}

// Damaged archives end to end: what lands on disk, the exit code and what
// standard error says. Bytes appended behind an archive are no damage; a
// directory rebuilt from the local headers is, whatever its items came to.
struct DamageRun {
  const char* label;
  // A function, so that an archive is built when its case runs and not when the table is set up.
  std::function<std::vector<std::uint8_t>()> archive;
  std::vector<std::u16string> options;  // -t, or what -x -d DEST takes besides
  int code;
  // In the order of TempFolder::List(), because the names are compared as a sequence. An empty
  // list means that nothing may be written.
  std::vector<std::pair<std::string, std::string>> files;  // every file written, and its bytes
  std::string err;                                         // a line standard error must hold ("" for none at all)
  std::string out;
};

// GoogleTest finds this through the namespace of the type; without it a parameter would be printed
// as the raw bytes of the struct.
void PrintTo(const DamageRun& c, std::ostream* os) { *os << c.label; }

// Gives the helpers of the fixture to a parameterized suite. GoogleTest makes a new fixture object
// for each case, so each starts with its own empty folders.
class ZaExtractDamageTest : public ZaExtractUnpackTest, public ::testing::WithParamInterface<DamageRun> {};

TEST_P(ZaExtractDamageTest, ExitCodeAndFilesTellTheDamage) {
  const DamageRun& c = GetParam();
  test::WriteFileText(m_archives.FsPath() / "damaged.zip", ToText(c.archive()));
  const std::u16string archive = m_archives.Join(u"damaged.zip");
  // Testing takes no destination, so -t in front chooses Run, while other options go through
  // Extract. The emptiness check has to come first, as front() of an empty vector is undefined.
  const bool test = !c.options.empty() && c.options.front() == u"-t";
  const RunResult run = test ? Run({u"-t", archive}) : Extract(archive, c.options);
  EXPECT_EQ(run.code, c.code) << run.err;
  EXPECT_EQ(run.out, c.out);
  // An empty text is found in any string, so "nothing was reported" needs the exact comparison.
  if (c.err.empty())
    EXPECT_EQ(run.err, "");
  else
    EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
  std::vector<std::string> names;
  for (const auto& [name, content] : c.files) {
    names.push_back(name);
    EXPECT_EQ(Content(name.c_str()), content) << name;
  }
  EXPECT_EQ(m_dest.List(), names);
}

// Each line holds the offset at which it begins: 0, 14, 29 and so on. The lines therefore differ,
// and the packed text stays long enough to be cut in the middle.
const std::string kWords = [] {
  std::string text;
  while (text.size() < 3000) text += "alpha bravo " + std::to_string(text.size()) + "\n";
  return text;
}();

// An item whose sizes and check sum follow its data in a descriptor. zip64 is set for the local
// header and the descriptor together, because the width of the sizes in the one has to match what
// the other announces.
TestEntry StreamedEntry(std::string name, std::string data, bool signature, bool zip64) {
  TestEntry e;
  e.name = std::move(name);
  e.data = std::move(data);
  e.method = 8;
  e.dataDescriptor = true;
  e.descriptorSignature = signature;
  e.zip64Local = zip64;
  e.descriptorZip64 = zip64;
  return e;
}

// Changes its own copy of the archive. With a byte behind it the end record no longer closes the
// file, so a reader has to search for it.
std::vector<std::uint8_t> WithTail(test::BuiltZip zip, const std::string& tail) {
  zip.bytes.insert(zip.bytes.end(), tail.begin(), tail.end());
  return zip.bytes;
}

// Keeps the first size bytes. size must not exceed the length of the archive, or the range would
// run past its end.
std::vector<std::uint8_t> CutAt(const test::BuiltZip& zip, std::int64_t size) {
  return {zip.bytes.begin(), zip.bytes.begin() + static_cast<std::ptrdiff_t>(size)};
}

const char kCannotReadB[] = "zaextract: b.txt: Cannot read \"b.txt\" from the archive. The archive is damaged";
const char kDamaged[] = "the archive is damaged; tested what could be recovered, items may be missing";

INSTANTIATE_TEST_SUITE_P(
    Cases, ZaExtractDamageTest,
    ::testing::Values(
        DamageRun{
            "OneByteBehindAnArchiveWithAnEmptyFile",
            [] { return WithTail(TestZipBuilder().AddFile("a.txt", kWords, 8).AddFile("e.txt", "").Build(), "!"); },
            {},
            kExitOk,
            {{"a.txt", kWords}, {"e.txt", ""}},
            "",
            "2 items: 2 extracted\n"},
        DamageRun{"OneByteBehindUnsignedDescriptors",
                  [] {
                    return WithTail(TestZipBuilder()
                                        .Add(StreamedEntry("a.txt", kWords, false, false))
                                        .Add(StreamedEntry("b.txt", "b", false, false))
                                        .Build(),
                                    "!");
                  },
                  {},
                  kExitOk,
                  {{"a.txt", kWords}, {"b.txt", "b"}},
                  "",
                  "2 items: 2 extracted\n"},
        DamageRun{
            "OneByteBehindAZip64StreamedArchive",
            [] { return WithTail(TestZipBuilder().Add(StreamedEntry("a.txt", kWords, true, true)).Build(), "!"); },
            {},
            kExitOk,
            {{"a.txt", kWords}},
            "",
            "1 item: 1 extracted\n"},
        DamageRun{"StreamedArchiveCutShort",
                  [] {
                    const test::BuiltZip zip = TestZipBuilder()
                                                   .Add(StreamedEntry("a.txt", kWords, true, false))
                                                   .Add(StreamedEntry("b.txt", kWords, true, false))
                                                   .Build();
                    // The local header of b.txt takes 30 bytes and its name 5, so at most 25 bytes
                    // of packed data remain. The directory is lost as well: a.txt is recovered,
                    // b.txt fails, and the damage takes precedence over the failed item in the
                    // exit code.
                    return CutAt(zip, zip.localOffsets[1] + 60);
                  },
                  {},
                  kExitArchiveDamaged,
                  {{"a.txt", kWords}},
                  kCannotReadB,
                  "2 items: 1 extracted, 1 failed\n"},
        DamageRun{"GarbledDirectory",
                  [] {
                    test::BuiltZip zip = TestZipBuilder().AddFile("a.txt", kWords, 8).AddFile("b.txt", "b").Build();
                    // Turns the fourth byte of the directory's signature from 0x02 into 0x12, so
                    // it no longer marks an entry. Both items are whole, yet the rebuilt directory
                    // alone gives kExitArchiveDamaged.
                    zip.bytes[static_cast<std::size_t>(zip.centralOffset) + 3] ^= 0x10;
                    return zip.bytes;
                  },
                  {},
                  kExitArchiveDamaged,
                  {{"a.txt", kWords}, {"b.txt", "b"}},
                  "central directory is damaged; items were recovered from the local headers",
                  "2 items: 2 extracted\n"},
        DamageRun{"LaterCopyOfANameCutShort",
                  [] {
                    const test::BuiltZip zip =
                        TestZipBuilder().AddFile("b.txt", "older copy").AddFile("b.txt", kWords).Build();
                    // The first b.txt is complete and already on disk when the cut copy fails.
                    // Although -o always lets the second replace the first, the good file has to
                    // survive the failure.
                    return CutAt(zip, zip.localOffsets[1] + 60);
                  },
                  {u"-o", u"always"},
                  kExitArchiveDamaged,
                  {{"b.txt", "older copy"}},
                  kCannotReadB,
                  "2 items: 1 extracted, 1 failed\n"},
        DamageRun{"TestOfARebuiltArchive",
                  [] {
                    const test::BuiltZip zip = TestZipBuilder().AddFile("a.txt", kWords, 8).Build();
                    // Cuts where the directory begins, so no item data is missing: a.txt tests OK,
                    // and the exit code still tells of the lost directory.
                    return CutAt(zip, zip.centralOffset);
                  },
                  {u"-t"},
                  kExitArchiveDamaged,
                  {},
                  kDamaged,
                  "1 item: 1 OK\n"},
        DamageRun{"KeptBrokenItemStillFails",
                  [] {
                    TestEntry bad;
                    bad.name = "bad.txt";
                    bad.data = "broken content";
                    // Here the directory is in order and a check sum is wrong, so the code is
                    // kExitItemsFailed and not kExitArchiveDamaged.
                    bad.crcOverride = 0x12345678;
                    return TestZipBuilder().Add(bad).Build().bytes;
                  },
                  {u"--keep-broken"},
                  kExitItemsFailed,
                  {{"bad.txt", "broken content"}},
                  "zaextract: bad.txt: Invalid size or check sum",
                  "1 item: 0 extracted, 1 failed\n"}),
    [](const auto& testInfo) { return std::string(testInfo.param.label); });

}  // namespace
}  // namespace za::tool
