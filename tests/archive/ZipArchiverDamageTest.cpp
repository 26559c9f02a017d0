// Damaged archives: bytes appended behind the end record, directories that
// are gone or garbled, items cut short. Every case says what each item comes
// to (its bytes, a folder, or its failure) and whether the archiver reports
// the directory as rebuilt, so that damage never passes for a clean archive.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "TestZipBuilder.h"
#include "WideStrUtils.h"
#include "ZAConst.h"
#include "ZAExcept.h"
#include "ZAStream.h"
#include "ZipArchiver.h"

namespace za {
namespace {

using test::BuiltZip;
using test::TestEntry;
using test::TestZipBuilder;

// Text that deflates, of a given size.
std::string Words(const std::string& seed, std::size_t size) {
  // Each line carries the length reached so far, so lines repeat enough to deflate but are not all
  // identical: the seed "bravo" gives "bravo 0", "bravo 8", "bravo 16" and so on.
  std::string out;
  while (out.size() < size) out += seed + " " + std::to_string(out.size()) + "\n";
  // The loop stops at or past the wanted size, so the last line is cut to make the length exact.
  out.resize(size);
  return out;
}

// Method 8 deflates and 0 stores. Stored streamed items are the harder case for a rebuild, since
// stored data does not mark its own end as a deflate stream does.
TestEntry Streamed(std::string name, std::string data, std::uint16_t method = 8) {
  TestEntry e;
  e.name = std::move(name);
  e.data = std::move(data);
  e.method = method;
  e.dataDescriptor = true;
  return e;
}

// Streamed items as a writer into a pipe leaves them: Zip64 local headers
// and 8-byte descriptor sizes, or descriptors without their signature.
TestEntry StreamedZip64(std::string name, std::string data, std::uint16_t method = 8) {
  TestEntry e = Streamed(std::move(name), std::move(data), method);
  e.zip64Local = true;
  e.descriptorZip64 = true;
  return e;
}

TestEntry StreamedUnsigned(std::string name, std::string data, std::uint16_t method = 8) {
  TestEntry e = Streamed(std::move(name), std::move(data), method);
  e.descriptorSignature = false;
  return e;
}

// Cuts at the first central header, which takes the end record away too. The zip is passed by
// value, so the caller's copy keeps its bytes, and the offsets in the result still describe the
// uncut archive.
BuiltZip WithoutDirectory(BuiltZip zip) {
  zip.bytes.resize(static_cast<std::size_t>(zip.centralOffset));
  return zip;
}

// The size must lie within the archive, because resize would pad a larger one with zero bytes
// instead of cutting.
BuiltZip CutAt(BuiltZip zip, std::int64_t size) {
  zip.bytes.resize(static_cast<std::size_t>(size));
  return zip;
}

BuiltZip Appended(BuiltZip zip, const std::string& tail) {
  zip.bytes.insert(zip.bytes.end(), tail.begin(), tail.end());
  return zip;
}

// What one directory entry comes to: "= " and its bytes, "folder", or
// "fails N" with the native error its extraction raised.
std::string Outcome(TZipArchiver& archiver, std::int32_t index) {
  const TDirItem& entry = archiver.DirManager()->Entries.EntryAt(index);
  // Folders are answered from the directory attribute bit before any extraction, so a folder can't
  // be mistaken for an empty file.
  if ((entry.ExternalAttr & 0x10) != 0) return "folder";
  TZAMemoryStream output;
  try {
    // If extraction throws after writing part of the data, that part is dropped with the local
    // stream and the outcome is the error alone.
    archiver.ExtractItemToStream(index, output);
  } catch (const EZAException& e) {
    return "fails " + std::to_string(e.NativeError());
  }
  // The "= " in front keeps an empty file, which gives just "= ", apart from a folder or a
  // failure, whatever the bytes spell.
  return "= " + std::string(output.Bytes().begin(), output.Bytes().end());
}

struct ItemOutcome {
  std::string name;
  std::string outcome;
};

// One damaged archive and what must come of it. The items are in the order the archiver lists
// them, and make builds the archive when the test body runs.
struct DamageCase {
  const char* label;
  std::function<BuiltZip()> make;
  bool rebuilt;
  std::vector<ItemOutcome> items;
  // Items too damaged to be listed at all. It comes last with a default, so cases that drop
  // nothing can leave it out.
  std::int32_t dropped = 0;
};

// GoogleTest finds this by argument-dependent lookup and prints the label for a failing case
// instead of a dump of the struct.
void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.label; }

class DamagedArchiveTest : public ::testing::TestWithParam<DamageCase> {
 protected:
  DamagedArchiveTest() { archiver.UserInteraction = &noOne; }

  // The archive stream outlives the archiver, which closes it when it goes.
  std::unique_ptr<TZAMemoryStream> stream;
  // Declared before the archiver, which holds a pointer to it, so that it is destroyed after the
  // archiver.
  TZANoInteraction noOne;
  TZipArchiver archiver;
};

TEST_P(DamagedArchiveTest, EachItemYieldsItsBytesOrFailsAndDamageIsReported) {
  const DamageCase& c = GetParam();
  stream = std::make_unique<TZAMemoryStream>(c.make().bytes);
  archiver.OpenArchiveStream(*stream, false);
  EXPECT_EQ(archiver.DirectoryRebuilt(), c.rebuilt);
  EXPECT_EQ(archiver.DroppedItems(), c.dropped);
  const TZADirArray& entries = archiver.DirManager()->Entries;
  // This has to stop the test on a mismatch, since the loop uses the same index for c.items and
  // would read past its end.
  ASSERT_EQ(entries.EntryCount(), static_cast<std::int32_t>(c.items.size()));
  for (std::int32_t i = 0; i < entries.EntryCount(); ++i) {
    const ItemOutcome& expected = c.items[static_cast<std::size_t>(i)];
    // Names are compared by position and not looked up, because some cases list the same name
    // twice with different outcomes.
    EXPECT_EQ(Utf16ToUtf8(entries.EntryAt(i).EntryName), expected.name) << i;
    EXPECT_EQ(Outcome(archiver, i), expected.outcome) << expected.name;
  }
}

// The cases below read these two strings, so they stay above the suite's instantiation to be
// initialised first. The lengths matter too: cuts such as 100 bytes into an item must fall inside
// kBravo's 700.
const std::string kAlpha = Words("alpha", 3000);
const std::string kBravo = Words("bravo", 700);

std::vector<DamageCase> DamageCases() {
  // Expected for an item whose end is missing or unconfirmed; fails8 is for one whose end is found
  // but whose content does not match. Both are built from the constants, so they follow a change
  // of the numbers.
  const std::string fails64 = "fails " + std::to_string(native::kItemUnreadable);
  const std::string fails8 = "fails " + std::to_string(native::kItemCorrupt);
  // One deflated and one stored item, both with signed descriptors of 16 bytes (signature, CRC and
  // two 4-byte sizes). A cut 6 bytes before the directory therefore leaves 10 bytes of b.bin's
  // descriptor.
  auto streamed = [] {
    return TestZipBuilder().Add(Streamed("a.txt", kAlpha)).Add(Streamed("b.bin", kBravo, 0)).Build();
  };
  // Two items named a.txt, the later one cut short. The older must keep its bytes, and the later
  // must be listed as a failure, neither replacing the older nor vanishing.
  auto duplicate = [](bool streamedCopy) {
    TestEntry later = streamedCopy ? Streamed("a.txt", kBravo, 0) : TestEntry{};
    if (!streamedCopy) {
      later.name = "a.txt";
      later.data = kBravo;
    }
    const BuiltZip zip = TestZipBuilder().AddFile("a.txt", "older copy").Add(later).Build();
    // Skips the 30 fixed bytes of the second local header and the 5 of its name, then keeps 100 of
    // the 700 data bytes. The other cuts below count the same way.
    return CutAt(zip, zip.localOffsets[1] + 30 + 5 + 100);
  };
  // A whole archive, its own directory included, as the data of an outer item. Stored with method
  // 0, its local headers and descriptors appear verbatim in the outer stream, where a scan comes
  // across them.
  auto inner = [] {
    const std::vector<std::uint8_t> bytes =
        TestZipBuilder().Add(Streamed("in/x.txt", "inner x", 0)).Add(Streamed("in/y.txt", kAlpha)).Build().bytes;
    return std::string(bytes.begin(), bytes.end());
  };
  return {
      // Read through the directory: bytes behind the end record are no damage.
      {"OneByteBehindAStreamedArchive",
       [] {
         // The empty item has an unsigned descriptor, yet reads as an empty file here because the
         // directory states its size.
         return Appended(
             TestZipBuilder().Add(StreamedUnsigned("a.txt", kAlpha)).Add(StreamedUnsigned("e.txt", "", 0)).Build(),
             "!");
       },
       false,
       {{"a.txt", "= " + kAlpha}, {"e.txt", "= "}}},
      {"OneByteBehindAZip64StreamedArchive",
       [] {
         return Appended(
             TestZipBuilder().Add(StreamedZip64("a.txt", kAlpha)).Add(StreamedZip64("b.bin", kBravo, 0)).Build(), "!");
       },
       false,
       {{"a.txt", "= " + kAlpha}, {"b.bin", "= " + kBravo}}},
      {"PaddingBehindAnArchiveWithEmptyFiles",
       [] {
         // "empty" has no descriptor and still yields "= ", as the directory vouches for it. In
         // the rebuilt cases further down, such an item fails.
         return Appended(
             TestZipBuilder().AddFile("empty", "").AddFolder("dir/").AddFile("dir/a.txt", kAlpha, 8).Build(),
             std::string(4096, '\0'));
       },
       false,
       {{"empty", "= "}, {"dir/", "folder"}, {"dir/a.txt", "= " + kAlpha}}},

      // Rebuilt: items delimited by their descriptors or local sizes.
      {"StreamedWithoutDirectory",
       [=] { return WithoutDirectory(streamed()); },
       true,
       {{"a.txt", "= " + kAlpha}, {"b.bin", "= " + kBravo}}},
      {"UnsignedDescriptorsWithoutDirectory",
       [] {
         // Without a signature, a descriptor is just CRC and sizes. For the empty e.txt in the
         // middle that is 12 zero bytes, which must still be recognised so that b.bin behind it is
         // found.
         return WithoutDirectory(TestZipBuilder()
                                     .Add(StreamedUnsigned("a.txt", kAlpha))
                                     .Add(StreamedUnsigned("e.txt", "", 0))
                                     .Add(StreamedUnsigned("b.bin", kBravo, 0))
                                     .Build());
       },
       true,
       {{"a.txt", "= " + kAlpha}, {"e.txt", "= "}, {"b.bin", "= " + kBravo}}},
      {"Zip64DescriptorsWithoutDirectory",
       [] {
         return WithoutDirectory(
             TestZipBuilder().Add(StreamedZip64("a.txt", kAlpha)).Add(StreamedZip64("b.bin", kBravo, 0)).Build());
       },
       true,
       {{"a.txt", "= " + kAlpha}, {"b.bin", "= " + kBravo}}},
      {"UnsignedZip64DescriptorsWithoutDirectory",
       [] {
         // The least marked form: 20 bytes of CRC and two 8-byte sizes. The ordinary item behind
         // it shows that the scan resumes at the right place.
         TestEntry a = StreamedZip64("a.txt", kAlpha);
         a.descriptorSignature = false;
         return WithoutDirectory(TestZipBuilder().Add(a).AddFile("c.txt", "plain").Build());
       },
       true,
       {{"a.txt", "= " + kAlpha}, {"c.txt", "= plain"}}},
      // A zero-length item needs its descriptor: nothing else confirms it.
      {"EmptyItemsAreFilesWithADescriptor",
       [] {
         return WithoutDirectory(TestZipBuilder()
                                     .AddFile("empty", "")
                                     .Add(Streamed("streamed-empty", "", 0))
                                     .AddFolder("dir/")
                                     .AddFile("dir/a.txt", "a")
                                     .Build());
       },
       true,
       {{"empty", fails64}, {"streamed-empty", "= "}, {"dir/", "folder"}, {"dir/a.txt", "= a"}}},
      {"CentralHeaderSignatureGarbled",
       [] {
         BuiltZip zip = TestZipBuilder().AddFile("a.txt", kAlpha, 8).AddFile("e.txt", "").Build();
         // Turns the "K" of the first central signature (0x4B) into "O" (0x4F). The end record
         // stays intact, so it is the unreadable entry that forces the rebuild.
         zip.bytes[static_cast<std::size_t>(zip.centralOffset) + 1] ^= 0x04;
         return zip;
       },
       true,
       {{"a.txt", "= " + kAlpha}, {"e.txt", fails64}}},
      {"StreamedArchiveStoredInAStreamedItem",
       [=] {
         // The outer item must run to its own descriptor, not to one of those inside it. The inner
         // items are listed as well, in stream order, between inner.zip and after.txt.
         return WithoutDirectory(
             TestZipBuilder().Add(Streamed("inner.zip", inner(), 0)).Add(Streamed("after.txt", "after")).Build());
       },
       true,
       {{"inner.zip", "= " + inner()},
        {"in/x.txt", "= inner x"},
        {"in/y.txt", "= " + kAlpha},
        {"after.txt", "= after"}}},
      {"StreamedArchiveStoredLastWithoutDescriptorSignature",
       [=] { return WithoutDirectory(TestZipBuilder().Add(StreamedUnsigned("inner.zip", inner(), 0)).Build()); },
       true,
       {{"inner.zip", "= " + inner()}, {"in/x.txt", "= inner x"}, {"in/y.txt", "= " + kAlpha}}},

      // Rebuilt, and an item whose end is not found fails: never an empty file.
      {"StreamedCutInsideTheData",
       [=] { return CutAt(streamed(), streamed().localOffsets[1] + 30 + 5 + 100); },
       true,
       {{"a.txt", "= " + kAlpha}, {"b.bin", fails64}}},
      {"StreamedCutInsideTheDescriptor",
       [=] { return CutAt(streamed(), streamed().centralOffset - 6); },
       true,
       {{"a.txt", "= " + kAlpha}, {"b.bin", fails64}}},
      {"StreamedEmptyItemCutBeforeItsDescriptor",
       [] {
         const BuiltZip zip = TestZipBuilder().AddFile("a.txt", "a").Add(Streamed("e.txt", "", 0)).Build();
         // Cuts right behind the name, where the empty data would end anyway. Just the descriptor
         // is missing, and that alone must make it a failure and not an empty file.
         return CutAt(zip, zip.localOffsets[1] + 30 + 5);
       },
       true,
       {{"a.txt", "= a"}, {"e.txt", fails64}}},
      {"StoredItemCutInsideTheData",
       [] {
         const BuiltZip zip = TestZipBuilder().AddFile("a.txt", "a").AddFile("b.bin", kBravo).Build();
         return CutAt(zip, zip.localOffsets[1] + 30 + 5 + 10);
       },
       true,
       {{"a.txt", "= a"}, {"b.bin", fails64}}},
      {"LaterCopyOfANameCutShort",
       [=] { return duplicate(false); },
       true,
       {{"a.txt", "= older copy"}, {"a.txt", fails64}}},
      {"LaterStreamedCopyOfANameCutShort",
       [=] { return duplicate(true); },
       true,
       {{"a.txt", "= older copy"}, {"a.txt", fails64}}},
      {"DescriptorWithAnotherCrc",
       [] {
         TestEntry e = Streamed("a.txt", kAlpha);
         // The descriptor still tells where the data ends, but its CRC is not that of the data,
         // hence the corrupt outcome and not the unreadable one.
         e.crcOverride = 0x12345678;
         return WithoutDirectory(TestZipBuilder().Add(e).Build());
       },
       true,
       {{"a.txt", fails8}}},
      {"LocalHeaderCutOff",
       [] {
         const BuiltZip zip = TestZipBuilder().AddFile("a.txt", "a").AddFile("b.txt", "b").Build();
         // Leaves 12 of the 30 fixed header bytes. With no name to list, the item is counted as
         // dropped instead of appearing as a failed entry.
         return CutAt(zip, zip.localOffsets[1] + 12);
       },
       true,
       {{"a.txt", "= a"}},
       1},
      {"NameCutOff",
       [] {
         const BuiltZip zip = TestZipBuilder().AddFile("a.txt", "a").AddFile("long-name.txt", "b").Build();
         // Leaves "long" of the 13-byte name. The item is dropped, not listed under a shortened
         // name.
         return CutAt(zip, zip.localOffsets[1] + 30 + 4);
       },
       true,
       {{"a.txt", "= a"}},
       1},
  };
}

// The labels become test names, so they must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Cases, DamagedArchiveTest, ::testing::ValuesIn(DamageCases()),
                         [](const auto& testInfo) { return std::string(testInfo.param.label); });

// Bytes appended behind an archive: the end record is found within the
// reach of the longest comment, wherever it ends, and its directory is read
// in place. What lies too far behind it leaves the local headers.
TEST(TrailingBytesTest, TheArchiveIsReadThroughItsOwnDirectory) {
  struct Layout {
    const char* label;
    TestZipBuilder builder;
  };
  TestEntry zip64;
  zip64.name = "big.bin";
  zip64.data = kBravo;
  zip64.zip64 = true;
  const Layout layouts[] = {
      {"Plain", TestZipBuilder().AddFile("a.txt", kAlpha, 8).AddFile("e.txt", "")},
      {"Commented", TestZipBuilder().AddFile("a.txt", kAlpha, 8).Comment("a comment")},
      {"Zip64Records", TestZipBuilder().AddFile("a.txt", kAlpha, 8).Add(zip64).Zip64Records()},
      {"Prefixed", TestZipBuilder().Prefix("#!/bin/sh\nexit 0\n").AddFile("a.txt", kAlpha, 8)},
  };
  // A tail that holds an end record signature of its own, with fields that
  // place no directory.
  std::string lookAlike = std::string("PK\x05\x06", 4) + std::string(12, '\x7F') + std::string(6, '\0');
  // In the look-alike record the 0x7F bytes run through the directory size, giving 0x7F7F7F7F,
  // about 2 GB and far more than the stream holds. The 65000 bytes stay below 65535, the longest
  // comment an end record can declare.
  const std::pair<const char*, std::string> tails[] = {
      {"OneByte", "!"},
      {"Zeros", std::string(4096, '\0')},
      {"LookAlikeEndRecord", "junk" + lookAlike + "junk"},
      {"NearlyTheCommentReach", std::string(65000, 'x')},
  };
  for (const Layout& layout : layouts) {
    for (const auto& [tailLabel, tail] : tails) {
      SCOPED_TRACE(std::string(layout.label) + " + " + tailLabel);
      const BuiltZip clean = layout.builder.Build();
      // Declared before the archiver so that it is destroyed after it.
      TZAMemoryStream stream(Appended(clean, tail).bytes);
      TZipArchiver archiver;
      archiver.OpenArchiveStream(stream, false);
      const TZADirManager& dir = *archiver.DirManager();
      EXPECT_FALSE(archiver.DirectoryRebuilt());
      // Both offsets count from the start of the stream, so for the prefixed layout they include
      // the prefix.
      EXPECT_EQ(dir.DirectoryOffset, clean.centralOffset);
      ASSERT_EQ(dir.Entries.EntryCount(), static_cast<std::int32_t>(clean.localOffsets.size()));
      for (std::int32_t i = 0; i < dir.Entries.EntryCount(); ++i)
        EXPECT_EQ(dir.Entries.EntryAt(i).HeaderOffset(), clean.localOffsets[static_cast<std::size_t>(i)]);
      // Entry 0 is a.txt with kAlpha in all the layouts; a new layout has to keep that.
      EXPECT_EQ(Outcome(archiver, 0), "= " + kAlpha);
      if (std::string(layout.label) == "Commented") {
        // The comment ends at its recorded length and takes in nothing of the tail.
        EXPECT_EQ(dir.ZipComment, "a comment");
      }
      archiver.CloseArchiveStream();
    }
  }

  // 70000 bytes exceed the longest comment plus the 22-byte end record, 65557 together, so the end
  // record is out of reach. The item still unpacks, as its local header is enough to rebuild the
  // entry.
  const BuiltZip far = Appended(TestZipBuilder().AddFile("a.txt", kAlpha, 8).Build(), std::string(70000, 'x'));
  TZAMemoryStream stream(far.bytes);
  TZipArchiver archiver;
  archiver.OpenArchiveStream(stream, false);
  EXPECT_TRUE(archiver.DirectoryRebuilt());
  ASSERT_EQ(archiver.DirManager()->Entries.EntryCount(), 1);
  EXPECT_EQ(Outcome(archiver, 0), "= " + kAlpha);
}

}  // namespace
}  // namespace za
