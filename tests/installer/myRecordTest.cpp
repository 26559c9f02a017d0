// The package trailer reader: the layout read back from files that the test
// writer lays out byte for byte, every refusal, the program image end of a
// PE header, the description's lines, and where a signed package ends by
// its security entry.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "TestPackage.h"
#include "TestPeImage.h"
#include "myRecord.h"

namespace installer {
namespace {

using testing::PeImage;
using testing::PutU16;
using testing::PutU32;
using testing::Section;
using testing::TestLookup;
using testing::TestPackage;
using testing::TestTarget;
using Lines = std::vector<std::string>;
using Bytes = std::vector<std::uint8_t>;

// A read-only file in memory that notes every read reaching outside it. Its
// size may be larger than the bytes it holds (a file of 2 GiB without the
// memory): the bytes are then its first ones, and reads beyond them count
// as outside reads too.
class GuardedStream final : public za::TZAStream {
 public:
  // The size is taken from m_bytes, not from the parameter, which has been moved from by then.
  // This needs m_bytes to be declared in front of m_size, since members are initialised in the
  // order of their declaration.
  explicit GuardedStream(Bytes bytes) : m_bytes(std::move(bytes)), m_size(static_cast<std::int64_t>(m_bytes.size())) {}
  GuardedStream(Bytes bytes, std::int64_t size) : m_bytes(std::move(bytes)), m_size(size) {}

  std::size_t Read(void* buffer, std::size_t count) override {
    ++Reads;
    const auto held = static_cast<std::int64_t>(m_bytes.size());
    // Judged by the bytes asked for, not by those delivered: a request for 4 bytes with 2 left
    // counts as an outside read although it returns 2.
    if (m_position < 0 || m_position + static_cast<std::int64_t>(count) > held) ++OutsideReads;
    // Leaving here keeps the difference below positive; a negative one would become a huge count
    // when converted to an unsigned size.
    if (m_position >= held) return 0;
    const std::size_t n = std::min<std::size_t>(count, static_cast<std::size_t>(held - m_position));
    std::memcpy(buffer, m_bytes.data() + m_position, n);
    m_position += static_cast<std::int64_t>(n);
    return n;
  }
  // Reading a trailer must not change the package, so an attempt to write or to resize ends in an
  // exception.
  std::size_t Write(const void*, std::size_t) override { throw za::EWriteError("read-only"); }
  std::int64_t Seek(std::int64_t offset, za::TSeekOrigin origin) override {
    // Resolved against the claimed size and not the bytes held, so seeking from the end works as
    // in a file that really has that size.
    m_position = za::ResolveSeek(m_position, m_size, offset, origin);
    return m_position;
  }
  std::int64_t Size() override { return m_size; }
  void SetSize(std::int64_t) override { throw za::EStreamError("read-only"); }

  int Reads = 0;
  int OutsideReads = 0;

 private:
  Bytes m_bytes;
  std::int64_t m_size;
  std::int64_t m_position = 0;
};

// Runs the parser on a copy of the bytes and checks on the way that no read left the file, so each
// test that goes through here covers that too. An image end of 0 sets no limit, as a trailer
// cannot begin before the first byte.
TrailerResult Parse(const Bytes& bytes, std::int64_t imageEnd = 0) {
  GuardedStream stream(bytes);
  TrailerResult result = ParsePackageTrailer(stream, imageEnd);
  EXPECT_EQ(stream.OutsideReads, 0);
  return result;
}

// Required is left at the default of TestTarget, which the layout test below reads back as 1.
TestTarget Target(std::string name, std::string folder, std::vector<TestLookup> lookups, std::int32_t fileCount) {
  TestTarget t;
  t.Name = std::move(name);
  t.Folder = std::move(folder);
  t.Lookups = std::move(lookups);
  t.FileCount = fileCount;
  return t;
}

// The same guard for the PE header: even damaged offsets must not lead to a read outside the file.
std::int64_t ImageEndOf(const Bytes& bytes) {
  GuardedStream stream(bytes);
  const std::int64_t end = ProgramImageEnd(stream);
  EXPECT_EQ(stream.OutsideReads, 0);
  return end;
}

// --- The layout read back -------------------------------------------------

TEST(PackageTrailer, ReadsRecordsAndEntriesOutwardFromTheirCounts) {
  TestPackage p;
  p.Description = "Line one\r\nLine two";
  p.Watched = {"App.exe", "C:\\Program Files\\Vendor\\Tool.exe", "helper.dll"};
  p.Targets = {Target("first", "", {{"SOFTWARE\\Vendor\\App", "InstallDir"}, {"\\SOFTWARE\\Other", "Path"}}, 3),
               Target("second", "System32", {}, 5)};
  p.Targets[1].Required = 0;
  p.Targets[0].ArchiveOffset = 64;
  p.Targets[0].ArchiveSize = 1000;
  // Larger than 32 bits can hold, so a reader that took only the low half would give 0x3456789A.
  p.Targets[1].ArchiveOffset = 0x123456789A;  // not checked here
  p.Targets[1].ArchiveSize = 77;

  const TrailerResult r = Parse(p.Bytes());
  ASSERT_EQ(r.Damage, TrailerDamage::tdNone);
  EXPECT_EQ(r.Contents.DescriptionLines, (Lines{"Line one", "Line two"}));
  EXPECT_EQ(r.Contents.WatchedModules, p.Watched);
  ASSERT_EQ(r.Contents.TargetRecords.size(), 2u);
  const TargetRecord& first = r.Contents.TargetRecords[0];
  const TargetRecord& second = r.Contents.TargetRecords[1];
  EXPECT_EQ(first.TargetName(), "first");
  EXPECT_EQ(first.Required(), 1);
  EXPECT_EQ(first.TargetFolder(), "");
  EXPECT_EQ(first.KeyPath(0), "SOFTWARE\\Vendor\\App");
  EXPECT_EQ(first.ValueName(0), "InstallDir");
  // The record hands out the leading backslash as stored; it is ReadRegistryString that drops it
  // when the key is read.
  EXPECT_EQ(first.KeyPath(1), "\\SOFTWARE\\Other");
  EXPECT_EQ(first.ValueName(1), "Path");
  // Only two lookups were written, so the third one has to come back empty.
  EXPECT_EQ(first.KeyPath(2), "");
  EXPECT_EQ(first.ArchiveOffset(), 64);
  EXPECT_EQ(first.ArchiveSize(), 1000);
  EXPECT_EQ(first.FileCount(), 3);
  EXPECT_EQ(second.TargetName(), "second");
  EXPECT_EQ(second.Required(), 0);
  EXPECT_EQ(second.TargetFolder(), kSystemFolderTarget);
  EXPECT_EQ(second.ArchiveOffset(), 0x123456789A);
  EXPECT_EQ(second.ArchiveSize(), 77);
  EXPECT_EQ(second.FileCount(), 5);
}

TEST(PackageTrailer, RecordsAreExactCopiesOfTheStoredBytes) {
  TestPackage p;
  p.Targets = {Target("t", "", {{"K", "V"}}, 1)};
  // Gives the unused bytes of the record a known value, so the comparison below also covers the
  // areas behind the texts.
  p.Targets[0].Filler = 0x5A;
  const Bytes bytes = p.Bytes();
  const TrailerResult r = Parse(bytes);
  ASSERT_EQ(r.Damage, TrailerDamage::tdNone);
  ASSERT_EQ(r.Contents.TargetRecords.size(), 1u);
  // Without description and entries, only the three 4-byte numbers L, N and M lie behind the
  // record: 12 bytes.
  const std::size_t recordAt = bytes.size() - 12 - kTargetRecordSize;
  const auto& stored = r.Contents.TargetRecords[0].Bytes();
  EXPECT_TRUE(std::equal(stored.begin(), stored.end(), bytes.begin() + static_cast<std::ptrdiff_t>(recordAt)));
}

TEST(PackageTrailer, LeftoversBehindTextsNeverAppear) {
  TestPackage p;
  // The empty name in the middle must keep its place. Its entry has length 0 and is otherwise full
  // of 'X', so any use of the bytes behind the length would show.
  p.Watched = {"a.exe", "", "lib.dll"};
  p.EntryFiller = 'X';
  p.Targets = {Target("name", "folder", {{"key", "value"}}, 0)};
  p.Targets[0].Filler = 'Y';
  const TrailerResult r = Parse(p.Bytes());
  ASSERT_EQ(r.Damage, TrailerDamage::tdNone);
  EXPECT_EQ(r.Contents.WatchedModules, (Lines{"a.exe", "", "lib.dll"}));
  const TargetRecord& t = r.Contents.TargetRecords.at(0);
  EXPECT_EQ(t.TargetName(), "name");
  EXPECT_EQ(t.TargetFolder(), "folder");
  EXPECT_EQ(t.KeyPath(0), "key");
  EXPECT_EQ(t.ValueName(0), "value");
  EXPECT_EQ(t.KeyPath(1), "");  // the length byte says 0; the area holds 'Y's
  EXPECT_EQ(t.ValueName(31), "");
}

TEST(PackageTrailer, LongestTextsFillTheirAreas) {
  TestPackage p;
  // An entry takes 128 bytes, one for the length and 127 for the text. The texts of a record can
  // have 255 characters, the most that one length byte can express.
  p.Watched = {std::string(127, 'w')};
  p.Targets = {Target(std::string(255, 'n'), std::string(255, 'f'), {}, 0)};
  // Each lookup gets its own letter within a run of 26, so a wrong stride shows up as a wrong
  // letter. The last one, 31, has 31 % 26 = 5, which is 'f'.
  for (std::size_t k = 0; k < kRegistryLookupCount; ++k)
    p.Targets[0].Lookups.push_back({std::string(255, static_cast<char>('a' + k % 26)), std::string(255, 'v')});
  const TrailerResult r = Parse(p.Bytes());
  ASSERT_EQ(r.Damage, TrailerDamage::tdNone);
  EXPECT_EQ(r.Contents.WatchedModules.at(0), std::string(127, 'w'));
  const TargetRecord& t = r.Contents.TargetRecords.at(0);
  EXPECT_EQ(t.TargetName(), std::string(255, 'n'));
  EXPECT_EQ(t.TargetFolder(), std::string(255, 'f'));
  EXPECT_EQ(t.KeyPath(31), std::string(255, static_cast<char>('a' + 31 % 26)));
  EXPECT_EQ(t.ValueName(31), std::string(255, 'v'));
}

TEST(PackageTrailer, EmptyTrailerAlone) {
  TestPackage p;
  p.Image.clear();  // the file is nothing but L, N and M
  const Bytes bytes = p.Bytes();
  ASSERT_EQ(bytes.size(), 12u);
  const TrailerResult r = Parse(bytes);
  ASSERT_EQ(r.Damage, TrailerDamage::tdNone);
  EXPECT_TRUE(r.Contents.DescriptionLines.empty());
  EXPECT_TRUE(r.Contents.WatchedModules.empty());
  EXPECT_TRUE(r.Contents.TargetRecords.empty());
}

TEST(PackageTrailer, NoEntriesOrNoRecords) {
  // A count of zero must not disturb the part lying further to the front: here the record is found
  // without entries, and in the second half the entries are found without records.
  TestPackage noEntries;
  noEntries.Targets = {Target("t", "System32", {}, 2)};
  TrailerResult r = Parse(noEntries.Bytes());
  ASSERT_EQ(r.Damage, TrailerDamage::tdNone);
  EXPECT_TRUE(r.Contents.WatchedModules.empty());
  EXPECT_EQ(r.Contents.TargetRecords.size(), 1u);

  TestPackage noRecords;
  noRecords.Watched = {"x.exe"};
  noRecords.Description = "d";
  r = Parse(noRecords.Bytes());
  ASSERT_EQ(r.Damage, TrailerDamage::tdNone);
  EXPECT_EQ(r.Contents.WatchedModules, Lines{"x.exe"});
  EXPECT_TRUE(r.Contents.TargetRecords.empty());
  EXPECT_EQ(r.Contents.DescriptionLines, Lines{"d"});
}

struct DescriptionCase {
  const char* name;
  std::string text;
  Lines lines;
};

class DescriptionLines : public ::testing::TestWithParam<DescriptionCase> {};

TEST_P(DescriptionLines, AsTheMemoShowsThem) {
  const DescriptionCase& c = GetParam();
  // The splitter is tested alone first and then through a whole package, so a failure tells
  // whether the splitting or the reading of the trailer is at fault.
  EXPECT_EQ(SplitDescriptionLines(c.text), c.lines);
  TestPackage p;
  p.Description = c.text;
  p.Watched = {"w.exe"};
  const TrailerResult r = Parse(p.Bytes());
  ASSERT_EQ(r.Damage, TrailerDamage::tdNone);
  EXPECT_EQ(r.Contents.DescriptionLines, c.lines);
  // The entry is located by the stored length of the description, not by the text shown. With
  // "ab\0cd" five bytes are stored although only "ab" appears; stepping back by the visible two
  // would miss the entry.
  EXPECT_EQ(r.Contents.WatchedModules, Lines{"w.exe"});
}

// A break ends a line, and text behind the last break adds one only if it is not empty: "a\r\n" is
// one line and "\n\n" two empty ones. CR LF is a single break, LF CR is two. The text is cut at
// the first NUL before it is split. Lengths are given explicitly where a NUL occurs, as the
// literal would otherwise end there.
INSTANTIATE_TEST_SUITE_P(Texts, DescriptionLines,
                         ::testing::Values(DescriptionCase{"Empty", "", {}}, DescriptionCase{"OneLine", "abc", {"abc"}},
                                           DescriptionCase{"TrailingCrLf", "a\r\n", {"a"}},
                                           DescriptionCase{"EmptyLineBetween", "a\r\n\r\nb", {"a", "", "b"}},
                                           DescriptionCase{"LoneCr", "a\rb", {"a", "b"}},
                                           DescriptionCase{"LoneLf", "a\nb", {"a", "b"}},
                                           DescriptionCase{"LfCrIsTwoBreaks", "a\n\rb", {"a", "", "b"}},
                                           DescriptionCase{"MixedBreaks", "1\r\n2\r3\n4", {"1", "2", "3", "4"}},
                                           DescriptionCase{"OnlyABreak", "\r\n", {""}},
                                           DescriptionCase{"TwoBreaks", "\n\n", {"", ""}},
                                           DescriptionCase{"LeadingBreak", "\nx", {"", "x"}},
                                           DescriptionCase{"NulCuts", std::string("ab\0cd", 5), {"ab"}},
                                           DescriptionCase{"NulAfterBreak", std::string("ab\r\n\0\r\ncd", 9), {"ab"}},
                                           DescriptionCase{"NulFirst", std::string("\0abc", 4), {}},
                                           DescriptionCase{"CrBeforeNul", std::string("a\r\0\nb", 5), {"a"}},
                                           DescriptionCase{"AnsiBytes", "caf\xE9\r\n\x80 5", {"caf\xE9", "\x80 5"}}),
                         [](const auto& param) { return std::string(param.param.name); });

// --- Refusals -----------------------------------------------------------------

struct RefusalCase {
  const char* name;
  TestPackage package;
  TrailerDamage damage;
  // Handed to the parser as the end of the program image; it need not agree with the image in the
  // package.
  std::int64_t imageEnd = 0;
  // The trailer is read from the end of the file, so a cut at the front shortens the file without
  // touching L, N or M until the rest is smaller than the trailer.
  std::size_t cut = 0;  // bytes taken away from the front of the file
};

// The refusal cases calculate with these texts: "description" has 11 characters and the two
// watched names take 2 * 128 bytes. Change them and the limits there have to follow.
TestPackage WithTargets(std::vector<std::int32_t> fileCounts) {
  TestPackage p;
  p.Description = "description";
  p.Watched = {"a.exe", "b.dll"};
  for (std::int32_t c : fileCounts) p.Targets.push_back(Target("t", "System32", {}, c));
  return p;
}

template <typename F>
TestPackage Changed(TestPackage p, F change) {
  change(p);
  return p;
}

std::vector<RefusalCase> RefusalCases() {
  const TestPackage base = WithTargets({1, 2});
  // The base has no archives, so its records begin directly behind the image, and an image end of
  // imageSize + 1 is the smallest one that overlaps them.
  const std::int64_t baseSize = static_cast<std::int64_t>(base.Bytes().size());
  const auto imageSize = static_cast<std::int64_t>(base.Image.size());
  // Counts are tried just past their limits. L = baseSize - 11 needs 12 more bytes for L, N and M
  // and so misses by one. The limit for N divides what is left after those 12 and the 11 of the
  // description by 128. In 32 bits, 128 * 0x02000001 would wrap to 128 and 16928 * 0x40000000 to
  // 0, both of which would seem to fit. File counts are refused once their sum reaches 2^31.
  return {
      {"NegativeL", Changed(base, [](TestPackage& p) { p.StoredL = -1; }), TrailerDamage::tdBadDescriptionLength},
      {"HugeL", Changed(base, [](TestPackage& p) { p.StoredL = std::numeric_limits<std::int32_t>::max(); }),
       TrailerDamage::tdBadDescriptionLength},
      {"LReachesTheFront", Changed(base, [&](TestPackage& p) { p.StoredL = static_cast<std::int32_t>(baseSize - 4); }),
       TrailerDamage::tdBadDescriptionLength},
      {"LLeavesNoRoomForNAndM",
       Changed(base, [&](TestPackage& p) { p.StoredL = static_cast<std::int32_t>(baseSize - 11); }),
       TrailerDamage::tdBadDescriptionLength},
      {"NegativeN", Changed(base, [](TestPackage& p) { p.StoredN = -1; }), TrailerDamage::tdBadEntryCount},
      {"MinimumN", Changed(base, [](TestPackage& p) { p.StoredN = std::numeric_limits<std::int32_t>::min(); }),
       TrailerDamage::tdBadEntryCount},
      {"HugeN", Changed(base, [](TestPackage& p) { p.StoredN = std::numeric_limits<std::int32_t>::max(); }),
       TrailerDamage::tdBadEntryCount},
      // 128 * N wraps to a small number in 32 bits.
      {"NWrapsIn32Bits", Changed(base, [](TestPackage& p) { p.StoredN = 0x02000001; }), TrailerDamage::tdBadEntryCount},
      {"NOneTooMany",
       Changed(base, [&](TestPackage& p) { p.StoredN = static_cast<std::int32_t>((baseSize - 12 - 11) / 128 + 1); }),
       TrailerDamage::tdBadEntryCount},
      {"EntryLength128", Changed(base, [](TestPackage& p) { p.EntryLengthOverride = 128; }),
       TrailerDamage::tdBadEntryLength},
      {"EntryLength255", Changed(base, [](TestPackage& p) { p.EntryLengthOverride = 255; }),
       TrailerDamage::tdBadEntryLength},
      {"NegativeM", Changed(base, [](TestPackage& p) { p.StoredM = -1; }), TrailerDamage::tdBadRecordCount},
      {"HugeM", Changed(base, [](TestPackage& p) { p.StoredM = std::numeric_limits<std::int32_t>::max(); }),
       TrailerDamage::tdBadRecordCount},
      {"MOneTooMany", Changed(base, [](TestPackage& p) { p.StoredM = 3; }), TrailerDamage::tdBadRecordCount},
      // 16928 * M wraps to a small number in 32 bits.
      {"MWrapsIn32Bits", Changed(base, [](TestPackage& p) { p.StoredM = 0x40000000; }),
       TrailerDamage::tdBadRecordCount},
      {"NegativeFileCount", WithTargets({1, -1}), TrailerDamage::tdBadFileCount},
      {"FileCountsReach2To31", WithTargets({std::numeric_limits<std::int32_t>::max(), 1}),
       TrailerDamage::tdBadFileCount},
      {"DescriptionInTheImage", base, TrailerDamage::tdOverlapsProgram, baseSize - 12},
      {"EntriesInTheImage", base, TrailerDamage::tdOverlapsProgram, baseSize - 12 - 11 - 128},
      {"RecordsInTheImage", base, TrailerDamage::tdOverlapsProgram, imageSize + 1},
      {"ImageBeyondTheFile", base, TrailerDamage::tdOverlapsProgram, baseSize + 100},
      {"Empty", TestPackage{}, TrailerDamage::tdTooShort, 0, static_cast<std::size_t>(TestPackage{}.Bytes().size())},
      {"FourBytes", TestPackage{}, TrailerDamage::tdTooShort, 0,
       static_cast<std::size_t>(TestPackage{}.Bytes().size() - 4)},
      {"ElevenBytes", TestPackage{}, TrailerDamage::tdTooShort, 0,
       static_cast<std::size_t>(TestPackage{}.Bytes().size() - 11)},
      // The trailer is intact but the front of the file is gone: the records
      // reach in front of its first byte.
      {"Truncated", base, TrailerDamage::tdBadRecordCount, 0, static_cast<std::size_t>(imageSize + 1)},
  };
}

class TrailerRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(TrailerRefusal, GivesItsDamageAndNothingElse) {
  const RefusalCase& c = GetParam();
  Bytes bytes = c.package.Bytes();
  // Erasing from the front keeps the last bytes, so "ElevenBytes" leaves the final 11 bytes, one
  // fewer than the three numbers need.
  bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(c.cut));
  const TrailerResult r = Parse(bytes, c.imageEnd);
  EXPECT_EQ(r.Damage, c.damage);
  // Parts lying nearer to the end may already have been read when a later check fails; none of
  // them may remain in the result.
  EXPECT_TRUE(r.Contents.DescriptionLines.empty());
  EXPECT_TRUE(r.Contents.WatchedModules.empty());
  EXPECT_TRUE(r.Contents.TargetRecords.empty());
}

INSTANTIATE_TEST_SUITE_P(Kinds, TrailerRefusal, ::testing::ValuesIn(RefusalCases()),
                         [](const auto& param) { return std::string(param.param.name); });

// Each value here lies one step inside a refusal above: a sum of 2^31 - 1 against 2^31, 127
// characters against a length of 128, an image end equal to the start of the records against one
// byte more, and records at byte 0 against records reaching in front of it.
TEST(PackageTrailer, LimitsThemselvesAreAccepted) {
  // The file counts add up to 2^31 - 1.
  TrailerResult r = Parse(WithTargets({std::numeric_limits<std::int32_t>::max() - 1, 1}).Bytes());
  EXPECT_EQ(r.Damage, TrailerDamage::tdNone);
  // An entry of 127 characters.
  TestPackage p = WithTargets({0});
  p.Watched = {std::string(127, 'x')};
  EXPECT_EQ(Parse(p.Bytes()).Damage, TrailerDamage::tdNone);
  // The trailer begins exactly where the image ends.
  const TestPackage base = WithTargets({1});
  r = Parse(base.Bytes(), static_cast<std::int64_t>(base.Image.size()));
  EXPECT_EQ(r.Damage, TrailerDamage::tdNone);
  // The records begin at the first byte of the file.
  TestPackage front = WithTargets({1});
  front.Image.clear();
  EXPECT_EQ(Parse(front.Bytes()).Damage, TrailerDamage::tdNone);
}

TEST(PackageTrailer, FileOf2GiBIsRefusedWithoutReading) {
  // 2^31 is the first size refused. The stream holds no bytes, so the refusal has to come from the
  // size alone, before the first read.
  GuardedStream huge(Bytes{}, std::int64_t{1} << 31);
  const TrailerResult r = ParsePackageTrailer(huge, 0);
  EXPECT_EQ(r.Damage, TrailerDamage::tdFileTooLarge);
  EXPECT_EQ(huge.Reads, 0);
  // The low 32 bits of this size are all zero. A size cut down to 32 bits would look like an empty
  // file and be reported as too short.
  GuardedStream larger(Bytes{}, std::int64_t{5} << 32);
  EXPECT_EQ(ParsePackageTrailer(larger, 0).Damage, TrailerDamage::tdFileTooLarge);
  EXPECT_EQ(larger.Reads, 0);
}

TEST(PackageTrailer, EveryDamageHasItsOwnText) {
  std::set<std::string_view> texts;
  for (TrailerDamage d :
       {TrailerDamage::tdNone, TrailerDamage::tdFileTooLarge, TrailerDamage::tdTooShort,
        TrailerDamage::tdBadDescriptionLength, TrailerDamage::tdBadEntryCount, TrailerDamage::tdBadEntryLength,
        TrailerDamage::tdBadRecordCount, TrailerDamage::tdBadFileCount, TrailerDamage::tdOverlapsProgram,
        TrailerDamage::tdBadCertificateTable}) {
    const std::string_view text = TrailerDamageText(d);
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '.');
    // The set keeps views, so the texts have to outlive the call that returns them.
    texts.insert(text);
  }
  // Equal texts would fall together in the set. The list above and this number are kept by hand,
  // so a new kind of damage has to be added to both.
  EXPECT_EQ(texts.size(), 10u);
}

// --- The program image --------------------------------------------------------

TEST(ProgramImage, EndsBehindItsLastSection) {
  PeImage pe;
  EXPECT_EQ(ImageEndOf(pe.Build()), 0x800);
  pe.plus = true;
  EXPECT_EQ(ImageEndOf(pe.Build()), 0x800);
  // The section order in the table does not matter.
  pe.sections = {{0x600, 0x100}, {0x200, 0x300}};
  EXPECT_EQ(ImageEndOf(pe.Build()), 0x700);
  // A section without raw data (uninitialised data) has no bytes in the file.
  pe.sections = {{0x200, 0x100}, {0xFFFFFF00, 0}};
  EXPECT_EQ(ImageEndOf(pe.Build()), 0x300);
  // No sections: the headers.
  pe.sections.clear();
  EXPECT_EQ(ImageEndOf(pe.Build()), 0x200);
}

TEST(ProgramImage, NotAProgramOrInconsistentGivesZero) {
  const Bytes good = PeImage{}.Build();
  // Each change starts from a fresh copy of the good image, so a result of 0 has exactly one
  // cause.
  auto changed = [&](auto change) {
    Bytes b = good;
    change(b);
    return ImageEndOf(b);
  };
  EXPECT_EQ(ImageEndOf(Bytes{}), 0);
  EXPECT_EQ(ImageEndOf(Bytes(63, 0)), 0);
  EXPECT_EQ(ImageEndOf(Bytes(good.begin(), good.begin() + 64)), 0);      // the PE header is missing
  EXPECT_EQ(changed([](Bytes& b) { b[1] = 'X'; }), 0);                   // not MZ
  EXPECT_EQ(changed([](Bytes& b) { b[0x80 + 2] = 'X'; }), 0);            // not PE\0\0
  EXPECT_EQ(changed([](Bytes& b) { PutU32(b, 0x3C, 0xFFFFFFF0); }), 0);  // e_lfanew past the end
  // 0x7F0 itself is inside the 0x800 bytes of the file, but only 16 bytes are left there, fewer
  // than the headers need.
  EXPECT_EQ(changed([](Bytes& b) { PutU32(b, 0x3C, 0x7F0); }), 0);       // headers past the end
  EXPECT_EQ(changed([](Bytes& b) { PutU16(b, 0x80 + 24, 0x107); }), 0);  // unknown optional-header magic
  PeImage smallOptional;
  // SizeOfHeaders occupies bytes 60 to 63 of the optional header, so 64 bytes would be the least
  // that holds it.
  smallOptional.optionalSize = 60;  // SizeOfHeaders does not fit
  EXPECT_EQ(ImageEndOf(smallOptional.Build()), 0);
  PeImage sectionBeyond;
  // The second section ends at 0x600 + 0x201 = 0x801, one byte behind the file.
  sectionBeyond.sections = {{0x200, 0x400}, {0x600, 0x201}};
  EXPECT_EQ(ImageEndOf(sectionBeyond.Build()), 0);
  PeImage wrapping;
  // The sum is 0x100000100. In 32 bits it would wrap to 0x100 and pass for a section well inside
  // the file.
  wrapping.sections = {{0xFFFFFF00, 0x200}};
  EXPECT_EQ(ImageEndOf(wrapping.Build()), 0);
  PeImage headersBeyond;
  headersBeyond.headersSize = 0x801;
  EXPECT_EQ(ImageEndOf(headersBeyond.Build()), 0);
  PeImage manySections;
  // A section header has 40 bytes, so 60 of them take 2400, more than the whole file of 0x400 =
  // 1024 bytes.
  manySections.sections.assign(60, Section{0x200, 0x10});  // the table runs past the end
  manySections.fileSize = 0x400;
  EXPECT_EQ(ImageEndOf(manySections.Build()), 0);
}

TEST(ProgramImage, TrailerReachingIntoTheImageIsRefused) {
  // The image claims 0x800 bytes; the archives and the trailer follow it.
  TestPackage p = WithTargets({1});
  p.Image = PeImage{}.Build();
  p.Archives = {Bytes(100, 0xAB)};
  Bytes bytes = p.Bytes();
  {
    GuardedStream stream(bytes);
    const std::int64_t end = ProgramImageEnd(stream);
    EXPECT_EQ(end, 0x800);
    const TrailerResult r = ParsePackageTrailer(stream, end);
    EXPECT_EQ(r.Damage, TrailerDamage::tdNone);
    // The writer places the first archive directly behind the image, so its offset equals the
    // image end.
    EXPECT_EQ(r.Contents.TargetRecords.at(0).ArchiveOffset(), 0x800);
    EXPECT_EQ(stream.OutsideReads, 0);
  }
  // A last section that covers the archive and the first bytes of the
  // trailer: still inside the file, so the image end counts.
  PeImage longer;
  // The section runs from 0x600 to 0x874: 0x200 bytes of image, the 100 of the archive and the
  // first 16 of the record.
  longer.sections = {{0x200, 0x400}, {0x600, 0x200 + 100 + 16}};
  p.Image = longer.Build();
  // Cut back to 0x800 so that the archive and the trailer really lie within the range the header
  // claims, instead of behind a longer image.
  p.Image.resize(0x800);
  bytes = p.Bytes();
  GuardedStream stream(bytes);
  const std::int64_t end = ProgramImageEnd(stream);
  EXPECT_EQ(end, 0x800 + 100 + 16);
  const TrailerResult r = ParsePackageTrailer(stream, end);
  EXPECT_EQ(r.Damage, TrailerDamage::tdOverlapsProgram);
  EXPECT_TRUE(r.Contents.TargetRecords.empty());
  EXPECT_EQ(stream.OutsideReads, 0);
}

// --- Signed packages ------------------------------------------------------------

// Where the parts of a signed test package lie: the program image, the
// archive and the trailer (the package's own bytes), the padding, the
// certificate table and bytes appended behind it.
struct SignedLayout {
  // All five are offsets from the start of the file and never decrease from one to the next.
  // Without padding trailerEnd equals tableAt, and without appended bytes tableEnd equals fileEnd.
  std::int64_t imageEnd = 0;
  std::int64_t trailerEnd = 0;
  std::int64_t tableAt = 0;
  std::int64_t tableEnd = 0;
  std::int64_t fileEnd = 0;
};

enum class Reading {
  kSigned,    // the trailer in front of the table, the entry reported
  kUnsigned,  // the trailer at the end of the file, no entry
  kRefused,
};

struct SignatureCase {
  std::string name;
  bool plus = false;  // PE32+
  std::uint32_t directoryCount = 16;
  // The accepted cases go up to 7, the most that is needed to bring a table to a multiple of 8.
  std::size_t padding = 0;  // bytes between the trailer and the table
  std::uint8_t paddingByte = 0;
  std::size_t tableSize = 40;  // 0: no table
  std::size_t appended = 0;    // bytes behind the table
  bool withTarget = true;      // one target and its archive, or neither
  // The security entry written into the headers; none (zero) without.
  CertificateTable (*entry)(const SignedLayout&) = nullptr;
  Reading reading = Reading::kSigned;
  TrailerDamage damage = TrailerDamage::tdNone;
};

// GoogleTest finds this function by the argument's type, so it has to stay in the same namespace.
// Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const SignatureCase& c, std::ostream* os) { *os << c.name; }

// The entry that matches the file as built; a case is then refused only for what surrounds the
// table.
CertificateTable TheTable(const SignedLayout& at) { return {at.tableAt, at.tableEnd - at.tableAt}; }

std::vector<SignatureCase> SignatureCases() {
  // The entry is a plain function pointer, so the lambdas given here cannot capture anything;
  // whatever they need comes to them through the SignedLayout.
  const auto refused = [](std::string name, CertificateTable (*entry)(const SignedLayout&)) {
    SignatureCase c{std::move(name)};
    c.entry = entry;
    c.reading = Reading::kRefused;
    c.damage = TrailerDamage::tdBadCertificateTable;
    return c;
  };
  std::vector<SignatureCase> cases;
  SignatureCase c{"Unsigned"};
  c.tableSize = 0;
  c.reading = Reading::kUnsigned;
  cases.push_back(c);
  // The case is reused: fields not set again keep their values, so this one is still without a
  // table and read as unsigned. Assigning a new SignatureCase, as below, resets them.
  c.name = "UnsignedPe32Plus";
  c.plus = true;
  cases.push_back(c);

  c = SignatureCase{"TableBehindTheTrailer"};
  c.entry = TheTable;
  cases.push_back(c);
  c.name = "TableBehindTheTrailerPe32Plus";
  c.plus = true;
  cases.push_back(c);
  for (std::size_t padding = 1; padding <= 7; ++padding) {
    c = SignatureCase{"ZeroPadding" + std::to_string(padding)};
    c.entry = TheTable;
    c.padding = padding;
    // Alternates between the two header formats, so both are met with padding without doubling the
    // cases.
    c.plus = padding % 2 == 0;
    cases.push_back(c);
  }
  // Without targets, the trailer that fits at the shortest padding.
  for (std::size_t padding : {0, 4, 7}) {
    c = SignatureCase{"NoTargetsZeroPadding" + std::to_string(padding)};
    c.entry = TheTable;
    c.padding = padding;
    c.withTarget = false;
    cases.push_back(c);
  }
  // Bytes that are not zero are no padding: the trailer is read at the
  // table and does not fit there.
  c = SignatureCase{"NonZeroPadding"};
  c.entry = TheTable;
  c.padding = 4;
  c.paddingByte = 0xFF;
  c.reading = Reading::kRefused;
  c.damage = TrailerDamage::tdBadDescriptionLength;  // L is -1
  cases.push_back(c);

  // From here on entries that do not describe a table between the image and the end of the file.
  // This one starts at 0x400, inside the image of 0x800 bytes, but reaches exactly to the end, so
  // only its offset is wrong.
  cases.push_back(refused("OffsetInsideTheImage", [](const SignedLayout& at) {
    return CertificateTable{0x400, at.fileEnd - 0x400};
  }));
  c = refused("OffsetInsideTheImagePe32Plus", [](const SignedLayout& at) {
    // Starts at the last byte of the image, the smallest possible overlap.
    return CertificateTable{at.imageEnd - 1, at.fileEnd - at.imageEnd + 1};
  });
  c.plus = true;
  cases.push_back(c);
  c = refused("BytesAppendedBehindTheTable", TheTable);
  // The entry is right about the table, but the table then ends 5 bytes before the file does, and
  // that alone is enough for a refusal.
  c.appended = 5;
  cases.push_back(c);
  cases.push_back(refused("TableReachingBeyondTheFile", [](const SignedLayout& at) {
    return CertificateTable{at.tableAt, at.tableEnd - at.tableAt + 8};
  }));
  cases.push_back(refused("TableBeyondTheFile", [](const SignedLayout& at) {
    return CertificateTable{at.fileEnd + 8, 16};
  }));
  // One field being zero does not make a package unsigned; only an entry that is zero in both
  // does. The next case but one turns this round with offset 0 and a size.
  c = refused("SizeZero", [](const SignedLayout& at) { return CertificateTable{at.tableAt, 0}; });
  c.tableSize = 0;
  cases.push_back(c);
  cases.push_back(refused("OffsetZero", [](const SignedLayout& at) { return CertificateTable{0, at.fileEnd}; }));

  // A header that counts fewer than 5 data directories has no security
  // entry, whatever the bytes there hold.
  for (bool plus : {false, true}) {
    c = SignatureCase{plus ? "FourDirectoriesPe32Plus" : "FourDirectories"};
    c.plus = plus;
    c.directoryCount = 4;
    c.tableSize = 0;
    // Read as a security entry, this would be refused for pointing into the image. The security
    // entry is the fifth directory, index 4, and a count of 4 ends at index 3, so the package must
    // be read as unsigned.
    c.entry = [](const SignedLayout&) { return CertificateTable{0x400, 16}; };
    c.reading = Reading::kUnsigned;
    cases.push_back(c);
  }
  return cases;
}

// A package of the test writer behind a PE image of 0x800 bytes, with one
// target and its archive (or neither), then the padding, the table and the
// appended bytes of the case; `at` gets where they lie.
Bytes SignedPackage(const SignatureCase& c, SignedLayout& at) {
  PeImage pe;
  pe.plus = c.plus;
  pe.directoryCount = c.directoryCount;
  TestPackage p = WithTargets(c.withTarget ? std::vector<std::int32_t>{1} : std::vector<std::int32_t>{});
  p.Image = pe.Build();
  if (c.withTarget) p.Archives = {Bytes(100, 0xAB)};
  Bytes bytes = p.Bytes();
  at.imageEnd = static_cast<std::int64_t>(p.Image.size());
  at.trailerEnd = static_cast<std::int64_t>(bytes.size());
  bytes.insert(bytes.end(), c.padding, c.paddingByte);
  at.tableAt = static_cast<std::int64_t>(bytes.size());
  bytes.insert(bytes.end(), c.tableSize, 0xC3);
  at.tableEnd = static_cast<std::int64_t>(bytes.size());
  bytes.insert(bytes.end(), c.appended, 0xEE);
  at.fileEnd = static_cast<std::int64_t>(bytes.size());
  // The entry depends on offsets that are known only once the package is complete, so the image is
  // built a second time with it and copied over the first. This works because the image keeps its
  // size; a longer one would overwrite the archive.
  if (c.entry != nullptr) {
    pe.security = c.entry(at);
    const Bytes image = pe.Build();
    std::copy(image.begin(), image.end(), bytes.begin());
  }
  return bytes;
}

class SecurityEntry : public ::testing::TestWithParam<SignatureCase> {};

TEST_P(SecurityEntry, DecidesWhereThePackageEnds) {
  const SignatureCase& c = GetParam();
  SignedLayout at;
  // SignedPackage fills `at` while building the bytes, so the expectations below may use it only
  // after this line.
  GuardedStream stream(SignedPackage(c, at));
  const TrailerResult r = ReadPackageTrailer(stream);
  EXPECT_EQ(stream.OutsideReads, 0);
  EXPECT_EQ(r.Damage, c.damage);
  switch (c.reading) {
    case Reading::kSigned:
      // The package ends with its trailer: the padding in front of the table is not part of it.
      EXPECT_EQ(r.PackageEnd, at.trailerEnd);
      // A fatal check, because the next lines dereference the optional value.
      ASSERT_TRUE(r.Certificates);
      EXPECT_EQ(r.Certificates->Offset, at.tableAt);
      EXPECT_EQ(r.Certificates->Size, at.tableEnd - at.tableAt);
      break;
    case Reading::kUnsigned:
      EXPECT_EQ(r.PackageEnd, at.fileEnd);
      EXPECT_FALSE(r.Certificates);
      break;
    case Reading::kRefused:
      EXPECT_EQ(r.PackageEnd, 0);
      EXPECT_FALSE(r.Certificates);
      EXPECT_TRUE(r.Contents.DescriptionLines.empty());
      EXPECT_TRUE(r.Contents.WatchedModules.empty());
      EXPECT_TRUE(r.Contents.TargetRecords.empty());
      // Nothing was read from a refused package, so the comparison of the contents below does not
      // apply.
      return;
  }
  EXPECT_EQ(r.Contents.DescriptionLines, Lines{"description"});
  EXPECT_EQ(r.Contents.WatchedModules, (Lines{"a.exe", "b.dll"}));
  if (!c.withTarget) {
    EXPECT_TRUE(r.Contents.TargetRecords.empty());
    return;
  }
  ASSERT_EQ(r.Contents.TargetRecords.size(), 1u);
  // The security entry must not shift anything in front of it: the archive still begins where the
  // image ends and has its 100 bytes.
  EXPECT_EQ(r.Contents.TargetRecords[0].ArchiveOffset(), at.imageEnd);
  EXPECT_EQ(r.Contents.TargetRecords[0].ArchiveSize(), 100);
}

INSTANTIATE_TEST_SUITE_P(Cases, SecurityEntry, ::testing::ValuesIn(SignatureCases()),
                         [](const auto& param) { return param.param.name; });

}  // namespace
}  // namespace installer
