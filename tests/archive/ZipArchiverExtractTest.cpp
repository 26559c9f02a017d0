// Extraction runs into a temporary folder: the events in order, folders,
// overwrite rules, times and attributes, failure answers and refused names.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TestFiles.h"
#include "TestZipBuilder.h"
#include "WideStrUtils.h"
#include "WideSysUtils.h"
#include "WideSystem.h"
#include "ZAConst.h"
#include "ZAExcept.h"
#include "ZipArchiver.h"
#include "ZipArchiverNames.h"

namespace za {
namespace {

using test::TestEntry;
using test::TestZipBuilder;

// Event names arrive as UTF-16, while the log and gtest's output use std::string, so names are
// converted to UTF-8 before they are joined or printed.
std::string Narrow(const std::u16string& text) { return Utf16ToUtf8(text); }

// The switch has no default. A value outside the three phases falls through to "?", which then
// shows up in the log comparison.
const char* PhaseName(TZAProgressPhase phase) {
  switch (phase) {
    case TZAProgressPhase::ppStart:
      return "start";
    case TZAProgressPhase::ppProcess:
      return "process";
    case TZAProgressPhase::ppEnd:
      return "end";
  }
  return "?";
}

// Two fixed decimals turn a double into text that compares exactly: one third of 100 becomes
// "33.33" and two thirds "66.67".
std::string Progress(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

// A stored item whose recorded CRC-32 does not match its data.
TestEntry BadCrc(std::string name, std::string data) {
  TestEntry e;
  e.name = std::move(name);
  e.data = std::move(data);
  e.crcOverride = 1;
  return e;
}

// One record per failure event. It is filled by position in push_back({...}), both in the
// fixture's constructor and in the unreadable-header test, so the order of the fields matters.
struct Failure {
  std::u16string name;
  std::int32_t nativeError;
  std::int32_t errorCode;
  std::uint32_t systemError;  // what the archiver tells the handler
  std::u16string message;
};

// The system's reasons Windows and the POSIX backend give for something
// standing in the way of a new file or folder.
bool SaysSomethingIsInTheWay(std::uint32_t systemError) {
  return systemError == kErrorAccessDenied || systemError == kErrorAlreadyExists || systemError == 80;
}

// An archive in memory, a destination folder, and a log of every event.
class ExtractTest : public ::testing::Test {
 protected:
  // Each test starts with nobody to ask, the temporary folder as destination, a mask that selects
  // the items, and a failure handler that records and answers. Tests override single settings
  // afterwards.
  ExtractTest() {
    archiver.UserInteraction = &noOne;
    archiver.BaseDir = dest.Path();
    archiver.FileMasks().Add(u"*.*");
    archiver.OnProcessFileFailure = [this](TZAComponent*, const std::u16string& name, TZAProcessOperation,
                                           std::int32_t native, std::int32_t code, const std::u16string& message,
                                           TZAAction& action) {
      // The event has no parameter for the system's error, so it is fetched from the archiver
      // while the failure is being reported.
      failures.push_back({name, native, code, archiver.LastFailureSystemError(), message});
      // The member is read when the failure happens, not when the handler is installed, so a test
      // can change failureAnswer at any time before its run.
      action = failureAnswer;
    };
  }

  // The stream is kept in a member because the archiver goes on reading from it after this call
  // returns. Assigning a new one destroys the old stream, so a test that opens a second archive
  // calls CloseArchiveStream first.
  void Open(const TestZipBuilder& builder) {
    stream = std::make_unique<TZAMemoryStream>(builder.Build().bytes);
    archiver.OpenArchiveStream(*stream, false);
  }

  // Installs the four logging handlers, replacing those a test has set for the same events. It
  // neither clears the log nor touches the failure handler, so calling it again mid-test restores
  // logging but keeps the old entries.
  void LogEverything() {
    archiver.OnOverallProgress = [this](TZAComponent* sender, double progress, TZAProcessOperation operation,
                                        TZAProgressPhase phase, bool&) {
      EXPECT_EQ(sender, &archiver);
      EXPECT_EQ(operation, TZAProcessOperation::poExtract);
      log.push_back(std::string("overall ") + PhaseName(phase) + " " + Progress(progress));
    };
    archiver.OnFileProgress = [this](TZAComponent*, const std::u16string& name, double progress, TZAProcessOperation,
                                     TZAProgressPhase phase, bool&) {
      log.push_back("file " + Narrow(name) + " " + PhaseName(phase) + " " + Progress(progress));
    };
    archiver.OnConfirmProcessFile = [this](TZAComponent*, const std::u16string& name, TZAProcessOperation,
                                           bool& confirm) {
      // An item arrives already confirmed. The handler leaves the flag alone, so logging does not
      // change what is extracted.
      EXPECT_TRUE(confirm);
      log.push_back("confirm " + Narrow(name));
    };
    archiver.OnExtractFile = [this](TZAComponent*, std::u16string& name, std::uint32_t& attr,
                                    const std::string& comment) {
      // Attributes are logged in decimal, so a folder shows 16 and a plain file 32. The brackets
      // make an empty comment visible as [].
      log.push_back("extract " + Narrow(name) + " " + std::to_string(attr) + " [" + comment + "]");
    };
  }

  // The relative path uses forward slashes and is read back through std::filesystem, so the check
  // doesn't depend on the archiver's own file functions for locating the file.
  std::string Content(std::u16string_view relative) const {
    return test::ReadFileText(dest.FsPath() / Narrow(std::u16string(relative)));
  }

  // Members are destroyed in reverse order. The archiver has to stay below dest, stream and noOne
  // so that it goes first, while the stream and the interaction object it refers to still exist.
  test::TempFolder dest;
  std::unique_ptr<TZAMemoryStream> stream;
  TZANoInteraction noOne;
  TZipArchiver archiver;
  std::vector<std::string> log;
  std::vector<Failure> failures;
  // Ignoring lets a run go on after a failed item, so one test can check both the failure and the
  // items behind it.
  TZAAction failureAnswer = TZAAction::fxaIgnore;
};

TEST_F(ExtractTest, EventsArriveInOrderWithTheirValues) {
  TestEntry a;
  a.name = "docs/a.txt";
  a.data = "hello";
  a.comment = "note";
  Open(TestZipBuilder().AddFolder("docs/").Add(a).AddFile("b.txt", std::string(3000, 'b'), 8));
  LogEverything();
  archiver.ExtractMatchingFiles();

  // Confirmation comes before an item's start event, and the extract event after it. The folder
  // sends no process event. Overall progress counts items, not bytes: one of three is finished
  // when a.txt is processed, giving 33.33, although a.txt holds only 5 of the 3005 bytes. With two
  // finished it is 66.67.
  const std::vector<std::string> expected = {
      "overall start 0.00",
      "confirm docs\\",
      "file docs\\ start 0.00",
      "extract docs\\ 16 []",
      "file docs\\ end 100.00",
      "confirm docs\\a.txt",
      "file docs\\a.txt start 0.00",
      "extract docs\\a.txt 32 [note]",
      "file docs\\a.txt process 0.00",
      "overall process 33.33",
      "file docs\\a.txt end 100.00",
      "confirm b.txt",
      "file b.txt start 0.00",
      "extract b.txt 32 []",
      "file b.txt process 0.00",
      "overall process 66.67",
      "file b.txt end 100.00",
      "overall end 100.00",
  };
  EXPECT_EQ(log, expected);
  EXPECT_EQ(archiver.ProcessedCount(), 3);
  EXPECT_EQ(archiver.SelectedCount(), 3);
  EXPECT_EQ(dest.List(), (std::vector<std::string>{"b.txt", "docs/", "docs/a.txt"}));
  EXPECT_EQ(Content(u"docs/a.txt"), "hello");
  EXPECT_EQ(Content(u"b.txt"), std::string(3000, 'b'));
  EXPECT_TRUE(failures.empty());
}

TEST_F(ExtractTest, NothingSelectedSendsOnlyTheRunEvents) {
  Open(TestZipBuilder().AddFile("a.txt", "a"));
  // Removes the "*.*" mask set by the constructor. An empty mask list selects nothing, yet the run
  // still opens at 0.00 and closes at 100.00.
  archiver.FileMasks().Clear();
  LogEverything();
  archiver.ExtractMatchingFiles();
  EXPECT_EQ(log, (std::vector<std::string>{"overall start 0.00", "overall end 100.00"}));
  EXPECT_EQ(archiver.ProcessedCount(), 0);
  EXPECT_TRUE(dest.List().empty());
}

TEST_F(ExtractTest, NoOpenArchiveRaisesBeforeAnyEvent) {
  // The handlers are installed first so that the empty log at the end proves the exception came
  // before any event.
  LogEverything();
  try {
    archiver.ExtractMatchingFiles();
    // FAIL returns from the test, so the empty-log check below is reached only after the exception
    // has been caught.
    FAIL() << "no exception";
  } catch (const EZAException& e) {
    EXPECT_EQ(e.NativeError(), native::kNotOpen);
  }
  EXPECT_TRUE(log.empty());
}

TEST_F(ExtractTest, FlatExtractionDropsTheStoredFolders) {
  Open(TestZipBuilder().AddFolder("a/").AddFile("a/b/c.txt", "c").AddFile("d.txt", "d"));
  // Only the last part of a stored name is used now: "a/b/c.txt" becomes "c.txt". The folder item
  // "a/" creates nothing but still counts, hence three processed items and two files.
  archiver.Options.CreateDirs = false;
  archiver.ExtractMatchingFiles();
  EXPECT_EQ(dest.List(), (std::vector<std::string>{"c.txt", "d.txt"}));
  EXPECT_EQ(archiver.ProcessedCount(), 3);
}

TEST_F(ExtractTest, BaseDirWithOrWithoutBackslashAndMissingFolders) {
  Open(TestZipBuilder().AddFile("x.txt", "x"));
  // Two missing levels and a closing backslash in one run, then one missing level without a
  // backslash. Both must put x.txt directly inside the named folder.
  archiver.BaseDir = dest.Join(u"new/deeper") + u"\\";
  archiver.ExtractMatchingFiles();
  archiver.BaseDir = dest.Join(u"other");
  archiver.ExtractMatchingFiles();
  EXPECT_EQ(dest.List(),
            (std::vector<std::string>{"new/", "new/deeper/", "new/deeper/x.txt", "other/", "other/x.txt"}));

  // Without CreateDirs a missing root is not made: the file cannot be created.
  archiver.Options.CreateDirs = false;
  archiver.BaseDir = dest.Join(u"missing");
  archiver.ExtractMatchingFiles();
  // ASSERT rather than EXPECT, because reading failures[0] from an empty vector would be
  // undefined. The same guard stands before the other indexed checks.
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].nativeError, native::kCannotCreateFile);
  EXPECT_EQ(failures[0].errorCode, 9);
  EXPECT_EQ(failures[0].systemError, kErrorPathNotFound);
}

TEST_F(ExtractTest, FolderThatCannotBeMadeIsErrorTen) {
  // A plain file takes the name the item needs as its folder, so creating "blocked" fails before
  // x.txt itself is tried.
  test::WriteFileText(dest.FsPath() / "blocked", "a file where a folder should be");
  Open(TestZipBuilder().AddFile("blocked/x.txt", "x").AddFile("y.txt", "y"));
  archiver.ExtractMatchingFiles();
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].name, u"blocked\\x.txt");
  EXPECT_EQ(failures[0].nativeError, native::kCannotCreateFolder);
  EXPECT_EQ(failures[0].errorCode, 10);
  EXPECT_EQ(failures[0].systemError, kErrorAlreadyExists);
  EXPECT_EQ(Content(u"y.txt"), "y");  // ignore goes on with the next item
}

TEST_F(ExtractTest, FileWhereAFolderStandsIsErrorNine) {
  std::filesystem::create_directory(dest.FsPath() / "x.txt");
  // A name ending in a backslash without the folder attribute is a file too.
  Open(TestZipBuilder().AddFile("x.txt", "x").AddFile("dir\\", "").AddFile("z.txt", "z"));
  archiver.ExtractMatchingFiles();
  ASSERT_EQ(failures.size(), 2u);
  EXPECT_EQ(failures[0].name, u"x.txt");
  EXPECT_EQ(failures[0].errorCode, 9);
  EXPECT_TRUE(SaysSomethingIsInTheWay(failures[0].systemError)) << failures[0].systemError;
  // The reason travels beside the message, which stays the engine's own.
  EXPECT_EQ(Narrow(failures[0].message),
            "Cannot create file \"" + Narrow(dest.Join(u"x.txt")) + "\" - Native error: 00019");
  EXPECT_EQ(failures[1].name, u"dir\\");
  EXPECT_EQ(failures[1].nativeError, native::kCannotCreateFile);
  // "x.txt/" is the folder made by the test. "dir/" is present although its item failed: the
  // folder part of the name was created before the attempt to create a file at a path ending in a
  // backslash.
  EXPECT_EQ(dest.List(), (std::vector<std::string>{"dir/", "x.txt/", "z.txt"}));
}

struct OverwriteCase {
  const char* label;
  TZAOverwriteMode mode;
  // Counted in minutes: -1 makes the file on disk older than the item, 1 makes it newer, and 0
  // gives both the same time.
  std::int32_t existingAgeDelta;  // added to the item's MS-DOS date-time
  bool replaced;
};

// ExtractTest already derives from testing::Test, so only the parameter interface is added.
// TestWithParam would bring in a second Test base.
class OverwriteTest : public ExtractTest, public ::testing::WithParamInterface<OverwriteCase> {};

// The item is extracted twice into the same folder: first as "old" with a shifted time by a
// separate archiver, then as "new" by the fixture's archiver under the mode being tested. The
// content left on disk shows which one won.
TEST_P(OverwriteTest, ExistingFileFollowsTheMode) {
  const OverwriteCase& c = GetParam();
  TestEntry item;
  item.name = "f.txt";
  item.data = "new";
  // MS-DOS time keeps the hour from bit 11 and the minute from bit 5, so this is 24576 + 960 =
  // 25536. Starting at minute 30 leaves room to shift either way without touching the hour.
  item.time = static_cast<std::uint16_t>((12 << 11) | (30 << 5));  // 12:30:00
  Open(TestZipBuilder().Add(item));
  // Give the existing file the item's time, shifted by whole minutes.
  {
    // The old file is produced by extraction because that gives it the item's time. A file written
    // directly would carry the current time and the age comparison would mean nothing.
    TestZipBuilder old;
    TestEntry previous = item;
    previous.data = "old";
    // One minute is 1 << 5 = 32 units. A delta of -1 gives 25504, which is 12:29:00, and a delta
    // of 1 gives 25568, which is 12:31:00.
    previous.time = static_cast<std::uint16_t>(item.time + c.existingAgeDelta * 32);
    old.Add(previous);
    TZAMemoryStream oldStream(old.Build().bytes);
    TZipArchiver writer;
    writer.BaseDir = dest.Path();
    writer.FileMasks().Add(u"*.*");
    writer.OpenArchiveStream(oldStream, false);
    writer.ExtractMatchingFiles();
    writer.CloseArchiveStream();
  }
  archiver.Options.OverwriteMode = c.mode;
  archiver.ExtractMatchingFiles();
  EXPECT_EQ(Content(u"f.txt"), c.replaced ? "new" : "old");
  // An item whose existing file is kept counts as processed too, and it is not reported as a
  // failure.
  EXPECT_EQ(archiver.ProcessedCount(), 1);
  EXPECT_TRUE(failures.empty());
}

// Equal times are neither newer nor older, so both conditional modes keep the existing file in
// their SameAge case.
INSTANTIATE_TEST_SUITE_P(Modes, OverwriteTest,
                         ::testing::Values(OverwriteCase{"Always", TZAOverwriteMode::omAlways, 0, true},
                                           OverwriteCase{"Never", TZAOverwriteMode::omNever, 0, false},
                                           OverwriteCase{"IfNewerOlderFile", TZAOverwriteMode::omIfNewer, -1, true},
                                           OverwriteCase{"IfNewerSameAge", TZAOverwriteMode::omIfNewer, 0, false},
                                           OverwriteCase{"IfNewerNewerFile", TZAOverwriteMode::omIfNewer, 1, false},
                                           OverwriteCase{"IfOlderNewerFile", TZAOverwriteMode::omIfOlder, 1, true},
                                           OverwriteCase{"IfOlderSameAge", TZAOverwriteMode::omIfOlder, 0, false},
                                           OverwriteCase{"IfOlderOlderFile", TZAOverwriteMode::omIfOlder, -1, false}),
                         [](const auto& testInfo) { return std::string(testInfo.param.label); });

// Answers the overwrite question from a list.
class OverwriteAnswers final : public TZAUserInteraction {
 public:
  std::vector<TZAOverwriteAnswer> answers;
  std::vector<std::u16string> questions;
  TZAOverwriteAnswer ConfirmOverwrite(const std::u16string& text) override {
    questions.push_back(text);
    // The question is stored first, so its index is the size minus one. With more questions than
    // answers, at() throws instead of reading past the list.
    return answers.at(questions.size() - 1);
  }
  TZAAction AskFailureAction(const std::u16string&, bool) override { return TZAAction::fxaAbort; }
  bool InputText(const std::u16string&, const std::u16string&, std::string&) override { return false; }
};

TEST_F(ExtractTest, PromptAsksAndRemembersToAllAnswers) {
  Open(TestZipBuilder().AddFile("1.txt", "new").AddFile("2.txt", "new").AddFile("3.txt", "new"));
  for (const char* name : {"1.txt", "2.txt", "3.txt"}) test::WriteFileText(dest.FsPath() / name, "old");
  OverwriteAnswers box;
  // Two answers serve three files: Yes replaces 1.txt, NoToAll keeps 2.txt and must also settle
  // 3.txt. A third question would make at() throw.
  box.answers = {TZAOverwriteAnswer::Yes, TZAOverwriteAnswer::NoToAll};
  archiver.UserInteraction = &box;
  archiver.Options.OverwriteMode = TZAOverwriteMode::omPrompt;
  archiver.ExtractMatchingFiles();
  EXPECT_EQ(Content(u"1.txt"), "new");
  EXPECT_EQ(Content(u"2.txt"), "old");
  EXPECT_EQ(Content(u"3.txt"), "old");
  ASSERT_EQ(box.questions.size(), 2u);
  EXPECT_EQ(box.questions[0], u"Overwrite file \"" + dest.Join(u"1.txt") + u"\" with \"1.txt\"");
  // NoToAll is remembered by changing the option itself, which outlasts the run. That is why the
  // mode is set back to omPrompt before the next extraction.
  EXPECT_EQ(archiver.Options.OverwriteMode, TZAOverwriteMode::omNever);

  // A handler may send the item to another file.
  archiver.Options.OverwriteMode = TZAOverwriteMode::omPrompt;
  archiver.OnConfirmOverwrite = [this](TZAComponent*, const std::u16string& source, std::u16string& target,
                                       bool& confirm) {
    // The flag arrives as false, so items this handler leaves alone keep their existing files. For
    // 2.txt it sets both a new target and the confirmation, which writes the copy and leaves the
    // original as it was.
    EXPECT_FALSE(confirm);
    if (source == u"2.txt") {
      target = dest.Join(u"2-copy.txt");
      confirm = true;
    }
  };
  archiver.ExtractMatchingFiles();
  EXPECT_EQ(Content(u"2.txt"), "old");
  EXPECT_EQ(Content(u"2-copy.txt"), "new");
}

TEST_F(ExtractTest, ReadOnlyFilesAreKeptOrReplaced) {
  Open(TestZipBuilder().AddFile("r.txt", "new"));
  test::WriteFileText(dest.FsPath() / "r.txt", "old");
  ASSERT_TRUE(WideFsSetAttributes(dest.Join(u"r.txt"), kAttrReadOnly));

  // Without ReplaceReadOnly the file is kept quietly: the item counts as processed, and the check
  // at the end shows that neither run reported a failure.
  archiver.Options.ReplaceReadOnly = false;
  archiver.ExtractMatchingFiles();
  EXPECT_EQ(Content(u"r.txt"), "old");
  EXPECT_EQ(archiver.ProcessedCount(), 1);

  archiver.Options.ReplaceReadOnly = true;
  archiver.ExtractMatchingFiles();
  EXPECT_EQ(Content(u"r.txt"), "new");
  EXPECT_TRUE(failures.empty());
}

TEST_F(ExtractTest, TimesAndAttributesComeFromTheItem) {
  TestEntry item;
  item.name = "t.txt";
  item.data = "time";
  // The year is stored as an offset from 1980 starting at bit 9, the month from bit 5 and the day
  // below: 20992 + 224 + 14 = 21230.
  item.date = static_cast<std::uint16_t>(((2021 - 1980) << 9) | (7 << 5) | 14);  // 2021-07-14
  // Seconds are stored in units of two, so 58 becomes 29. An odd number of seconds could not be
  // stored exactly.
  item.time = static_cast<std::uint16_t>((9 << 11) | (30 << 5) | (58 / 2));      // 09:30:58
  item.externalAttr = 0x21;                                                      // archive, read-only
  // Same data, time and attributes under another name, so the second run does not meet the
  // read-only t.txt left by the first and differs only in SetAttributes.
  TestEntry plain = item;
  plain.name = "p.txt";
  Open(TestZipBuilder().Add(item));
  archiver.ExtractMatchingFiles();
  const std::u16string path = dest.Join(u"t.txt");
  // The file age packs the date into the upper 16 bits and the time into the lower 16, the same
  // layout as the right-hand side.
  EXPECT_EQ(static_cast<std::uint32_t>(WideFsFileAge(path)), (static_cast<std::uint32_t>(item.date) << 16) | item.time);
  EXPECT_NE(WideFsGetAttributes(path) & kAttrReadOnly, 0u);

  // Open replaces the stream the archiver is still reading from, so the archive has to be closed
  // first.
  archiver.CloseArchiveStream();
  Open(TestZipBuilder().Add(plain));
  archiver.Options.SetAttributes = false;
  archiver.ExtractMatchingFiles();
  EXPECT_EQ(WideFsGetAttributes(dest.Join(u"p.txt")) & kAttrReadOnly, 0u);
}

TEST_F(ExtractTest, CorruptItemReplacingAFileKeepsTheOldOne) {
  const TestEntry bad = BadCrc("bad.txt", "payload");
  Open(TestZipBuilder().Add(bad));
  test::WriteFileText(dest.FsPath() / "bad.txt", "old");
  archiver.ExtractMatchingFiles();
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].nativeError, native::kItemCorrupt);
  EXPECT_EQ(failures[0].errorCode, 4);
  // The single entry also shows that no partial or temporary file is left beside the old one after
  // the failed attempt.
  EXPECT_EQ(dest.List(), std::vector<std::string>{"bad.txt"});
  EXPECT_EQ(Content(u"bad.txt"), "old");

  // Kept as broken: the bytes stay, and the item still fails.
  archiver.ExtractCorruptedFiles = true;
  archiver.ExtractMatchingFiles();
  // Failures add up over both runs, so the second run's record is at index 1.
  ASSERT_EQ(failures.size(), 2u);
  EXPECT_EQ(failures[1].nativeError, native::kItemCorrupt);
  EXPECT_EQ(Content(u"bad.txt"), "payload");
}

TEST_F(ExtractTest, UnreadableLocalHeaderIsAFailureOfThatItem) {
  // A header offset past the end, and a Zip64 one of 2^63 or more (negative
  // as a stream position): the failure names the item and the run goes on.
  TestEntry far;
  far.name = "dir/far.txt";
  far.data = "far";
  TestEntry huge = far;
  huge.name = "huge.txt";
  huge.zip64 = true;
  Open(TestZipBuilder().Add(far).Add(huge).AddFile("good.txt", "good"));
  TZADirArray& entries = archiver.DirManager()->Entries;
  // The entries are changed after opening, in the directory the archiver already holds. The
  // archive bytes stay intact, and only the lookup of the local header goes wrong.
  entries.EntryAt(0).HeaderOffset32 = static_cast<std::uint32_t>(stream->Size() + 100);
  // In the ZIP format, 0xFFFFFFFF in the 32-bit field means that the real offset is in the Zip64
  // data. Without this marker, the value set next would not be expected to have any effect.
  ASSERT_EQ(entries.EntryAt(1).HeaderOffset32, 0xFFFFFFFFu);
  entries.EntryAt(1).Zip64.Edit().Zip64HeaderOffset = std::uint64_t{1} << 63;
  std::vector<std::u16string> messages;
  // Takes the place of the fixture's handler, so it has to record the failure itself as well as
  // collect the message. It always answers ignore, whatever failureAnswer holds.
  archiver.OnProcessFileFailure = [&](TZAComponent*, const std::u16string& name, TZAProcessOperation,
                                      std::int32_t native, std::int32_t code, const std::u16string& message,
                                      TZAAction& action) {
    failures.push_back({name, native, code, archiver.LastFailureSystemError(), message});
    messages.push_back(message);
    action = TZAAction::fxaIgnore;
  };
  archiver.ExtractMatchingFiles();
  ASSERT_EQ(failures.size(), 2u);
  EXPECT_EQ(failures[0].name, u"dir\\far.txt");
  EXPECT_EQ(failures[0].nativeError, native::kItemUnreadable);
  EXPECT_EQ(failures[0].errorCode, 39);
  EXPECT_NE(messages[0].find(u"Cannot read \"dir\\far.txt\" from the archive"), std::u16string::npos)
      << Narrow(messages[0]);
  EXPECT_EQ(failures[1].name, u"huge.txt");
  EXPECT_EQ(failures[1].nativeError, native::kItemUnreadable);
  // "dir/" was made before the item's header was read, so it stays. Neither far.txt nor huge.txt
  // is left behind as an empty file.
  EXPECT_EQ(dest.List(), (std::vector<std::string>{"dir/", "good.txt"}));
}

TEST_F(ExtractTest, AbortStopsTheRunAndKeepsWhatWasDone) {
  const TestEntry bad = BadCrc("2.txt", "two");
  Open(TestZipBuilder().AddFile("1.txt", "one").Add(bad).AddFile("3.txt", "three"));
  failureAnswer = TZAAction::fxaAbort;
  LogEverything();
  archiver.ExtractMatchingFiles();
  EXPECT_EQ(dest.List(), (std::vector<std::string>{"1.txt"}));
  // The cancelled item did not end: no closing event claims it was written.
  EXPECT_EQ(std::count(log.begin(), log.end(), "file 2.txt end 100.00"), 0);
  // An abort still closes the run with its final event at 100.00, even though 3.txt was never
  // written.
  EXPECT_EQ(log.back(), "overall end 100.00");
  // Only 1.txt counts. The aborted item and the one after it do not.
  EXPECT_EQ(archiver.ProcessedCount(), 1);
}

TEST_F(ExtractTest, RetryRepeatsTheWholeAttempt) {
  const TestEntry bad = BadCrc("bad.txt", "x");
  Open(TestZipBuilder().Add(bad));
  int confirmations = 0;
  archiver.OnConfirmProcessFile = [&](TZAComponent*, const std::u16string&, TZAProcessOperation, bool&) {
    ++confirmations;
  };
  archiver.OnProcessFileFailure = [&](TZAComponent*, const std::u16string&, TZAProcessOperation, std::int32_t,
                                      std::int32_t, const std::u16string&, TZAAction& action) {
    // The confirmation handler counts attempts. Failures on attempts 1 to 3 answer retry, and the
    // fourth, with the counter at 4, answers ignore and ends the loop.
    action = confirmations < 4 ? TZAAction::fxaRetry : TZAAction::fxaIgnore;
  };
  archiver.ExtractMatchingFiles();
  // Four confirmations for one item show that a retry starts again at the confirmation, not just
  // at unpacking.
  EXPECT_EQ(confirmations, 4);
  EXPECT_EQ(archiver.ProcessedCount(), 0);
}

TEST_F(ExtractTest, CancelAtEachPointOfTheRun) {
  Open(TestZipBuilder().AddFile("1.txt", "one").AddFile("2.txt", std::string(5000, '2'), 8).AddFile("3.txt", "3"));
  // At the run's first event: nothing happens, not even its closing event.
  LogEverything();
  // Replaces the overall handler just installed by LogEverything and logs only the phase, so the
  // whole log is "start" if the run stops at once.
  archiver.OnOverallProgress = [this](TZAComponent*, double, TZAProcessOperation, TZAProgressPhase phase,
                                      bool& cancel) {
    log.push_back(PhaseName(phase));
    cancel = true;
  };
  archiver.ExtractMatchingFiles();
  EXPECT_EQ(log, (std::vector<std::string>{"start"}));
  EXPECT_TRUE(archiver.OperationCancelled());

  // While the second item is unpacked: its file goes, the run ends.
  LogEverything();
  // LogEverything has put back the overall handler but kept the earlier entries, so the log is
  // emptied here. The new run also starts normally although the previous one ended as cancelled.
  log.clear();
  archiver.OnFileProgress = [](TZAComponent*, const std::u16string& name, double, TZAProcessOperation,
                               TZAProgressPhase phase, bool& cancel) {
    if (name == u"2.txt" && phase == TZAProgressPhase::ppProcess) cancel = true;
  };
  archiver.ExtractMatchingFiles();
  // 1.txt was finished and stays, the partly written 2.txt is removed, and 3.txt is never begun.
  EXPECT_EQ(dest.List(), (std::vector<std::string>{"1.txt"}));
  // The cancelled item did not end: no closing event claims it was written.
  EXPECT_EQ(std::count(log.begin(), log.end(), "file 2.txt end 100.00"), 0);
  EXPECT_EQ(log.back(), "overall end 100.00");
  EXPECT_TRUE(archiver.OperationCancelled());
  EXPECT_EQ(archiver.ProcessedCount(), 1);
  // Cancelling is not a failure: the failure handler was not called in either run.
  EXPECT_TRUE(failures.empty());
}

TEST_F(ExtractTest, SkippedPasswordLeavesNoFileAndNoFailure) {
  TestEntry secret;
  secret.name = "secret.txt";
  secret.data = "hidden";
  secret.password = "pw";
  Open(TestZipBuilder().Add(secret).AddFile("open.txt", "open"));
  archiver.ExtractMatchingFiles();  // nobody to ask: the item is skipped
  EXPECT_EQ(dest.List(), (std::vector<std::string>{"open.txt"}));
  EXPECT_TRUE(failures.empty());
  // The skipped item counts as processed along with open.txt, unlike an item that fails.
  EXPECT_EQ(archiver.ProcessedCount(), 2);
}

TEST_F(ExtractTest, RunHoldsTheProcessWideLock) {
  Open(TestZipBuilder().AddFile("a.txt", "a"));
  bool heldElsewhere = false;
  archiver.OnConfirmProcessFile = [&](TZAComponent*, const std::u16string&, TZAProcessOperation, bool&) {
    // The lock has to be tried from another thread. On the thread running the extraction, try_lock
    // would succeed for a recursive mutex and be undefined for a plain one.
    std::thread other([&] {
      heldElsewhere = !ArchiveOperationLock.try_lock();
      // If the attempt did succeed, the lock is released by the thread that took it, so that the
      // test fails without blocking later runs.
      if (!heldElsewhere) ArchiveOperationLock.unlock();
    });
    // Joining inside the handler means the attempt happens while the run is in progress, and
    // heldElsewhere is written before the test reads it.
    other.join();
  };
  archiver.ExtractMatchingFiles();
  EXPECT_TRUE(heldElsewhere);
  // The lock must be free again once the run has returned. Taking it here requires releasing it on
  // the next line.
  ASSERT_TRUE(ArchiveOperationLock.try_lock());
  ArchiveOperationLock.unlock();
}

TEST_F(ExtractTest, TestRunChecksItemsAndWritesNothing) {
  const TestEntry bad = BadCrc("bad.txt", "x");
  Open(TestZipBuilder().AddFolder("d/").AddFile("d/good.txt", std::string(4000, 'g'), 8).Add(bad));
  std::vector<TZAProcessOperation> operations;
  archiver.OnConfirmProcessFile = [&](TZAComponent*, const std::u16string&, TZAProcessOperation op, bool&) {
    operations.push_back(op);
  };
  archiver.TestMatchingFiles();
  EXPECT_TRUE(dest.List().empty());
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].name, u"bad.txt");
  EXPECT_EQ(failures[0].nativeError, native::kItemCorrupt);
  // Parentheses make this three copies of poTest, one for each item, the folder included.
  EXPECT_EQ(operations, std::vector<TZAProcessOperation>(3, TZAProcessOperation::poTest));
  // The folder and the good file count, while the item with the wrong CRC does not.
  EXPECT_EQ(archiver.ProcessedCount(), 2);
}

// Names an archive may hold that must not be written where they point.
class RefusedNameTest : public ExtractTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(RefusedNameTest, ItemIsRefusedAndNothingIsCreated) {
  const std::string name = GetParam();
  // The destination is one level below the temporary folder, so a name that climbs out, such as
  // "../evil.txt", would land where dest.List() can still see it.
  archiver.BaseDir = dest.Join(u"out");
  Open(TestZipBuilder().AddFile(name, "evil").AddFile("fine.txt", "fine"));
  archiver.ExtractMatchingFiles();
  ASSERT_EQ(failures.size(), 1u);
  // The handler sees the stored name with its slashes turned into backslashes, so the expected
  // name gets the same conversion.
  EXPECT_EQ(failures[0].name, SlashesToBackslashes(Utf8ToUtf16(name)));
  EXPECT_EQ(failures[0].nativeError, native::kUnsafeName);
  EXPECT_EQ(failures[0].errorCode, 38);
  EXPECT_EQ(failures[0].systemError, 0u) << "the engine's own refusal has no system reason";
  EXPECT_EQ(dest.List(), (std::vector<std::string>{"out/", "out/fine.txt"}));
}

// "a/../../evil.txt" first returns to the destination and then leaves it. "a/.. /evil.txt" hides
// the step up behind a space, which Windows drops from the end of a name. No name generator is
// given, because gtest allows only letters, digits and underscores in test names.
INSTANTIATE_TEST_SUITE_P(Names, RefusedNameTest,
                         ::testing::Values("../evil.txt", "a/../../evil.txt", "..\\evil.txt", "a/.. /evil.txt",
                                           "C:/evil.txt", "c:evil.txt", "\\\\server\\share\\evil.txt", "a/b:stream.txt",
                                           ""));

TEST_F(ExtractTest, HandlerMayChooseACompletePath) {
  if (!IsCompletePath(dest.Path())) GTEST_SKIP() << "complete paths begin with a drive, which this system lacks";
  Open(TestZipBuilder().AddFile("x.txt", "x"));
  archiver.BaseDir = dest.Join(u"out");
  const std::u16string target = dest.Join(u"elsewhere/x.txt");
  archiver.OnExtractFile = [&](TZAComponent*, std::u16string& name, std::uint32_t&, const std::string&) {
    // The complete path replaces BaseDir altogether, and its missing folder "elsewhere" is
    // created. A drive path is refused in a stored name but accepted from a handler.
    name = target;
  };
  archiver.ExtractMatchingFiles();
  EXPECT_TRUE(failures.empty());
  EXPECT_EQ(Content(u"elsewhere/x.txt"), "x");
}

// Rows are filled by position: the name, whether it comes from an archive, whether device names
// are checked, and the expected answer.
struct NameRuleCase {
  std::u16string_view name;
  bool fromArchive;
  bool devices;
  bool refused;
};

// A drive or server path is refused only for names from an archive. A colon later in the path, or
// a drive that is not a letter, is refused in both cases.
TEST(ItemNameRules, RefusedNames) {
  // Each part of a path is judged separately. Parts made of several dots, even with spaces between
  // them, are refused, while "." and "..b" pass. Device names are matched without regard to case,
  // up to the first dot and ignoring a space before it, so "Aux .tar.gz" counts as a device. COM0,
  // COM10 and CONSOLE do not.
  const NameRuleCase cases[] = {
      {u"a\\b.txt", true, true, false},
      {u"..\\x", false, false, true},
      {u"a\\..", true, false, true},
      {u"a\\...\\x", true, false, true},
      {u"a\\. .\\x", true, false, true},
      {u"a\\.\\x", true, false, false},
      {u"a\\..b\\x", true, false, false},
      {u"C:\\x", true, false, true},
      {u"C:\\x", false, false, false},
      {u"\\\\srv\\x", false, false, false},
      {u"C:\\a:b", false, false, true},
      {u"1:\\x", false, false, true},
      {u"\\single\\x", true, false, false},
      {u"CON", true, true, true},
      {u"con", true, false, false},
      {u"a\\nul.txt", true, true, true},
      {u"a\\Aux .tar.gz\\x", true, true, true},
      {u"COM1", true, true, true},
      {u"lpt9.log", true, true, true},
      {u"COM0", true, true, false},
      {u"COM10", true, true, false},
      {u"CONSOLE", true, true, false},
      {u"", true, true, true},
  };
  // All rows run in one test, so the name is added to the output to show which row failed.
  for (const NameRuleCase& c : cases)
    EXPECT_EQ(IsRefusedItemName(c.name, c.fromArchive, c.devices), c.refused) << Narrow(std::u16string(c.name));
}

}  // namespace
}  // namespace za
