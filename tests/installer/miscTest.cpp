// The installer's operating-system utilities against the fake operating
// system: process and library checks, registry text, path parts, case
// mapping and command-line splitting.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "FakeOsServices.h"
#include "WideSystem.h"
#include "misc.h"

namespace installer {
namespace {

using namespace std::string_view_literals;
using testing::FakeOsServices;
using Snapshot = std::vector<ProcessEntry>;
using Strings = std::vector<std::string>;

// A search pauses after an attempt even when that attempt has found the program, so a hit in the
// first one leaves one entry of 500 in the fake's Sleeps, not an empty list.
const std::vector<std::uint32_t> kOnePause{500};
// A search that gives up has made five attempts and has paused after the last one too, which gives
// five entries and not four.
const std::vector<std::uint32_t> kFivePauses{500, 500, 500, 500, 500};

// --- case mapping and path parts ---

TEST(CaseMappingTest, ChangesOnlyAsciiLetters) {
  // The bytes around the letter ranges (@ [ ` {) and letters of the ANSI
  // code page (0xE9, 0xC9) stay as they are.
  const std::string text = "@az[AZ`{\xE9\xC9 1";
  // An off-by-one in a range check would show here: '@' is 0x40, one below 'A', '[' is 0x5B, one
  // above 'Z', and '`' and '{' enclose the small letters in the same way.
  EXPECT_EQ(UpperCaseAscii(text), "@AZ[AZ`{\xE9\xC9 1");
  EXPECT_EQ(LowerCaseAscii(text), "@az[az`{\xE9\xC9 1");
}

struct PathCase {
  // The label becomes the last part of the test's name, so it has to be unique within its suite
  // and hold only letters, digits and underscores.
  const char* label;
  // Folder and name put together give the path again in each case: the separator stays at the end
  // of the folder, and neither part drops a character.
  std::string_view path, folder, name;
};

class PathPartsTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(PathPartsTest, SplitsAtTheLastBackslashOrColon) {
  const PathCase& c = GetParam();
  EXPECT_EQ(FolderPart(c.path), c.folder);
  EXPECT_EQ(NamePart(c.path), c.name);
}

// The split lies behind whichever separator comes last. In "C:/App/app.exe" the only one is the
// colon at index 1, so the folder is "C:" and "/App/app.exe" is the name. Without a separator the
// whole text is the name.
INSTANTIATE_TEST_SUITE_P(
    Cases, PathPartsTest,
    ::testing::Values(PathCase{"FullPath", "C:\\App\\Bin\\app.exe", "C:\\App\\Bin\\", "app.exe"},
                      PathCase{"BareName", "app.exe", "", "app.exe"},
                      PathCase{"DriveRelative", "C:app.exe", "C:", "app.exe"},
                      PathCase{"FolderOnly", "C:\\App\\", "C:\\App\\", ""},
                      PathCase{"ForwardSlashesAreNotSplit", "Tools/App/app.exe", "", "Tools/App/app.exe"},
                      PathCase{"ColonBeforeForwardSlashes", "C:/App/app.exe", "C:", "/App/app.exe"},
                      PathCase{"Empty", "", "", ""}),
    [](const auto& testInfo) { return std::string(testInfo.param.label); });

// Paths in a code page chosen for the case. In CP932 the second byte of
// U+8868 (0x95 0x5C), U+30BD (0x83 0x5C) and U+80FD (0x94 0x5C) is a
// backslash, and that of U+FF22 (0x82 0x61) the letter "a".
struct CodePagePathCase {
  const char* label;
  unsigned codePage;
  std::string_view path, folder, name;
};

class CodePagePathPartsTest : public ::testing::TestWithParam<CodePagePathCase> {};

TEST_P(CodePagePathPartsTest, SplitsAtCharactersOnly) {
  const CodePagePathCase& c = GetParam();
  // The code page has to be chosen before the split, because the same bytes part differently: 0x95
  // 0x5C is one character in 932, but in 1252 the 0x5C stands alone and separates, leaving ".exe"
  // as the name.
  const za::TAnsiCodePageForTests codePage(c.codePage);
  EXPECT_EQ(FolderPart(c.path), c.folder);
  EXPECT_EQ(NamePart(c.path), c.name);
}

// Some literals are broken off after \x5C because a hexadecimal escape takes in every hex digit
// that follows, so the 'a' of "app.exe" would become part of it.
INSTANTIATE_TEST_SUITE_P(
    Cases, CodePagePathPartsTest,
    ::testing::Values(
        CodePagePathCase{"NameStartsWithTrailBackslash", 932, "C:\\App\\\x95\x5C.exe", "C:\\App\\", "\x95\x5C.exe"},
        CodePagePathCase{"NameEndsWithTrailBackslash", 932, "C:\\App\\\x94\x5C", "C:\\App\\", "\x94\x5C"},
        CodePagePathCase{"FolderOfDoubleByteNames", 932,
                         "C:\\\x83\x5C\x94\x5C\\\x95\x5C"
                         "app.exe",
                         "C:\\\x83\x5C\x94\x5C\\",
                         "\x95\x5C"
                         "app.exe"},
        CodePagePathCase{"OnlyDoubleByteCharacters", 932, "\x83\x5C\x95\x5C", "", "\x83\x5C\x95\x5C"},
        CodePagePathCase{"LoneLeadByteAtTheEnd", 932, "C:\\App\\\x95", "C:\\App\\", "\x95"},
        CodePagePathCase{"SameBytesInCp1252", 1252, "C:\\App\\\x95\x5C.exe", "C:\\App\\\x95\x5C", ".exe"}),
    [](const auto& testInfo) { return std::string(testInfo.param.label); });

TEST(CaseMappingTest, LeavesTheSecondByteOfADoubleByteCharacter) {
  const za::TAnsiCodePageForTests codePage(932);
  // Mapped byte by byte, the 0x61 behind 0x82 would turn into 0x41 and so into another character.
  // The plain "b" behind it must still change, which shows that the walk goes on at the right byte
  // after a pair.
  EXPECT_EQ(UpperCaseAscii("a\x82\x61"
                           "b\x95\x5C"),
            "A\x82\x61"
            "B\x95\x5C");
  // The opposite direction: a second byte of 0x41 reads as "A" in ASCII and must not be lowered to
  // 0x61.
  EXPECT_EQ(LowerCaseAscii("A\x82\x41"
                           "B"),
            "a\x82\x41"
            "b");
}

TEST(FindProcessIdTest, DoubleByteNamesMatchOnlyThemselves) {
  // U+FF22 (0x82 0x61) and U+FF21 (0x82 0x41) differ only in the case of the
  // second byte's ASCII reading; a program in a folder named U+8868 is found
  // in that folder.
  const za::TAnsiCodePageForTests codePage(932);
  FakeOsServices os;
  // The wrong program stands first on purpose: a comparison that folds the second byte would stop
  // at 10. The folder name also ends in 0x5C, directly followed by a real backslash, so both have
  // to be told apart.
  os.Snapshots = {Snapshot{{10, "C:\\\x95\x5C\\\x82\x41.exe"}, {11, "C:\\\x95\x5C\\\x82\x61.exe"}}};
  EXPECT_EQ(FindProcessId(os, "\x82\x61.exe", "C:\\\x95\x5C\\"), 11u);
}

// --- running programs ---

TEST(FindProcessIdTest, FoundInTheFirstAttemptCostsOnePause) {
  FakeOsServices os;
  // Two entries match when case is ignored, and the first one in snapshot order is the answer:
  // 1200, not 1300.
  os.Snapshots = {Snapshot{{4, "System"}, {1200, "APP.EXE"}, {1300, "app.exe"}}};
  EXPECT_EQ(FindProcessId(os, "app.exe", ""), 1200u);
  EXPECT_EQ(os.SnapshotCalls, 1);
  EXPECT_EQ(os.Sleeps, kOnePause);
}

TEST(FindProcessIdTest, AbsentProgramCostsFiveSnapshotsAndFivePauses) {
  FakeOsServices os;
  os.Snapshots = {Snapshot{{4, "System"}, {1200, "other.exe"}}};
  EXPECT_EQ(FindProcessId(os, "app.exe", ""), 0u);
  EXPECT_EQ(os.SnapshotCalls, 5);
  EXPECT_EQ(os.Sleeps, kFivePauses);
}

TEST(FindProcessIdTest, LaterAttemptFindsAProgramThatStarted) {
  FakeOsServices os;
  // The second attempt gets no snapshot at all. It counts as an attempt like the others and is
  // followed by its pause, so finding the program in the third costs three pauses.
  os.Snapshots = {Snapshot{{4, "System"}}, std::nullopt, Snapshot{{4, "System"}, {77, "app.exe"}}};
  EXPECT_EQ(FindProcessId(os, "APP.EXE", ""), 77u);
  EXPECT_EQ(os.SnapshotCalls, 3);
  EXPECT_EQ(os.Sleeps, (std::vector<std::uint32_t>{500, 500, 500}));
}

TEST(FindProcessIdTest, NameMatchInAnotherFolderDoesNotEndTheWalk) {
  FakeOsServices os;
  // Both entries have the wanted name, but the first lies in another folder, so the walk has to go
  // on to 11. The folder is given in small letters to show that its case is ignored as well.
  os.Snapshots = {Snapshot{{10, "C:\\OLD\\APP.EXE"}, {11, "C:\\App\\app.exe"}}};
  EXPECT_EQ(FindProcessId(os, "app.exe", "c:\\app\\"), 11u);
}

TEST(FindProcessIdTest, NothingToWalkStillPausesAfterEveryAttempt) {
  // When snapshots are not available none is taken, yet the five pauses remain: they belong to the
  // attempts, not to the walk through a snapshot.
  FakeOsServices unavailable;
  unavailable.SnapshotsAvailable = false;
  EXPECT_EQ(FindProcessId(unavailable, "app.exe", ""), 0u);
  EXPECT_EQ(unavailable.SnapshotCalls, 0);
  EXPECT_EQ(unavailable.Sleeps, kFivePauses);

  // Here each attempt does ask for a snapshot and gets none, so the calls count up to 5 while
  // result and pauses stay the same as above.
  FakeOsServices invalidHandles;
  invalidHandles.Snapshots = {std::nullopt};
  EXPECT_EQ(FindProcessId(invalidHandles, "app.exe", ""), 0u);
  EXPECT_EQ(invalidHandles.SnapshotCalls, 5);
  EXPECT_EQ(invalidHandles.Sleeps, kFivePauses);
}

TEST(IsProgramRunningTest, FailureCountsAsNotRunningWithoutAPause) {
  FakeOsServices os;
  // An exception ends the search at once: one call, no further attempt and no pause. The caller
  // gets false and never sees the exception.
  os.SnapshotThrows = true;
  EXPECT_FALSE(IsProgramRunning(os, "app.exe"));
  EXPECT_EQ(os.SnapshotCalls, 1);
  EXPECT_TRUE(os.Sleeps.empty());
}

struct RunningCase {
  const char* label;
  std::string exeFile;  // as the snapshot reports it
  std::string watched;  // as the package lists it
  bool running;
};

class IsProgramRunningTest : public ::testing::TestWithParam<RunningCase> {};

TEST_P(IsProgramRunningTest, ComparesNameAndFolderIgnoringAsciiCase) {
  const RunningCase& c = GetParam();
  FakeOsServices os;
  os.Snapshots = {Snapshot{{4, "System"}, {900, c.exeFile}}};
  EXPECT_EQ(IsProgramRunning(os, c.watched), c.running);
  // The pauses tell how the answer came about: a match ends the search after the first attempt,
  // while a "not running" answer has gone through all five.
  EXPECT_EQ(os.Sleeps, c.running ? kOnePause : kFivePauses);
}

// Both sides are split into folder and name, and both parts have to match. "C:\\App\\\\app.exe"
// has a folder ending in two backslashes, which differs from "C:\\APP\\". The bytes 0xC9 and 0xE9
// differ by 0x20 just like an ASCII letter pair, so folding by that bit alone would wrongly join
// them.
INSTANTIATE_TEST_SUITE_P(
    Cases, IsProgramRunningTest,
    ::testing::Values(
        // The NT family reports bare names.
        RunningCase{"BareNameAnyCase", "Setup.exe", "sETUP.EXE", true},
        RunningCase{"FolderNeverMatchesABareEntry", "app.exe", "C:\\App\\app.exe", false},
        RunningCase{"OtherName", "app.exe", "app2.exe", false},
        // The 95 family reports full paths.
        RunningCase{"FullPathAnyCase", "C:\\PROGRA~1\\APP\\APP.EXE", "c:\\progra~1\\app\\App.exe", true},
        RunningCase{"BareNameNeverMatchesAFullEntry", "C:\\APP\\APP.EXE", "app.exe", false},
        RunningCase{"OtherFolder", "C:\\APP\\APP.EXE", "D:\\App\\app.exe", false},
        RunningCase{"DoubledBackslashIsAnotherFolder", "C:\\APP\\APP.EXE", "C:\\App\\\\app.exe", false},
        RunningCase{"DriveRelative", "C:APP.EXE", "c:app.exe", true},
        // Only ASCII letters are case-folded: E acute against e acute.
        RunningCase{"NonAsciiCaseMatters",
                    "\xC9"
                    "DIT.EXE",
                    "\xE9"
                    "dit.exe",
                    false},
        RunningCase{"NonAsciiSameByte",
                    "\xE9"
                    "DIT.EXE",
                    "\xE9"
                    "dit.exe",
                    true},
        // Forward slashes are part of the name.
        RunningCase{"ForwardSlashesAgainstBareName", "app.exe", "Tools/App/app.exe", false},
        RunningCase{"ForwardSlashesWholeText", "TOOLS/APP/APP.EXE", "tools/app/app.exe", true}),
    [](const auto& testInfo) { return std::string(testInfo.param.label); });

// --- loaded libraries ---

TEST(IsLibraryLoadedTest, AsksThePlatformWithTheNameAsWritten) {
  FakeOsServices os;
  os.LoadedModules = {"kernel32.dll"};
  EXPECT_TRUE(IsLibraryLoaded(os, "kernel32.dll"));
  EXPECT_FALSE(IsLibraryLoaded(os, "userenv"));
  // The recorded queries show that the name is passed on unchanged: "userenv" gets no ".dll"
  // added.
  EXPECT_EQ(os.ModuleQueries, (Strings{"kernel32.dll", "userenv"}));
  EXPECT_TRUE(os.Sleeps.empty());
}

// --- registry text ---

struct RegistryCase {
  const char* label;
  RegistryValue::State status;
  std::uint32_t type;
  // A view with its own length, so that NUL bytes inside the data survive. "\0"sv holds one byte,
  // whereas the same literal without the suffix would give an empty view and turn EmptyText into
  // SizeZero.
  std::string_view data;
  std::string text;   // the result when no error is expected
  // Empty also selects the branch of the test that expects a text, so a case cannot ask for an
  // exception with an empty message.
  std::string error;  // the expected error message, or empty
};

class ReadRegistryStringTest : public ::testing::TestWithParam<RegistryCase> {};

TEST_P(ReadRegistryStringTest, GivesTextOrRaises) {
  const RegistryCase& c = GetParam();
  FakeOsServices os;
  RegistryValue value;
  value.Status = c.status;
  value.Type = c.type;
  value.Data.assign(c.data.begin(), c.data.end());
  // The value is stored under the same key path and value name that the calls below pass; the
  // value name also appears in the expected messages.
  os.Registry[{"Software\\Vendor\\App", "InstallDir"}] = value;
  if (c.error.empty()) {
    EXPECT_EQ(ReadRegistryString(os, "Software\\Vendor\\App", "InstallDir"), c.text);
  } else {
    try {
      ReadRegistryString(os, "Software\\Vendor\\App", "InstallDir");
      // Reached only when nothing was thrown. Without it a call that wrongly succeeds would pass
      // the test unnoticed.
      ADD_FAILURE() << "no error raised";
    } catch (const ERegistryError& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
  }
}

constexpr auto kRead = RegistryValue::State::rsRead;
constexpr std::uint32_t kRegBinary = 3;
constexpr std::uint32_t kRegDword = 4;
constexpr std::uint32_t kRegMultiSz = 7;
const std::string kBadType = "Invalid data type for 'InstallDir'";

// The size counts before the type: binary data of size 0 gives an empty text, while a single byte
// of it raises. A value that is missing or whose size is unknown is empty as well, but data that
// cannot be read after its size was known is an error.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadRegistryStringTest,
    ::testing::Values(RegistryCase{"Missing", RegistryValue::State::rsMissing, 0, "", "", ""},
                      RegistryCase{"SizeUnknown", RegistryValue::State::rsSizeUnknown, kRegSz, "", "", ""},
                      RegistryCase{"DataUnreadable", RegistryValue::State::rsDataUnreadable, kRegSz, "", "",
                                   "Failed to get data for 'InstallDir'"},
                      RegistryCase{"SizeZero", kRead, kRegSz, "", "", ""},
                      RegistryCase{"SizeZeroOfAnotherType", kRead, kRegBinary, "", "", ""},
                      RegistryCase{"EmptyText", kRead, kRegSz, "\0"sv, "", ""},
                      RegistryCase{"Text", kRead, kRegSz, "C:\\App\0"sv, "C:\\App", ""},
                      RegistryCase{"TextWithoutNul", kRead, kRegSz, "C:\\App", "C:\\App", ""},
                      RegistryCase{"TextCutAtFirstNul", kRead, kRegSz, "C:\\App\0C:\\Old\0"sv, "C:\\App", ""},
                      RegistryCase{"ExpandTextNotExpanded", kRead, kRegExpandSz, "%ProgramFiles%\\App\0"sv,
                                   "%ProgramFiles%\\App", ""},
                      RegistryCase{"Dword", kRead, kRegDword, "\x2A\0\0\0"sv, "", kBadType},
                      RegistryCase{"MultiText", kRead, kRegMultiSz, "a\0b\0\0"sv, "", kBadType},
                      RegistryCase{"Binary", kRead, kRegBinary, "\x01", "", kBadType}),
    [](const auto& testInfo) { return std::string(testInfo.param.label); });

TEST(ReadRegistryStringKeyTest, DropsOneLeadingBackslash) {
  FakeOsServices os;
  os.SetString("Software\\Vendor\\App", "Path", "C:\\App");
  EXPECT_EQ(ReadRegistryString(os, "\\Software\\Vendor\\App", "Path"), "C:\\App");
  EXPECT_EQ(ReadRegistryString(os, "Software\\Vendor\\App", "Path"), "C:\\App");
  // Of two backslashes one is left over, so the key looked up is "\\Software\\Vendor\\App".
  // Nothing is stored under it, and the answer is the empty text of a missing value.
  EXPECT_EQ(ReadRegistryString(os, "\\\\Software\\Vendor\\App", "Path"), "");
  EXPECT_EQ(os.RegistryReads.back(), (std::pair<std::string, std::string>{"\\Software\\Vendor\\App", "Path"}));
}

TEST(GetSystemFolderTest, GivesThePlatformFolder) {
  FakeOsServices os;
  os.System = "C:\\WINNT\\system32";
  EXPECT_EQ(GetSystemFolder(os), "C:\\WINNT\\system32");
}

// --- command line ---

struct SplitCase {
  const char* label;
  // A view, because one case carries a NUL inside the line and has to reach the function at its
  // full length.
  std::string_view line;
  Strings arguments;
};

class SplitCommandLineTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitCommandLineTest, SplitsLikeTheRuntime) {
  const SplitCase& c = GetParam();
  EXPECT_EQ(SplitCommandLine(c.line), c.arguments);
}

// Quotes switch quoting on and off and are not copied; a backslash has no special meaning. So a
// \"b c\" gives "a" and "\\b c\\": the first backslash is copied, the quote opens, the blank is
// kept, the second backslash is copied and the quote closes. Arguments that end up empty are
// dropped. Bytes up to 0x20 separate, but 0x7F and above do not; compared as signed characters,
// 0xA0 would be negative and look like a separator.
INSTANTIATE_TEST_SUITE_P(
    Cases, SplitCommandLineTest,
    ::testing::Values(
        SplitCase{"Empty", "", {}}, SplitCase{"OnlyBlanks", " \t ", {}},
        SplitCase{"ProgramOnly", "\"C:\\Downloads\\Setup.exe\"", {"C:\\Downloads\\Setup.exe"}},
        SplitCase{"ElevatedRun",
                  "\"C:\\My Files\\Setup.exe\" withRightAdmin \"C:\\Program Files\\App\\\" D:\\Data",
                  {"C:\\My Files\\Setup.exe", "withRightAdmin", "C:\\Program Files\\App\\", "D:\\Data"}},
        SplitCase{"BackslashBeforeQuoteIsPlain", "a \\\"b c\\\"", {"a", "\\b c\\"}},
        SplitCase{"EmptyArgumentSkipped", "a \"\" b", {"a", "b"}},
        SplitCase{"EmptyArgumentsAtTheEnd", "a \"\" \"\"\"\"", {"a"}},
        SplitCase{"PairStartsAnArgument", "a \"\"text", {"a", "text"}},
        SplitCase{"PairInsideAnArgument", "a\"\"b c", {"ab", "c"}}, SplitCase{"QuotedBlank", "a \" \"", {"a", " "}},
        SplitCase{"QuotedRunInsideAnArgument", "pre\"fix su\"ffix next", {"prefix suffix", "next"}},
        SplitCase{"QuotedRunKeepsControlCharacters", "\"a\tb\"", {"a\tb"}},
        SplitCase{"UnterminatedQuote", "a \"b c", {"a", "b c"}}, SplitCase{"LoneQuoteAtTheEnd", "a \"", {"a"}},
        SplitCase{"TabsAndControlCharactersSeparate",
                  "a\tb\x01"
                  "c\x1F"
                  "d\r\ne",
                  {"a", "b", "c", "d", "e"}},
        SplitCase{"DeleteIsNoSeparator",
                  "a\x7F"
                  "b",
                  {"a\x7F"
                   "b"}},
        SplitCase{"HighBytesAreNoSeparators", "\xA0x \xFF\x81 \xE9t\xE9", {"\xA0x", "\xFF\x81", "\xE9t\xE9"}},
        SplitCase{"NulEndsTheLine", "a b\0c d"sv, {"a", "b"}}),
    [](const auto& testInfo) { return std::string(testInfo.param.label); });

}  // namespace
}  // namespace installer
