// Tests of the directory reader (end records, entries, recovery from damage
// and prefixes) and of the entry array with its name index.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "TestZipBuilder.h"
#include "WideStrUtils.h"
#include "ZAExcept.h"
#include "ZAStream.h"
#include "ZipArchiver.h"
#include "ZipArchiverDir.h"

namespace za {
namespace {

using test::BuiltZip;
using test::TestEntry;
using test::TestZipBuilder;

// Reads the directory of bytes with a default component's options.
class DirReader {
 public:
  explicit DirReader(std::vector<std::uint8_t> bytes) : stream(std::move(bytes)), manager(stream, &archiver, false) {}
  explicit DirReader(const BuiltZip& zip) : DirReader(zip.bytes) {}

  TZipArchiver archiver;
  TZAMemoryStream stream;
  TZADirManager manager;

  const TDirItem& Entry(int i) { return manager.Entries.EntryAt(i); }
  int Count() const { return manager.Entries.EntryCount(); }
};

int NativeErrorOf(DirReader& reader) {
  try {
    reader.manager.ReadDirectory();
  } catch (const EZAException& e) {
    return e.NativeError();
  }
  return 0;
}

TEST(DirReaderTest, PlainArchiveIsReadInPlace) {
  const BuiltZip zip = TestZipBuilder().AddFile("a.txt", "alpha").AddFile("docs/b.txt", "bravo", 8).Build();
  DirReader r(zip);
  r.manager.ReadDirectory();
  ASSERT_EQ(r.Count(), 2);
  EXPECT_FALSE(r.manager.Rebuilt);
  EXPECT_EQ(r.manager.ArchiveStart, 0);
  EXPECT_EQ(r.manager.DirectoryOffset, zip.centralOffset);
  EXPECT_EQ(r.Entry(0).EntryName, u"a.txt");
  EXPECT_EQ(r.Entry(0).HeaderOffset32, 0u);
  EXPECT_EQ(r.Entry(1).EntryName, u"docs/b.txt");
  EXPECT_EQ(r.Entry(1).CompressMethod, 8);
  EXPECT_EQ(r.Entry(1).UnpackedSize(), 5);
  EXPECT_EQ(r.Entry(1).HeaderOffset32, static_cast<std::uint32_t>(zip.localOffsets[1]));
  EXPECT_EQ(r.Entry(1).Crc32Value, test::Crc32Of("bravo"));
  EXPECT_EQ(r.manager.Entries.FindName(u"DOCS/B.TXT"), 1);
}

TEST(DirReaderTest, PrefixShiftsOffsetsOnlyWhenTheyCountFromTheArchive) {
  const std::string prefix(1000, 'x');
  for (bool includePrefix : {false, true}) {
    const BuiltZip zip = TestZipBuilder()
                             .Prefix(prefix, includePrefix)
                             .AddFile("a.txt", "alpha")
                             .AddFolder("dir/")
                             .AddFile("b.txt", "bravo")
                             .Build();
    DirReader r(zip);
    r.manager.ReadDirectory();
    ASSERT_EQ(r.Count(), 3);
    EXPECT_EQ(r.manager.ArchiveStart, 1000) << includePrefix;
    EXPECT_EQ(r.Entry(0).HeaderOffset(), zip.localOffsets[0]) << includePrefix;
    EXPECT_EQ(r.Entry(2).HeaderOffset(), zip.localOffsets[2]) << includePrefix;
    // Folders keep their recorded offset.
    const std::uint32_t recordedFolder = static_cast<std::uint32_t>(zip.localOffsets[1]) - (includePrefix ? 0 : 1000);
    EXPECT_EQ(r.Entry(1).HeaderOffset32, recordedFolder) << includePrefix;
  }
}

// Archives behind a prefix, as a self-extracting program or a script with an
// archive appended has them: every offset of the directory and end records
// counts from the archive's own start. Each layout makes the first local
// header unlike its directory entry in another way.
enum class Layout { Zip64, DescriptorDeflated, DescriptorStored, Zip64WithDescriptor };

struct PrefixCase {
  std::string label;
  std::string prefix;
  Layout layout;
};

void PrintTo(const PrefixCase& c, std::ostream* os) { *os << c.label; }

// A program image as far as the reader cares: not an archive, but holding a
// stray local header signature, as real programs can.
std::string FakeProgram() {
  std::string image = "MZ\x90";
  image += std::string(61, '\0') + "This program cannot be run in DOS mode.";
  image += std::string("PK\x03\x04", 4) + std::string(26, '\0');
  for (std::uint32_t i = 0; image.size() < 1000; ++i) image.push_back(static_cast<char>(i * 37 + 11));
  return image;
}

// The text of an item: repeated words long enough to deflate into fewer bytes.
std::string ItemText(const std::string& seed, std::size_t size) {
  std::string out;
  while (out.size() < size) out += seed + " " + std::to_string(out.size()) + "\n";
  out.resize(size);
  return out;
}

struct LayoutItem {
  std::string name;
  std::string data;
};

const LayoutItem kLayoutItems[] = {
    {"setup/first.bin", ItemText("first", 3000)}, {"second.txt", ItemText("second", 500)}, {"third.txt", "third"}};

BuiltZip BuildLayout(Layout layout, const std::string& prefix) {
  const bool zip64 = layout == Layout::Zip64 || layout == Layout::Zip64WithDescriptor;
  TestEntry first;
  first.name = kLayoutItems[0].name;
  first.data = kLayoutItems[0].data;
  first.method = layout == Layout::DescriptorStored ? 0 : 8;
  first.dataDescriptor = layout != Layout::Zip64;
  first.zip64 = zip64;
  first.zip64Local = zip64;
  TestEntry second = first;
  second.name = kLayoutItems[1].name;
  second.data = kLayoutItems[1].data;
  second.method = layout == Layout::DescriptorStored ? 8 : 0;
  TestZipBuilder builder;
  builder.Prefix(prefix).Add(first).Add(second).AddFile(kLayoutItems[2].name, kLayoutItems[2].data).Zip64Records(zip64);
  BuiltZip zip = builder.Build();
  if (zip64) {
    // The builder's locator counts from the stream's start; a writer that
    // knew nothing of the prefix counts from the archive's.
    const auto field = static_cast<std::size_t>(zip.endOffset) - 20 + 8;
    std::uint64_t recorded = 0;
    for (int i = 0; i < 8; ++i) recorded |= static_cast<std::uint64_t>(zip.bytes[field + i]) << (8 * i);
    recorded -= prefix.size();
    for (int i = 0; i < 8; ++i) zip.bytes[field + i] = static_cast<std::uint8_t>(recorded >> (8 * i));
  }
  return zip;
}

std::vector<PrefixCase> PrefixCases() {
  const std::pair<const char*, std::string> prefixes[] = {
      {"NoPrefix", ""}, {"Program", FakeProgram()}, {"Script", "#!/bin/sh\nexec unzip -o \"$0\"\n"}};
  const std::pair<const char*, Layout> layouts[] = {{"Zip64", Layout::Zip64},
                                                    {"DescriptorDeflated", Layout::DescriptorDeflated},
                                                    {"DescriptorStored", Layout::DescriptorStored},
                                                    {"Zip64WithDescriptor", Layout::Zip64WithDescriptor}};
  std::vector<PrefixCase> cases;
  for (const auto& [prefixName, prefix] : prefixes)
    for (const auto& [layoutName, layout] : layouts)
      cases.push_back({std::string(prefixName) + layoutName, prefix, layout});
  return cases;
}

// An archive opened from memory whose items are checked against
// kLayoutItems.
class PrefixedArchive : public ::testing::Test {
 protected:
  PrefixedArchive() {
    archiver.UserInteraction = &noOne;
    archiver.FileMasks().Add(u"*.*");
    archiver.OnProcessFileFailure = [this](TZAComponent*, const std::u16string& name, TZAProcessOperation, std::int32_t,
                                           std::int32_t, const std::u16string&, TZAAction& action) {
      failed.push_back(name);
      action = TZAAction::fxaIgnore;
    };
  }

  void Open(const BuiltZip& zip) {
    stream = std::make_unique<TZAMemoryStream>(zip.bytes);
    archiver.OpenArchiveStream(*stream, false);
  }

  std::string Unpack(std::int32_t index) {
    TZAMemoryStream output;
    archiver.ExtractItemToStream(index, output);
    return std::string(output.Bytes().begin(), output.Bytes().end());
  }

  // Opens zip, whose archive starts at start, and expects every item at its
  // local header, unpacked byte for byte and passing a test run.
  void ExpectEveryItemUnpacks(const BuiltZip& zip, std::int64_t start) {
    Open(zip);
    const TZADirManager& dir = *archiver.DirManager();
    EXPECT_FALSE(dir.Rebuilt) << "the directory is read, not rebuilt";
    EXPECT_EQ(dir.ArchiveStart, start);
    ASSERT_EQ(dir.Entries.EntryCount(), static_cast<std::int32_t>(zip.localOffsets.size()));
    for (std::int32_t i = 0; i < dir.Entries.EntryCount(); ++i) {
      EXPECT_EQ(dir.Entries.EntryAt(i).EntryName, Utf8ToUtf16(kLayoutItems[i].name));
      EXPECT_EQ(dir.Entries.EntryAt(i).HeaderOffset(), zip.localOffsets[i]) << i;
      EXPECT_EQ(Unpack(i), kLayoutItems[i].data) << i;
    }
    archiver.TestMatchingFiles();
    EXPECT_TRUE(failed.empty());
    EXPECT_EQ(archiver.ProcessedCount(), dir.Entries.EntryCount());
  }

  // The archive stream outlives the archiver, which closes it when it goes.
  std::unique_ptr<TZAMemoryStream> stream;
  TZANoInteraction noOne;
  TZipArchiver archiver;
  std::vector<std::u16string> failed;
};

class PrefixedArchiveTest : public PrefixedArchive, public ::testing::WithParamInterface<PrefixCase> {};

TEST_P(PrefixedArchiveTest, ListsAndUnpacksEveryItem) {
  const PrefixCase& c = GetParam();
  ExpectEveryItemUnpacks(BuildLayout(c.layout, c.prefix), static_cast<std::int64_t>(c.prefix.size()));
  EXPECT_EQ(archiver.DirManager()->HasZip64, c.layout == Layout::Zip64 || c.layout == Layout::Zip64WithDescriptor);
}

INSTANTIATE_TEST_SUITE_P(Layouts, PrefixedArchiveTest, ::testing::ValuesIn(PrefixCases()),
                         [](const auto& testInfo) { return testInfo.param.label; });

TEST_F(PrefixedArchive, Zip64EndRecordWithExtensibleDataIsFoundByItsSize) {
  // Extensible data between the record and the locator: the record is
  // neither where the locator points (the prefix moved it) nor right in
  // front of the locator.
  const std::string prefix = FakeProgram();
  BuiltZip zip = BuildLayout(Layout::Zip64WithDescriptor, prefix);
  const auto locator = static_cast<std::size_t>(zip.endOffset) - 20;
  const std::string extensible(300, 'e');
  zip.bytes.insert(zip.bytes.begin() + static_cast<std::ptrdiff_t>(locator), extensible.begin(), extensible.end());
  std::string recordSize;
  test::PutU64(recordSize, 44 + extensible.size());
  std::copy(recordSize.begin(), recordSize.end(), zip.bytes.begin() + static_cast<std::ptrdiff_t>(locator - 56 + 4));
  zip.endOffset += 300;
  ExpectEveryItemUnpacks(zip, static_cast<std::int64_t>(prefix.size()));
  EXPECT_TRUE(archiver.DirManager()->HasZip64);
}

TEST_F(PrefixedArchive, DirectoryOffsetOfAllOnesStillFindsAStreamedFirstItem) {
  // A streaming writer that forces Zip64 without writing Zip64 end records
  // leaves all ones as the directory offset, so the prefix length is not
  // known from it.
  const std::string prefix = "#!/bin/sh\nexit 0\n";
  BuiltZip zip = BuildLayout(Layout::DescriptorDeflated, prefix);
  for (int i = 0; i < 4; ++i) zip.bytes[static_cast<std::size_t>(zip.endOffset) + 16 + i] = 0xFF;
  ExpectEveryItemUnpacks(zip, static_cast<std::int64_t>(prefix.size()));
}

TEST_F(PrefixedArchive, EarlierArchiveWithTheSameStreamedFirstItemIsNotTheStart) {
  // A package carries several archives one behind the other, each from the
  // same streaming writer; the one in front has the same first item.
  const BuiltZip earlier = BuildLayout(Layout::DescriptorStored, "");
  const std::string front = FakeProgram() + std::string(earlier.bytes.begin(), earlier.bytes.end());
  ExpectEveryItemUnpacks(BuildLayout(Layout::DescriptorStored, front), static_cast<std::int64_t>(front.size()));
}

TEST(DirReaderTest, PrefixOfLookAlikeHeadersEndsTheSearchForTheStart) {
  // Thousands of local headers in the prefix with the first item's stamp and
  // name length and without sizes, a directory offset that gives no prefix
  // length, and a comment holding a header whose name runs past the end.
  const BuiltZip inner = BuildLayout(Layout::DescriptorDeflated, "");
  const std::string header(inner.bytes.begin(), inner.bytes.begin() + 30);
  std::string prefix = "MZ";
  for (int i = 0; i < 5000; ++i) prefix += header + std::string(kLayoutItems[0].name.size(), 'n');
  BuiltZip zip = BuildLayout(Layout::DescriptorDeflated, prefix);
  const auto end = static_cast<std::size_t>(zip.endOffset);
  for (int i = 0; i < 4; ++i) zip.bytes[end + 16 + i] = 0xFF;
  zip.bytes[end + 20] = 30;
  zip.bytes.insert(zip.bytes.end(), header.begin(), header.end());
  DirReader r(zip);
  r.manager.ReadDirectory();
  EXPECT_FALSE(r.manager.Rebuilt);
  EXPECT_EQ(r.Count(), 3);
  EXPECT_EQ(r.manager.ZipComment, header);
}

TEST(DirReaderTest, EmptyArchiveStartsAtItsEndRecord) {
  const BuiltZip zip = TestZipBuilder().Prefix("stub!").Build();
  DirReader r(zip);
  r.manager.ReadDirectory();
  EXPECT_EQ(r.Count(), 0);
  EXPECT_EQ(r.manager.ArchiveStart, 5);
}

TEST(DirReaderTest, EndRecordIsTheOneWhoseCommentReachesTheEnd) {
  // The comment holds an end-record signature of its own, with a comment
  // length that cannot fit.
  std::string fakeEnd = "PK\x05\x06";
  fakeEnd += std::string(16, '\0');
  fakeEnd += "\x07\x00";
  const BuiltZip zip = TestZipBuilder().AddFile("a.txt", "alpha").Comment("note " + fakeEnd + " end").Build();
  DirReader r(zip);
  r.manager.ReadDirectory();
  EXPECT_FALSE(r.manager.Rebuilt);
  ASSERT_EQ(r.Count(), 1);
  EXPECT_EQ(r.manager.ZipComment, "note " + fakeEnd + " end");
  EXPECT_EQ(r.manager.FindEndRecord(), zip.endOffset);
}

TEST(DirReaderTest, DamagedDirectoriesAreRebuiltFromLocalHeaders) {
  struct Case {
    const char* label;
    BuiltZip zip;
  };
  auto base = [] { return TestZipBuilder().AddFile("a.txt", "alpha").AddFile("b/c.txt", "charlie", 8); };
  BuiltZip noEnd = base().Build();
  noEnd.bytes.resize(static_cast<std::size_t>(noEnd.endOffset));
  TestEntry longName;
  longName.name = "b/c.txt";
  longName.data = "charlie";
  longName.method = 8;
  longName.nameLengthOverride = 60000;  // the read runs out of stream
  std::vector<Case> cases = {
      {"NoEndRecord", noEnd},
      {"EntryCount0xFFFFWithoutZip64", base().TotalEntriesOverride(0xFFFF).Build()},
      {"DirectorySizeTooBig", base().DirectorySizeOverride(100000).Build()},
      {"DirectorySizeTooSmall", base().DirectorySizeOverride(10).Build()},
      {"CountLargerThanDirectory", base().TotalEntriesOverride(9).Build()},
      {"CountSmallerThanDirectory", base().TotalEntriesOverride(1).Build()},
      {"CountZero", base().TotalEntriesOverride(0).Build()},
      {"NameRunsPastTheEnd", TestZipBuilder().AddFile("a.txt", "alpha").Add(longName).Build()},
  };
  for (const Case& c : cases) {
    DirReader r(c.zip);
    r.manager.ReadDirectory();
    EXPECT_TRUE(r.manager.Rebuilt) << c.label;
    ASSERT_EQ(r.Count(), 2) << c.label;
    EXPECT_EQ(r.Entry(0).EntryName, u"a.txt") << c.label;
    EXPECT_EQ(r.Entry(1).EntryName, u"b/c.txt") << c.label;
    EXPECT_EQ(r.Entry(1).Crc32Value, test::Crc32Of("charlie")) << c.label;
    EXPECT_EQ(r.Entry(1).HeaderOffset(), c.zip.localOffsets[1]) << c.label;
    EXPECT_EQ(r.manager.DirectoryOffset, static_cast<std::int64_t>(c.zip.bytes.size())) << c.label;
  }
}

TEST(DirReaderTest, RebuildTakesSizesFromDataDescriptorsAndFoldersFromTheirNames) {
  TestEntry streamed;
  streamed.name = "s.txt";
  streamed.data = "streamed data";
  streamed.method = 8;
  streamed.dataDescriptor = true;
  BuiltZip zip = TestZipBuilder().Add(streamed).AddFile("empty", "").AddFolder("dir/").AddFile("x.txt", "x").Build();
  zip.bytes.resize(static_cast<std::size_t>(zip.centralOffset));  // no directory at all
  DirReader r(zip);
  r.manager.ReadDirectory();
  ASSERT_EQ(r.Count(), 4);
  EXPECT_EQ(r.Entry(0).UnpackedSize32, 13u);
  EXPECT_EQ(r.Entry(0).Crc32Value, test::Crc32Of("streamed data"));
  EXPECT_EQ(r.Entry(0).PackedSize32, test::RawDeflate("streamed data").size());
  EXPECT_EQ(r.Entry(0).ExternalAttr, 0x20u);
  EXPECT_EQ(r.Entry(1).ExternalAttr, 0x20u) << "a zero-length item is a file";
  EXPECT_TRUE(r.Entry(1).DataEndUnknown) << "which nothing confirms";
  EXPECT_EQ(r.Entry(2).ExternalAttr, 0x10u);
  EXPECT_EQ(r.Entry(3).ExternalAttr, 0x20u);
  EXPECT_FALSE(r.Entry(0).DataEndUnknown);
  EXPECT_FALSE(r.Entry(3).DataEndUnknown);
}

TEST(DirReaderTest, StreamsWithoutZipDataAreInvalid) {
  for (const std::string& bytes :
       {std::string(), std::string("0123456789"), std::string("PK\x03\x04 short"), std::string(70000, 'z')}) {
    DirReader r(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    EXPECT_EQ(NativeErrorOf(r), 35) << bytes.size();
  }
}

TEST(DirReaderTest, Zip64RecordsPlaceTheDirectory) {
  TestEntry big;
  big.name = "big.bin";
  big.data = "zip64 content";
  big.zip64 = true;
  const BuiltZip zip = TestZipBuilder().Prefix("PREFIX").AddFile("a.txt", "alpha").Add(big).Zip64Records().Build();
  DirReader r(zip);
  r.manager.ReadDirectory();
  EXPECT_TRUE(r.manager.HasZip64);
  EXPECT_FALSE(r.manager.Rebuilt);
  ASSERT_EQ(r.Count(), 2);
  const TDirItem& e = r.Entry(1);
  EXPECT_TRUE(e.HasZip64Extra);
  EXPECT_EQ(e.UnpackedSize(), 13);
  EXPECT_EQ(e.PackedSize(), 13);
  EXPECT_EQ(e.HeaderOffset32, 0xFFFFFFFFu) << "the marker survives the prefix shift";
  EXPECT_EQ(e.HeaderOffset(), zip.localOffsets[1]) << "the Zip64 offset moves with the prefix";
  EXPECT_EQ(r.Entry(0).HeaderOffset(), zip.localOffsets[0]);
}

TEST(DirReaderTest, ClassicCountOfZeroBesideAZip64CountIsNoEmptyArchive) {
  // One writer leaves 0 in the classic end record and counts the entries in
  // the Zip64 end record only; the offsets must stay as they are.
  const BuiltZip zip = TestZipBuilder()
                           .AddFile("a.txt", "alpha")
                           .AddFile("b.txt", "beta")
                           .Zip64Records()
                           .TotalEntriesOverride(0)
                           .Build();
  DirReader r(zip);
  r.manager.ReadDirectory();
  ASSERT_EQ(r.Count(), 2);
  EXPECT_EQ(r.manager.ArchiveStart, 0);
  EXPECT_EQ(r.Entry(0).HeaderOffset(), zip.localOffsets[0]);
  EXPECT_EQ(r.Entry(1).HeaderOffset(), zip.localOffsets[1]);
}

// Patches bytes of zip at offset with value, little-endian.
template <typename T>
void Poke(BuiltZip& zip, std::int64_t offset, T value) {
  for (std::size_t i = 0; i < sizeof(T); ++i)
    zip.bytes[static_cast<std::size_t>(offset) + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

TEST(DirReaderTest, OnlyTheFirstVolumeLooksForItsStart) {
  // Offsets that count from the archive's own start are moved by the prefix
  // only when the end record says this is the first volume; all ones there
  // defers to the locator's disk count, or means the first volume without
  // Zip64 records.
  struct Case {
    const char* label;
    bool zip64;
    std::uint16_t disk;
    std::uint32_t totalDisks;  // in the locator
    bool shifted;
  };
  const Case cases[] = {
      {"FirstVolume", false, 0, 0, true},
      {"LaterVolume", false, 1, 0, false},
      {"AllOnesWithoutZip64", false, 0xFFFF, 0, true},
      {"Zip64AllOnesOneDisk", true, 0xFFFF, 1, true},
      {"Zip64AllOnesTwoDisks", true, 0xFFFF, 2, false},
      {"Zip64LaterVolume", true, 1, 1, false},
  };
  const std::string prefix = "#!/bin/sh\nexit 0\n";
  for (const Case& c : cases) {
    BuiltZip zip = TestZipBuilder()
                       .Prefix(prefix)
                       .AddFile("a.txt", "alpha")
                       .AddFile("b.txt", "beta")
                       .Zip64Records(c.zip64)
                       .Build();
    Poke(zip, zip.endOffset + 4, c.disk);
    if (c.zip64) Poke(zip, zip.endOffset - 4, c.totalDisks);
    DirReader r(zip);
    r.manager.ReadDirectory();
    EXPECT_FALSE(r.manager.Rebuilt) << c.label;
    EXPECT_EQ(r.manager.HasZip64, c.zip64) << c.label;
    ASSERT_EQ(r.Count(), 2) << c.label;
    const std::int64_t shift = c.shifted ? static_cast<std::int64_t>(prefix.size()) : 0;
    EXPECT_EQ(r.manager.ArchiveStart, shift) << c.label;
    EXPECT_EQ(r.Entry(1).HeaderOffset(), zip.localOffsets[1] - static_cast<std::int64_t>(prefix.size()) + shift)
        << c.label;
  }
}

TEST(DirReaderTest, Zip64DirectorySizeBeyondTheStreamIsRebuilt) {
  // A size that puts the directory before the stream's start, and one so
  // large that the subtraction would overflow.
  for (const std::uint64_t size : {std::uint64_t{1} << 40, std::uint64_t{1} << 63, ~std::uint64_t{0} - 1}) {
    BuiltZip zip = TestZipBuilder().AddFile("a.txt", "alpha").AddFile("b.txt", "beta").Zip64Records().Build();
    Poke(zip, zip.endOffset - 20 - 56 + 40, size);
    DirReader r(zip);
    r.manager.ReadDirectory();
    EXPECT_TRUE(r.manager.Rebuilt) << size;
    EXPECT_TRUE(r.manager.HasZip64) << size;
    ASSERT_EQ(r.Count(), 2) << size;
    EXPECT_EQ(r.Entry(1).EntryName, u"b.txt") << size;
  }
}

TEST(DirReaderTest, Zip64RecordIsFoundWhereTheLocatorPointsOrRightBeforeIt) {
  const BuiltZip good = TestZipBuilder().AddFile("a.txt", "alpha").Zip64Records().Build();
  const std::size_t locator = static_cast<std::size_t>(good.endOffset) - 20;
  // A locator pointing past the end, before the start, or (as behind a
  // prefix whose offsets count from the archive) too early.
  for (std::uint8_t highByte : {std::uint8_t{0x10}, std::uint8_t{0x80}}) {
    BuiltZip zip = good;
    zip.bytes[locator + 8 + 7] = highByte;
    DirReader r(zip);
    r.manager.ReadDirectory();
    EXPECT_FALSE(r.manager.Rebuilt);
    ASSERT_EQ(r.Count(), 1);
  }
  BuiltZip early = good;
  early.bytes[locator + 8] = static_cast<std::uint8_t>(early.bytes[locator + 8] - 3);
  DirReader r(early);
  r.manager.ReadDirectory();
  EXPECT_EQ(r.Count(), 1);

  BuiltZip missing = good;
  missing.bytes[locator - 56] = 'X';  // the record's signature
  DirReader m(missing);
  EXPECT_EQ(NativeErrorOf(m), 40);

  // A locator so close to the start that no record fits in front of it,
  // before an end record that needs the Zip64 values.
  std::string loc;
  test::PutU32(loc, 0x07064B50);
  test::PutU32(loc, 0);
  test::PutU64(loc, 0);
  test::PutU32(loc, 1);
  std::string end;
  test::PutU32(end, 0x06054B50);
  test::PutU32(end, 0);
  test::PutU32(end, 0xFFFFFFFF);
  test::PutU64(end, 0xFFFFFFFFFFFFFFFF);
  test::PutU16(end, 0);
  const std::string bytes = std::string(30, 'z') + loc + end;
  DirReader t(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  EXPECT_EQ(NativeErrorOf(t), 40);
}

TEST(DirReaderTest, LocatorSignatureInsideANameIsIgnoredWhenTheClassicRecordSuffices) {
  // The last stored name ends in a locator signature right in front of the
  // end record, as a fuzzer-made archive has it.
  std::string trap = "PK";
  trap += std::string("\x06\x07", 2) + std::string(16, '\0');
  const auto zip = TestZipBuilder().AddFile("a.txt", "alpha").AddFile("b" + trap, "").Build();
  DirReader r(zip);
  r.manager.ReadDirectory();
  EXPECT_FALSE(r.manager.HasZip64);
  EXPECT_FALSE(r.manager.Rebuilt);
  EXPECT_EQ(r.Count(), 2);
}

TEST(DirReaderTest, EmptyArchiveWithJunkBehindItIsStillEmpty) {
  const auto zip = TestZipBuilder().Comment("abcdef").CommentLengthOverride(2).Build();
  DirReader r(zip);
  r.manager.ReadDirectory();
  EXPECT_EQ(r.Count(), 0);
  EXPECT_EQ(r.manager.ZipComment, "ab");
  // With entries claimed but no local header anywhere, nothing can be listed.
  DirReader claims(TestZipBuilder().TotalEntriesOverride(3).Comment("xyz").CommentLengthOverride(0).Build());
  EXPECT_EQ(NativeErrorOf(claims), 35);
}

TEST(DirReaderTest, Zip64BlockTakesOnlyTheValuesMarkedInTheFixedFields) {
  std::string z;
  test::PutU64(z, 5000000000ull);
  TestEntry e;
  e.name = "x";
  e.data = "data";
  e.centralExtra = test::ExtraBlock(0x0001, z);
  BuiltZip zip = TestZipBuilder().Add(e).Build();
  // UnpackedSize32 := all ones; the packed size stays 4.
  const std::size_t fixed = static_cast<std::size_t>(zip.centralOffset);
  for (int i = 0; i < 4; ++i) zip.bytes[fixed + 24 + i] = 0xFF;
  DirReader r(zip);
  r.manager.ReadDirectory();
  ASSERT_EQ(r.Count(), 1);
  EXPECT_EQ(r.Entry(0).Zip64->Zip64Unpacked, 5000000000ull);
  EXPECT_EQ(r.Entry(0).UnpackedSize(), 5000000000ll);
  EXPECT_EQ(r.Entry(0).PackedSize(), 4);
}

TEST(DirReaderTest, NameDecoding) {
  struct Case {
    const char* label;
    std::string stored;
    std::uint16_t flags;
    std::string extra;
    bool oem;
    std::u16string expected;
  };
  const Case cases[] = {
      {"OemByte", "\x81.txt", 0, "", true, u"\u00fc.txt"},
      {"AnsiByte", "\x81.txt", 0, "", false, u"\u0081.txt"},
      {"AnsiEuro", "\x80", 0, "", false, u"\u20ac"},
      {"Utf8Flag", "\xc3\xa9t\xc3\xa9.txt", 0x0800, "", true, u"\u00e9t\u00e9.txt"},
      {"Utf8FlagButInvalid", "\x81.txt", 0x0800, "", true, u"\u00fc.txt"},
      {"NulInMiddle", std::string("ab\0cd", 5), 0, "", true, u"ab"},
      {"UnicodeBlockWins", "plain", 0, test::UnicodeNameBlock(u"\u65e5\u672c\u8a9e"), true, u"\u65e5\u672c\u8a9e"},
      {"UnicodeBlockBeatsUtf8", "x", 0x0800, test::UnicodeNameBlock(u"abc"), true, u"abc"},
      {"UnicodeBlockOtherSignature", "plain", 0, test::UnicodeNameBlock(u"abc", {}, 0x12345678), true, u"plain"},
      {"UnicodeBlockNegativeCount", "plain", 0, test::UnicodeNameBlock(u"abc", -4), true, u""},
      {"UnicodeBlockCountTooBig", "plain", 0, test::UnicodeNameBlock(u"abc", 100), true, u"abc"},
      {"LastUnicodeBlockWins", "plain", 0, test::UnicodeNameBlock(u"one") + test::UnicodeNameBlock(u"two"), true,
       u"two"},
  };
  for (const Case& c : cases) {
    TestEntry e;
    e.name = c.stored;
    e.flags = c.flags;
    e.centralExtra = c.extra;
    DirReader r(TestZipBuilder().Add(e).Build());
    r.archiver.Options.OEMFileNames = c.oem;
    r.manager.ReadDirectory();
    ASSERT_EQ(r.Count(), 1) << c.label;
    EXPECT_EQ(r.Entry(0).EntryName, c.expected) << c.label;
  }
}

TEST(DirReaderTest, ExtraBlocksAreKeptRawAndNeverReadPastTheirArea) {
  TestEntry e;
  e.name = "a";
  e.data = "x";
  // A block claiming more than is there, and, in the second entry, a
  // two-byte fragment too short for a block header.
  e.centralExtra = std::string("\x34\x12\x50\x00", 4) + "abc";
  TestEntry f = e;
  f.name = "b";
  f.centralExtra = test::ExtraBlock(0x7075, "up") + "\x01\x02";
  f.comment = "comment";
  DirReader r(TestZipBuilder().Add(e).Add(f).Build());
  r.manager.ReadDirectory();
  EXPECT_FALSE(r.manager.Rebuilt);
  ASSERT_EQ(r.Count(), 2);
  ASSERT_EQ(r.Entry(0).ExtraFields.size(), 1u);
  EXPECT_EQ(r.Entry(0).ExtraFields[0].Tag, 0x1234);
  EXPECT_EQ(r.Entry(0).ExtraFields[0].DataSize, 3);
  const auto data = r.Entry(0).ExtraFields[0].Data;
  EXPECT_EQ(std::string(data.begin(), data.end()), "abc");
  ASSERT_EQ(r.Entry(1).ExtraFields.size(), 1u);
  EXPECT_EQ(r.Entry(1).ExtraFields[0].Tag, 0x7075);
  EXPECT_EQ(r.Entry(1).ExtraFields[0].Data.size(), 2u);
  EXPECT_EQ(r.Entry(1).EntryComment, "comment");
  EXPECT_EQ(r.Entry(1).EntryName, u"b");
}

TEST(DirReaderTest, DuplicateAndEmptyNamesAreAllListed) {
  const BuiltZip zip = TestZipBuilder()
                           .AddFile("", "one")
                           .AddFile("Read.me", "two")
                           .AddFile("", "three")
                           .AddFile("READ.ME", "four")
                           .Build();
  DirReader r(zip);
  r.manager.ReadDirectory();
  EXPECT_FALSE(r.manager.Rebuilt);
  ASSERT_EQ(r.Count(), 4);
  EXPECT_EQ(r.Entry(2).EntryName, u"");
  EXPECT_EQ(r.manager.Entries.FindName(u"read.me"), 3) << "the later of two names that differ in case";
  EXPECT_EQ(r.manager.Entries.FindName(u""), 2);
}

TEST(DirReaderTest, ManyEntriesGrowTheNameIndex) {
  TestZipBuilder builder;
  for (int i = 0; i < 70000; ++i) builder.AddFile("f" + std::to_string(i), "");
  DirReader r(builder.Zip64Records().Build());
  r.manager.ReadDirectory();
  ASSERT_EQ(r.Count(), 70000);
  EXPECT_EQ(r.Entry(69999).EntryName, u"f69999");
  EXPECT_EQ(r.manager.Entries.FindName(u"F12345"), 12345);
  EXPECT_GE(r.manager.Entries.NameIndex.TableBuckets(), 70000u);
}

TEST(DirArrayTest, IndexChecksRaiseTheirOwnNativeErrors) {
  TZADirArray a;
  a.SetEntryCount(2);
  EXPECT_EQ(a.SlotCount(), 1000) << "the first growth doubles the step of 500";
  try {
    a.EntryAt(2);
    FAIL();
  } catch (const EZAException& e) {
    EXPECT_EQ(e.NativeError(), 3);
    EXPECT_EQ(e.ErrorCode(), 1);
  }
  try {
    (void)a.CopyEntry(-1);
    FAIL();
  } catch (const EZAException& e) {
    EXPECT_EQ(e.NativeError(), 2);
  }
  a.SetEntryCount(0);
  EXPECT_EQ(a.SlotCount(), 0);
}

TEST(DirArrayTest, NameIndexFollowsRenames) {
  TZADirArray a;
  a.SetEntryCount(2);
  a.SetEntryName(0, u"One");
  a.SetEntryName(1, u"Two");
  a.SetEntryName(0, u"Uno");
  EXPECT_EQ(a.FindName(u"one"), -1);
  EXPECT_EQ(a.FindName(u"UNO"), 0);
  EXPECT_EQ(a.NameIndex.At(0), u"Uno") << "the index holds the names as given";
  EXPECT_TRUE(a.EntryAt(0).EntryName.SharesRecord(a.NameIndex.RecordAt(0)));
  a.EntryAt(1).EntryName = u"changed behind the index's back";
  try {
    a.SetEntryName(1, u"x");
    FAIL();
  } catch (const EZAException& e) {
    EXPECT_EQ(e.NativeError(), 59);
  }
}

TEST(DirArrayTest, EntriesTakenBackIntoUseAreEmpty) {
  TZADirArray a;
  a.SetEntryCount(3);
  for (std::int32_t i = 0; i < 3; ++i) a.SetEntryName(i, u"name");
  a.EntryAt(2).Crc32Value = 7;
  a.SetEntryCount(1);
  a.NameIndex.ClearAll();
  a.SetEntryCount(3);
  EXPECT_TRUE(a.EntryAt(2).EntryName.empty());
  EXPECT_EQ(a.EntryAt(2).Crc32Value, 0u);
}

TEST(DirArrayTest, CopiedEntriesKeepTheirNames) {
  TZADirArray a;
  a.SetEntryCount(1);
  a.SetEntryName(0, u"Shared.txt");
  const TDirItem shared = a.CopyEntry(0);
  EXPECT_EQ(shared.EntryName, u"Shared.txt");

  TDirItem owned;
  owned.EntryName = std::u16string(u"\U0001F600 owned");
  owned.EntryComment = "note";
  const TDirItem copy = owned;
  owned.EntryName = u"changed";
  owned.EntryComment = "";
  EXPECT_EQ(copy.EntryName, u"\U0001F600 owned");
  EXPECT_EQ(copy.EntryName.size(), 8u);
  EXPECT_EQ(copy.EntryComment, "note");
  const TDirItem moved = std::move(owned);
  EXPECT_EQ(moved.EntryName, u"changed");
  EXPECT_TRUE(moved.EntryComment.empty());
  const std::u16string asString = moved.EntryName;
  EXPECT_EQ(asString, u"changed");
}

// A list changed by appends, replacements and removals, in that order.
struct IndexCase {
  const char* label;
  std::vector<std::u16string> appended;
  std::vector<std::pair<std::int32_t, std::u16string>> replaced;
  std::vector<std::int32_t> removed;
  std::vector<std::pair<std::u16string, std::int32_t>> lookUps;  // name and the position it finds
};

// Each case runs with the table built before the changes, which it then
// follows, and with the table built only for the first look-up after them.
class HashedStringListTest : public ::testing::TestWithParam<std::tuple<IndexCase, bool>> {};

TEST_P(HashedStringListTest, LooksUpTheLastOfEqualKeys) {
  const auto& [c, tableFirst] = GetParam();
  TZAHashedStringList list;
  if (tableFirst) {
    EXPECT_EQ(list.LookUp(u"nothing"), -1);
  }
  for (const auto& name : c.appended) list.AppendName(name);
  for (const auto& [i, name] : c.replaced) list.ReplaceAt(i, name);
  for (const std::int32_t i : c.removed) list.RemoveAt(i);
  for (const auto& [name, position] : c.lookUps)
    EXPECT_EQ(list.LookUp(name), position) << c.label << ": " << Utf16ToUtf8(name);
}

const IndexCase kIndexCases[] = {
    {"CaseIsFolded", {u"Read.Me"}, {}, {}, {{u"READ.ME", 0}, {u"read.me", 0}, {u"read.m", -1}}},
    {"LastOfEqualNamesWins", {u"a", u"A", u"a", u"b"}, {}, {}, {{u"a", 2}, {u"B", 3}}},
    {"EmptyNameIsAName", {u"", u"x", u""}, {}, {}, {{u"", 2}, {u"x", 1}}},
    {"ReplacedNameMoves", {u"x", u"y"}, {{0, u"z"}}, {}, {{u"x", -1}, {u"z", 0}, {u"y", 1}}},
    {"ReplacingOneOfEqualNamesKeepsTheOther", {u"a", u"a"}, {{1, u"b"}}, {}, {{u"a", 0}, {u"b", 1}}},
    {"ReplacingTheEarlierOfEqualNames", {u"a", u"a"}, {{0, u"b"}}, {}, {{u"a", 1}, {u"b", 0}}},
    {"ReplacedBackAndForth", {u"a", u"b"}, {{1, u"a"}, {1, u"b"}}, {}, {{u"a", 0}, {u"b", 1}}},
    // A long name is stored apart from the short ones around it.
    {"LongNameBetweenShortOnes",
     {u"a", std::u16string(20000, u'L'), u"b"},
     {{0, std::u16string(20000, u'M')}},
     {},
     {{std::u16string(20000, u'l'), 1}, {std::u16string(20000, u'm'), 0}, {u"b", 2}}},
    {"RemovalMovesLaterNamesUp", {u"a", u"b", u"c"}, {}, {0}, {{u"a", -1}, {u"b", 0}, {u"c", 1}}},
    // Characters outside the ANSI code page hash alike ("?"), so only the
    // comparison tells these apart.
    {"NamesBeyondTheBasicPlane",
     {u"\U0001F600.txt", u"\U0001F601.txt", u"\u00C4\U0001F600"},
     {},
     {},
     {{u"\U0001F601.TXT", 1}, {u"\U0001F600.txt", 0}, {u"\U0001F602.txt", -1}, {u"\u00E4\U0001F600", 2}}},
};

std::string IndexCaseName(const ::testing::TestParamInfo<std::tuple<IndexCase, bool>>& param) {
  return std::string(std::get<0>(param.param).label) + (std::get<1>(param.param) ? "TableFirst" : "TableAfter");
}

INSTANTIATE_TEST_SUITE_P(Cases, HashedStringListTest,
                         ::testing::Combine(::testing::ValuesIn(kIndexCases), ::testing::Bool()), IndexCaseName);

TEST(HashedStringListTest, ManyEqualNamesAndAnOutgrownTable) {
  TZAHashedStringList list;
  EXPECT_EQ(list.LookUp(u"same"), -1);
  const std::size_t firstBuckets = list.TableBuckets();
  ASSERT_GT(firstBuckets, 0u);
  const auto many = static_cast<std::int32_t>(TZAHashedStringList::kMaxLoad * firstBuckets + 1);
  std::int32_t lastSame = -1;
  for (std::int32_t i = 0; i < many; ++i) {
    if (i % 2 == 0) {
      lastSame = list.AppendName(u"Same");
    } else {
      list.AppendName(Utf8ToUtf16("n" + std::to_string(i)));
    }
  }
  EXPECT_EQ(list.TableBuckets(), 0u) << "a table that would overflow is dropped";
  EXPECT_EQ(list.LookUp(u"SAME"), lastSame);
  EXPECT_EQ(list.LookUp(u"n1"), 1);
  EXPECT_GE(list.TableBuckets(), static_cast<std::size_t>(many));
  list.ReplaceAt(0, u"first");
  EXPECT_EQ(list.LookUp(u"first"), 0);
  EXPECT_EQ(list.At(0), u"first");
  list.ClearAll();
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.LookUp(u"same"), -1);
}

}  // namespace
}  // namespace za
