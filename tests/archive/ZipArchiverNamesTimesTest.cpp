// What an item's extra blocks and name bytes say beyond the fixed fields:
// the UTC last-write time (Windows times block, Unix time block, MS-DOS
// fallback), the UTF-8 path block, and UTF-8 names written without flag
// bit 11.

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#endif

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "TestFiles.h"
#include "TestZipBuilder.h"
#include "WideStrUtils.h"
#include "WideSysUtils.h"
#include "WideSystem.h"
#include "WideWindows.h"
#include "ZAConst.h"
#include "ZAStream.h"
#include "ZipArchiver.h"
#include "ZipArchiverNames.h"
#include "ZipFormat.h"

namespace za {
namespace {

using test::ExtraBlock;
using test::TestEntry;
using test::TestZipBuilder;
using test::UnixTimeBlock;
using test::WindowsTimesBlock;

// A FILETIME from a Unix time and the 100 ns ticks within its second.
constexpr std::uint64_t FileTime(std::int64_t unixSeconds, std::uint32_t ticks = 0) {
  // The sum is made in signed arithmetic and cast at the end, so times before 1970 work: -1 gives
  // 11644473599 seconds since 1601, that is 116444735990000000 ticks.
  return static_cast<std::uint64_t>((unixSeconds + 11644473600) * 10000000 + ticks);
}

constexpr std::int64_t k2021 = 1614834367;  // 2021-03-04 05:06:07 UTC
constexpr std::int64_t k2019 = 1562577011;  // 2019-07-08 09:10:11 UTC, an odd second
constexpr std::int64_t k1975 = 168592089;   // 1975-05-06 07:08:09 UTC, before any MS-DOS date
// The fraction .1234567 s needs the full 100 ns resolution. Neither the whole seconds of a Unix
// block nor the two-second steps of an MS-DOS time could produce it, so a match proves which
// source was read.
constexpr std::uint64_t kWindowsTime = FileTime(k2021, 1234567);

// A Windows times block with reserved bytes and attributes as given.
std::string WindowsBlockOf(const std::string& attributes) {
  return ExtraBlock(0x000A, std::string(4, '\0') + attributes);
}

// Writes tag, size and data. The size is normally that of the data; passing one makes the header
// claim something else, as in the overrun case, where 20 bytes of data follow a size of 24.
std::string Attribute(std::uint16_t tag, const std::string& data, std::optional<std::uint16_t> size = {}) {
  std::string out;
  test::PutU16(out, tag);
  test::PutU16(out, size.value_or(static_cast<std::uint16_t>(data.size())));
  return out + data;
}

// Gives the 24 bytes of a complete times attribute, the write time first. The other two are set to
// 1 and 2 so that picking the wrong one shows up as a wrong value.
std::string Times(std::uint64_t written) {
  std::string out;
  test::PutU64(out, written);
  test::PutU64(out, 1);
  test::PutU64(out, 2);
  return out;
}

// The span views the bytes of the string without copying them, which is enough here because the
// result is a plain number that outlives the area.
std::optional<std::uint64_t> WriteTimeOf(const std::string& area) {
  return zipformat::ExtraAreaWriteTime(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(area.data()), area.size()));
}

// Each row is one complete extra area. The rows cover both block kinds alone, in either order and
// damaged, so they fix the precedence: a usable Windows time wins, then a Unix time, then nothing.
TEST(ItemTimeTest, ExtraAreaGivesTheWriteTimeOfTheBestUsableBlock) {
  const std::optional<std::uint64_t> none;
  const std::uint64_t unixTime = FileTime(k2019);
  const std::string unixBlock = UnixTimeBlock(static_cast<std::int32_t>(k2019));
  struct Case {
    const char* label;
    std::string area;
    std::optional<std::uint64_t> expected;
  };
  // In the Unix rows, bit 0 of the flags byte announces the write time. Flags 0x07 put it first of
  // three, while 0x06 leaves it out, so the time that follows must not be taken for it. The
  // too-short row holds the flags and three of the four time bytes. In the last row, 4 header, 4
  // reserved, 4 attribute header and 24 time bytes would make 36, and the cut at 35 leaves the
  // block one byte short.
  const Case cases[] = {
      {"Empty", "", none},
      {"UnrelatedBlocksOnly", ExtraBlock(0x1234, "abc") + test::UnicodePathBlock("x", "x"), none},
      {"Windows", WindowsTimesBlock(kWindowsTime, 1, 2), kWindowsTime},
      {"Unix", unixBlock, unixTime},
      {"UnixBefore1970", UnixTimeBlock(-1), FileTime(-1)},
      {"UnixLatest", UnixTimeBlock(0x7FFFFFFF), FileTime(0x7FFFFFFF)},
      {"UnixAllTimesFlaggedWriteFirst", UnixTimeBlock(static_cast<std::int32_t>(k2019), 0x07), unixTime},
      {"UnixWithoutWriteFlag", UnixTimeBlock(static_cast<std::int32_t>(k2019), 0x06), none},
      {"UnixTooShort", ExtraBlock(0x5455, std::string("\x01\x02\x03\x04", 4)), none},
      {"UnixEmpty", ExtraBlock(0x5455, ""), none},
      {"WindowsBeforeUnix", WindowsTimesBlock(kWindowsTime) + unixBlock, kWindowsTime},
      {"WindowsAfterUnix", unixBlock + WindowsTimesBlock(kWindowsTime), kWindowsTime},
      {"WindowsBehindOtherBlocks",
       ExtraBlock(0x0001, std::string(8, '\0')) + ExtraBlock(0x7075, "x") + WindowsTimesBlock(kWindowsTime),
       kWindowsTime},
      {"WindowsAttributeAfterAnother", WindowsBlockOf(Attribute(2, "abcd") + Attribute(1, Times(kWindowsTime))),
       kWindowsTime},
      {"FirstUsableWindowsBlock",
       WindowsBlockOf(Attribute(1, Times(5).substr(0, 16))) + WindowsTimesBlock(kWindowsTime), kWindowsTime},
      // A Windows block that does not parse gives way to the Unix block.
      {"WindowsReservedOnly", WindowsBlockOf("") + unixBlock, unixTime},
      {"WindowsShorterThanReserved", ExtraBlock(0x000A, "\x01\x02") + unixBlock, unixTime},
      {"WindowsAttributeOfSize16", WindowsBlockOf(Attribute(1, Times(kWindowsTime).substr(0, 16))) + unixBlock,
       unixTime},
      {"WindowsAttributeOfSize32", WindowsBlockOf(Attribute(1, Times(kWindowsTime) + "12345678")) + unixBlock,
       unixTime},
      {"WindowsAttributeOverruns", WindowsBlockOf(Attribute(1, Times(kWindowsTime).substr(0, 20), 24)) + unixBlock,
       unixTime},
      {"WindowsAttributeMissing", WindowsBlockOf(Attribute(2, "abcdefgh")) + unixBlock, unixTime},
      {"WindowsTimeZero", WindowsTimesBlock(0) + unixBlock, unixTime},
      {"WindowsTimeNegative", WindowsTimesBlock(0x8000000000000000ull) + unixBlock, unixTime},
      {"NeitherParses", WindowsTimesBlock(0) + UnixTimeBlock(5, 0), none},
      // A block whose size reaches past the area is not read at all.
      {"BlockOverrunsTheArea", WindowsTimesBlock(kWindowsTime).substr(0, 35), none},
  };
  // Comparing optionals checks presence as well as value, so a block wrongly accepted with time 0
  // still differs from nothing.
  for (const Case& c : cases) EXPECT_EQ(WriteTimeOf(c.area), c.expected) << c.label;
}

std::string Narrow(std::u16string_view text) { return Utf16ToUtf8(text); }

// An archive in memory extracted into a temporary folder; failures logged.
class ExtractFixture : public ::testing::Test {
 protected:
  // The archiver gets the address of a member and a handler that captures this, so the fixture
  // must stay where it is while the archiver is in use.
  ExtractFixture() {
    archiver.UserInteraction = &noOne;
    archiver.BaseDir = dest.Path();
    archiver.OnProcessFileFailure = [this](TZAComponent*, const std::u16string& name, TZAProcessOperation,
                                           std::int32_t native, std::int32_t, const std::u16string&,
                                           TZAAction& action) {
      // Recording the failure and answering with ignore lets the run go on to the next item, so
      // one extraction can collect the failures of several items in archive order.
      failures.push_back({Narrow(name), native});
      action = TZAAction::fxaIgnore;
    };
  }

  // The stream is kept in a member because extraction reads from it after this method has
  // returned. Assigning a second one destroys the first, so close the archive before opening
  // another in the same test.
  void Open(std::vector<std::uint8_t> bytes) {
    stream = std::make_unique<TZAMemoryStream>(std::move(bytes));
    archiver.OpenArchiveStream(*stream, false);
  }

  // Masks from an earlier call are cleared first. Without that, a second call would select the
  // items of the first mask again.
  void Extract(const std::u16string& mask = u"*.*") {
    archiver.FileMasks().Clear();
    archiver.FileMasks().Add(mask);
    archiver.ExtractMatchingFiles();
  }

  const TDirItem& Entry(int i) const { return archiver.DirManager()->Entries.EntryAt(i); }

  // The result is in FILETIME ticks and compares directly with FileTime(). The check is an EXPECT
  // because the fatal ASSERT macros cannot be used in a function that returns a value.
  std::uint64_t WriteTime(std::u16string_view relative) const {
    TWideFindData data;
    EXPECT_TRUE(WideFsGetFileData(dest.Join(relative), data)) << Narrow(relative);
    return data.LastWriteTime;
  }

  // The defaulted comparison lets a test compare whole vectors, which checks the number and order
  // of failures along with their contents.
  struct Failure {
    std::string name;
    std::int32_t nativeError;
    bool operator==(const Failure&) const = default;
  };

  // Members are destroyed in reverse order, so the archiver goes before the stream and the
  // interaction object it refers to, and the folder is removed last.
  test::TempFolder dest;
  std::unique_ptr<TZAMemoryStream> stream;
  TZANoInteraction noOne;
  TZipArchiver archiver;
  std::vector<Failure> failures;
};

using ItemTimeExtractTest = ExtractFixture;

TEST_F(ItemTimeExtractTest, FileGetsTheExactUtcTimeOrElseTheDosTime) {
  // The date packs years since 1980, month and day as 45, 4 and 15; the time packs hour 12 with
  // zero minutes and seconds. It differs from the times in the blocks, so the fallback cannot be
  // mistaken for one of them.
  const std::uint16_t dosDate = 0x5A8F;  // 2025-04-15
  const std::uint16_t dosTime = 0x6000;  // 12:00:00
  struct Case {
    const char* name;
    std::string extra;
    std::optional<std::uint64_t> expected;  // nothing: the MS-DOS date and time
  };
  const std::optional<std::uint64_t> dos;
  // The Unix rows use times the MS-DOS fields cannot hold: second 11 is odd, and 1975 lies before
  // 1980. The row with both blocks puts the Unix one first, so position alone would give the wrong
  // answer.
  const Case cases[] = {
      {"windows.txt", WindowsTimesBlock(kWindowsTime, FileTime(k2019), FileTime(k1975)), kWindowsTime},
      {"unix-odd-second.txt", UnixTimeBlock(static_cast<std::int32_t>(k2019)), FileTime(k2019)},
      {"unix-1975.txt", UnixTimeBlock(static_cast<std::int32_t>(k1975)), FileTime(k1975)},
      {"both.txt", UnixTimeBlock(static_cast<std::int32_t>(k2019)) + WindowsTimesBlock(kWindowsTime), kWindowsTime},
      {"broken-windows.txt",
       WindowsBlockOf(Attribute(1, Times(kWindowsTime).substr(0, 16))) +
           UnixTimeBlock(static_cast<std::int32_t>(k2019)),
       FileTime(k2019)},
      {"broken-both.txt", WindowsTimesBlock(0) + ExtraBlock(0x5455, "\x01"), dos},
      {"none.txt", "", dos},
  };
  TestZipBuilder builder;
  for (const Case& c : cases) {
    TestEntry e;
    e.name = c.name;
    // The content is the item's own name, so the check after extraction also shows that no two
    // files were mixed up.
    e.data = c.name;
    e.date = dosDate;
    e.time = dosTime;
    e.centralExtra = c.extra;
    builder.Add(e);
  }
  // A time in the local header only is not used: the central directory's
  // blocks are what the reader keeps.
  TestEntry local;
  // This item keeps the builder's default date and time, and the last check reads them back from
  // the entry rather than repeating their values.
  local.name = "local-only.txt";
  local.data = "local";
  local.localExtra = WindowsTimesBlock(kWindowsTime);
  builder.Add(local);
  Open(builder.Build().bytes);
  Extract();
  EXPECT_TRUE(failures.empty());
  for (const Case& c : cases) {
    const std::u16string name = Utf8ToUtf16(c.name);
    EXPECT_EQ(test::ReadFileText(dest.FsPath() / c.name), c.name);
    // WideFsFileAge has the date in the high half and the time in the low half, here 0x5A8F6000.
    // Comparing in that form avoids any conversion between local time and UTC in the test itself.
    if (c.expected)
      EXPECT_EQ(WriteTime(name), *c.expected) << c.name;
    else
      EXPECT_EQ(static_cast<std::uint32_t>(WideFsFileAge(dest.Join(name))), (std::uint32_t{dosDate} << 16) | dosTime)
          << c.name;
  }
  EXPECT_EQ(static_cast<std::uint32_t>(WideFsFileAge(dest.Join(u"local-only.txt"))),
            (std::uint32_t{local.date} << 16) | local.time);
}

#ifndef _WIN32
// An archive that the command-line archiver of the build machines writes
// with its Windows times block: the extracted file carries the source's
// modification time to the 100 ns tick.
TEST_F(ItemTimeExtractTest, ArchiveFromTheCommandLineArchiverKeepsTheSourceTime) {
  // The shell's command -v returns a nonzero status when the program is not found, and the test is
  // then skipped rather than failed.
  if (std::system("command -v 7zz >/dev/null 2>&1") != 0) GTEST_SKIP() << "7zz is not installed";
  test::TempFolder source;
  const std::string name = "caf\xc3\xa9 source.txt";
  const std::filesystem::path file = source.FsPath() / name;
  test::WriteFileText(file, "written by the archiver");
  // 2020-09-13 12:26:41.123456789 UTC: the last two digits lie below a tick.
  const struct timespec times[2] = {{0, UTIME_OMIT}, {1600000001, 123456789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  // The time is read back because a file system may store it more coarsely than it was set. The
  // expected value has to be what the archiver could see.
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // Integer division drops what lies below a tick: 123456789 ns become 1234567 ticks.
  const std::uint64_t expected = FileTime(st.st_mtim.tv_sec, static_cast<std::uint32_t>(st.st_mtim.tv_nsec / 100));

  // The archive is written beside the source, not into the destination folder, so it cannot be
  // confused with an extracted file.
  const std::filesystem::path archive = source.FsPath() / "made.zip";
  // Changing into the folder first makes the stored name the bare file name. The single quotes
  // keep the blank in that name from splitting it into two arguments.
  const std::string command =
      "cd '" + source.FsPath().string() + "' && 7zz a -tzip -mtc=on made.zip '" + name + "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  Open(test::ReadFileBytes(archive.string()));
  Extract();
  EXPECT_TRUE(failures.empty());
  EXPECT_EQ(Entry(0).EntryName, Utf8ToUtf16(name));
  EXPECT_EQ(test::ReadFileText(dest.FsPath() / name), "written by the archiver");
  EXPECT_EQ(WriteTime(Utf8ToUtf16(name)), expected);
}
#endif

// The name of the single entry of an archive, read with the default
// options (OEM code page) unless oem is false.
std::u16string NameOf(const TestEntry& e, bool oem = true) {
  TZAMemoryStream stream(TestZipBuilder().Add(e).Build().bytes);
  TZipArchiver archiver;
  // The option must be set before the archive is opened, so that it is in force while the
  // directory is read.
  archiver.Options.OEMFileNames = oem;
  archiver.OpenArchiveStream(stream, false);
  // The name is copied out before the archive is closed, so the result does not depend on the
  // entry still being there.
  std::u16string name = archiver.DirManager()->Entries.EntryAt(0).EntryName;
  archiver.CloseArchiveStream();
  return name;
}

// What the 8-bit code page makes of the bytes: the reading of names that
// are not UTF-8.
std::u16string OemName(std::string bytes) {
  // The argument is taken by value since the first step overwrites the bytes in place. Expected
  // names made here pass through the code pages of the system instead of being spelled out for one
  // of them.
  OemToAnsiInPlace(bytes);
  return AnsiToWide(bytes);
}

// One invalid sequence anywhere must send the whole name to the code page reading; nothing is
// decoded in part.
TEST(ItemNameTest, UnflaggedNamesThatAreUtf8AndNotAsciiReadAsUtf8) {
  struct Case {
    const char* label;
    std::string stored;
    std::u16string expected;
  };
  // The invalid rows sit right at the limits of UTF-8. C0 AF and E0 80 AF are long forms of a
  // slash, F0 8F BF BF is a long form of U+FFFF, ED A0 80 and ED BF BF are the surrogates D800 and
  // DFFF, and F4 90 80 80 is 0x110000, one past the largest code point. A lead byte C3 followed by
  // a parenthesis lacks its continuation byte.
  const Case cases[] = {
      {"TwoByte", "caf\xc3\xa9.txt", u"caf\u00e9.txt"},
      {"ThreeByte", "\xe6\x97\xa5\xe6\x9c\xac.txt", u"\u65e5\u672c.txt"},
      {"FourByte", "\xf0\x9f\x98\x80", u"\U0001F600"},
      {"Largest", "\xf4\x8f\xbf\xbf", u"\U0010FFFF"},
      {"Ascii", "plain/name.txt", u"plain/name.txt"},
      {"OemAccents", "\x82t\x82.txt", u"\u00e9t\u00e9.txt"},
      {"OemBoxCharacters", "\xc9\xcd\xbb.txt", OemName("\xc9\xcd\xbb.txt")},
      {"OemPairThatLooksLikeALead", "\xc3(", OemName("\xc3(")},
      {"OverlongTwoByte", "\xc0\xaf", OemName("\xc0\xaf")},
      {"OverlongC1", "\xc1\xbf", OemName("\xc1\xbf")},
      {"OverlongThreeByte", "\xe0\x80\xaf", OemName("\xe0\x80\xaf")},
      {"OverlongFourByte", "\xf0\x8f\xbf\xbf", OemName("\xf0\x8f\xbf\xbf")},
      {"HighSurrogate", "\xed\xa0\x80", OemName("\xed\xa0\x80")},
      {"LowSurrogate", "\xed\xbf\xbf", OemName("\xed\xbf\xbf")},
      {"AboveU10FFFF", "\xf4\x90\x80\x80", OemName("\xf4\x90\x80\x80")},
      {"LeadF5", "\xf5\x80\x80\x80", OemName("\xf5\x80\x80\x80")},
      {"CutShortAtTheEnd", "caf\xc3", OemName("caf\xc3")},
      {"CutShortThreeByte", "\xe6\x97.txt", OemName("\xe6\x97.txt")},
      {"ValidThenInvalid", "\xc3\xa9\x82", OemName("\xc3\xa9\x82")},
  };
  for (const Case& c : cases) {
    TestEntry e;
    e.name = c.stored;
    EXPECT_EQ(NameOf(e), c.expected) << c.label;
    // A stored name is valid exactly when its expected text encodes back to the same bytes. For
    // the OEM name with 82 at both ends, the accents encode as C3 A9, so the comparison is false
    // and IsStrictUtf8 must be false too.
    EXPECT_EQ(IsStrictUtf8(c.stored), Utf16ToUtf8(c.expected) == c.stored) << c.label;
  }
  // The ANSI reading of names gives way to UTF-8 alike.
  TestEntry e;
  e.name = "caf\xc3\xa9";
  EXPECT_EQ(NameOf(e, false), u"caf\u00e9");
}

// The block counts only if its version is 1, its checksum matches the stored name bytes and its
// text is nonempty, valid UTF-8. Otherwise the stored name stays in use.
TEST(ItemNameTest, Utf8PathBlockNamesTheItemWhenItFitsTheStoredName) {
  const std::string stored = "caf_.txt";
  const std::string utf8 = "caf\xc3\xa9.txt";
  const std::u16string unicode = u"caf\u00e9.txt";
  struct Case {
    const char* label;
    std::string stored;
    std::uint16_t flags;
    std::string extra;
    std::u16string expected;
  };
  // The second argument of UnicodePathBlock supplies the bytes for the checksum. Passing
  // renamed.txt imitates a tool that changed the stored name and left the old block behind. The
  // too-short row has the version byte and two of the four checksum bytes.
  const Case cases[] = {
      {"Used", stored, 0, test::UnicodePathBlock(utf8, stored), unicode},
      {"UsedOverAnOemName", "\x82t\x82", 0, test::UnicodePathBlock("\xc3\xa9t\xc3\xa9", "\x82t\x82"), u"\u00e9t\u00e9"},
      {"UsedOverAFlaggedName", "flagged.txt", 0x0800, test::UnicodePathBlock(utf8, "flagged.txt"), unicode},
      {"UsedBehindOtherBlocks", stored, 0, ExtraBlock(0x1234, "zz") + test::UnicodePathBlock(utf8, stored), unicode},
      {"CrcOfOtherBytes", stored, 0, test::UnicodePathBlock(utf8, "renamed.txt"), u"caf_.txt"},
      {"VersionTwo", stored, 0, test::UnicodePathBlock(utf8, stored, 2), u"caf_.txt"},
      {"VersionZero", stored, 0, test::UnicodePathBlock(utf8, stored, 0), u"caf_.txt"},
      {"NameNotUtf8", stored, 0, test::UnicodePathBlock("caf\xe9.txt", stored), u"caf_.txt"},
      {"NameEmpty", stored, 0, test::UnicodePathBlock("", stored), u"caf_.txt"},
      {"TooShortForTheCrc", stored, 0, ExtraBlock(0x7075, std::string("\x01\x00\x00", 3)), u"caf_.txt"},
      // The engine's own Unicode name block wins wherever it stands.
      {"EngineBlockFirst", stored, 0, test::UnicodeNameBlock(u"own.txt") + test::UnicodePathBlock(utf8, stored),
       u"own.txt"},
      {"EngineBlockLast", stored, 0, test::UnicodePathBlock(utf8, stored) + test::UnicodeNameBlock(u"own.txt"),
       u"own.txt"},
  };
  for (const Case& c : cases) {
    TestEntry e;
    e.name = c.stored;
    e.flags = c.flags;
    e.centralExtra = c.extra;
    EXPECT_EQ(NameOf(e), c.expected) << c.label;
  }
}

using ItemNameExtractTest = ExtractFixture;

TEST_F(ItemNameExtractTest, UnicodeNamesAreWhatMasksLookupsAndFilesSee) {
  TestEntry fromBlock;
  fromBlock.name = "caf_.txt";
  fromBlock.data = "block";
  // The stored name must be set before this line, as the block's checksum is computed from it.
  fromBlock.centralExtra = test::UnicodePathBlock("caf\xc3\xa9.txt", fromBlock.name);
  TestEntry unflagged;
  unflagged.name = "na\xc3\xafve.txt";
  unflagged.data = "unflagged";
  TestEntry plain;
  plain.name = "plain.txt";
  plain.data = "plain";
  Open(TestZipBuilder().Add(fromBlock).Add(unflagged).Add(plain).Build().bytes);
  EXPECT_EQ(archiver.DirManager()->Entries.FindName(u"caf\u00e9.txt"), 0);
  // The stored spelling must no longer find the item, or two names would lead to the same entry.
  EXPECT_EQ(archiver.DirManager()->Entries.FindName(u"caf_.txt"), -1);
  EXPECT_EQ(archiver.DirManager()->Entries.FindName(u"na\u00efve.txt"), 1);
  // Each mask contains one accented letter, so it matches through the decoded name. The plain item
  // matches neither mask and must be missing from the folder.
  Extract(u"*\u00e9*");
  Extract(u"*\u00ef*");
  EXPECT_TRUE(failures.empty());
  EXPECT_EQ(dest.List(), (std::vector<std::string>{"caf\xc3\xa9.txt", "na\xc3\xafve.txt"}));
  // A path from UTF-16, as a narrow one takes the ANSI code page on Windows.
  EXPECT_EQ(test::ReadFileText(dest.FsPath() / std::u16string(u"caf\u00e9.txt")), "block");
  EXPECT_EQ(test::ReadFileText(dest.FsPath() / std::u16string(u"na\u00efve.txt")), "unflagged");
}

TEST_F(ItemNameExtractTest, Utf8PathBlockNamesAreRefusedLikeStoredOnes) {
  // The destination is a folder inside the temporary one, so that a name
  // that got out would still land where the test looks.
  archiver.BaseDir = dest.Join(u"inner");
  TestZipBuilder builder;
  // The second name enters a and climbs two levels, ending one above the destination. The last two
  // carry a colon, once as a complete drive path and once directly before a name.
  const char* const unsafe[] = {"../up.txt", "a/../../up2.txt", "C:/drive.txt", "x:stream.txt"};
  for (const char* name : unsafe) {
    TestEntry e;
    // The stored name is harmless, so a refusal can come only from the name in the block.
    e.name = "safe.txt";
    e.data = "data";
    e.centralExtra = test::UnicodePathBlock(name, e.name);
    builder.Add(e);
  }
  Open(builder.Build().bytes);
  Extract();
  std::vector<Failure> expected;
  for (const char* name : unsafe) {
    std::string backslashed = name;
    for (char& ch : backslashed)
      if (ch == '/') ch = '\\';
    expected.push_back({backslashed, native::kUnsafeName});
  }
  // Equality also demands one failure per item, in the order in which they were added.
  EXPECT_EQ(failures, expected);
  for (const std::string& item : dest.List()) EXPECT_TRUE(item == "inner/") << item;
}

struct DestinationCase {
  // Used as the test name suffix, so it must be unique and consist of letters, digits or
  // underscores, as googletest requires.
  const char* label;
  std::u16string_view name;  // backslash-separated, as extraction sees it
  // When false, the name is a complete path given by a handler. It comes back unchanged, drive and
  // dot elements included.
  bool fromArchive;
  // An empty path is not a refusal: a lone dot is accepted and leaves no elements, while an empty
  // name is refused.
  std::optional<std::u16string_view> path;  // nothing: refused
};

class DestinationPathTest : public ::testing::TestWithParam<DestinationCase> {};

// For example, .\\h\.\.\\i.txt splits into a dot, an empty element, h, two dots, an empty element
// and i.txt, which leaves h\i.txt as the path.
TEST_P(DestinationPathTest, DropsDotAndEmptyElementsAndRefusesWhatLeaves) {
  const DestinationCase& c = GetParam();
  const std::optional<std::u16string> path = DestinationPathOf(c.name, c.fromArchive, true);
  // This must be fatal: a mismatch ends the test before either optional is dereferenced.
  ASSERT_EQ(path.has_value(), c.path.has_value()) << (path ? Narrow(*path) : "refused");
  if (path) {
    EXPECT_EQ(*path, *c.path);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Names, DestinationPathTest,
    ::testing::Values(DestinationCase{"Plain", u"a\\b.txt", true, u"a\\b.txt"},
                      DestinationCase{"DotElement", u"b\\.\\c.txt", true, u"b\\c.txt"},
                      DestinationCase{"EmptyElement", u"d\\\\e.txt", true, u"d\\e.txt"},
                      DestinationCase{"LeadingDot", u".\\f.txt", true, u"f.txt"},
                      DestinationCase{"LeadingBackslash", u"\\g.txt", true, u"g.txt"},
                      DestinationCase{"DotsAndEmptiesTogether", u".\\\\h\\.\\.\\\\i.txt", true, u"h\\i.txt"},
                      DestinationCase{"FolderKeepsItsBackslash", u"j\\.\\k\\", true, u"j\\k\\"},
                      DestinationCase{"FolderOfDoubleBackslash", u"l\\\\", true, u"l\\"},
                      DestinationCase{"OnlyDotFolder", u".\\", true, u""}, DestinationCase{"OnlyDot", u".", true, u""},
                      DestinationCase{"DotWithBlankIsAName", u"m\\. \\n.txt", true, u"m\\. \\n.txt"},
                      DestinationCase{"DotsInANameStay", u"o\\.p\\q..txt", true, u"o\\.p\\q..txt"},
                      DestinationCase{"Empty", u"", true, std::nullopt},
                      DestinationCase{"ParentAfterDot", u".\\..\\r.txt", true, std::nullopt},
                      DestinationCase{"ParentBehindEmpty", u"s\\\\..\\..\\t.txt", true, std::nullopt},
                      DestinationCase{"Drive", u"C:\\u.txt", true, std::nullopt},
                      DestinationCase{"DriveRelative", u"c:v.txt", true, std::nullopt},
                      DestinationCase{"Unc", u"\\\\srv\\share\\w.txt", true, std::nullopt},
                      DestinationCase{"Stream", u"x\\.\\y:z", true, std::nullopt},
                      DestinationCase{"DeviceBehindDot", u".\\NUL.txt", true, std::nullopt},
                      DestinationCase{"HandlerCompletePathAsItIs", u"C:\\out\\.\\x.txt", false, u"C:\\out\\.\\x.txt"}),
    [](const auto& testInfo) { return std::string(testInfo.param.label); });

using ItemPathExtractTest = ExtractFixture;

TEST_F(ItemPathExtractTest, DotAndEmptyElementsAreDroppedAndANamelessFileRefused) {
  TestZipBuilder builder;
  // The folder ./ comes down to the destination itself. It is no failure and adds nothing to the
  // listing.
  builder.AddFile("b/./c.txt", "c").AddFile("d//e.txt", "e").AddFile("./f.txt", "f").AddFolder("./");
  builder.AddFolder("g/./h/").AddFile(".", "no name");
  Open(builder.Build().bytes);
  Extract();
  // A file named with a single dot has no name left after the dot is dropped, so it is refused,
  // whereas the folder of the same kind is accepted.
  EXPECT_EQ(failures, (std::vector<Failure>{{".", native::kUnsafeName}}));
  // The folders b, d and g have no entries of their own; extraction creates them as parents of the
  // items inside.
  EXPECT_EQ(dest.List(), (std::vector<std::string>{"b/", "b/c.txt", "d/", "d/e.txt", "f.txt", "g/", "g/h/"}));
  EXPECT_EQ(test::ReadFileText(dest.FsPath() / "d" / "e.txt"), "e");
  // Three files and two folders are counted; the refused file is not.
  EXPECT_EQ(archiver.ProcessedCount(), 5);
}

}  // namespace
}  // namespace za
