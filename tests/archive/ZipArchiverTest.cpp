// The archiver component over archives built in memory: settings, opening,
// searching and selecting items, and the errors of misuse.

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <vector>

#include "TestZipBuilder.h"
#include "ZAExcept.h"
#include "ZAStream.h"
#include "ZipArchiver.h"

namespace za {
namespace {

using test::TestEntry;
using test::TestZipBuilder;

// The archiver holds on to the stream it opens (OpenStream returns the caller's own object), so
// the stream must outlive its use. Most tests declare the stream before the archiver, so it is
// destroyed after it.
TZAMemoryStream StreamOf(const test::BuiltZip& zip) { return TZAMemoryStream(zip.bytes); }

// Gives -1 when the action throws nothing, so a comparison with an expected code also fails if the
// error never comes. An exception of another type passes through and fails the test.
int NativeErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const EZAException& e) {
    return e.NativeError();
  }
  return -1;
}

TEST(ZipArchiverTest, DefaultsAfterConstruction) {
  TZipArchiver a;
  EXPECT_FALSE(a.ExtractCorruptedFiles);
  EXPECT_EQ(a.CompressionLevel(), TZACompressionLevel::clFastest);
  EXPECT_EQ(a.CompressionMode(), 1);
  EXPECT_EQ(a.MethodCode(), 8);
  EXPECT_FALSE(a.CurrentVersion().empty());
  EXPECT_EQ(a.SpanningMode(), TZASpanningMode::smNone);
  // Here and in the method code and signature checks, the archiver differs from its base class,
  // whose own defaults are checked at the end of this test.
  EXPECT_EQ(a.Zip64Mode, TZip64Mode::zmDisabled);
  EXPECT_TRUE(a.UnicodeFilenames);
  EXPECT_TRUE(a.StandardSignatures());
  EXPECT_TRUE(a.RebuildDamagedDirectory());
  EXPECT_FALSE(a.IsOpen());
  EXPECT_EQ(a.DirManager(), nullptr);
  EXPECT_EQ(a.FileMasks().Count(), 0);
  EXPECT_EQ(a.ExclusionMasks().Count(), 0);

  const TZAOptions& o = a.Options;
  EXPECT_EQ(o.StorePath, TZAStorePathMode::spRelativePath);
  EXPECT_TRUE(o.Recurse);
  EXPECT_EQ(o.ShareMode, TZAFileShareMode::smShareDenyNone);
  EXPECT_EQ(o.OverwriteMode, TZAOverwriteMode::omAlways);
  EXPECT_TRUE(o.CreateDirs);
  EXPECT_TRUE(o.ReplaceReadOnly);
  EXPECT_TRUE(o.SetAttributes);
  EXPECT_EQ(o.SearchAttr, 0x28BFu);
  EXPECT_TRUE(o.FlushBuffers);
  EXPECT_TRUE(o.OEMFileNames);

  EXPECT_TRUE(a.SpanningOptions.AdvancedNaming);
  EXPECT_EQ(a.SpanningOptions.VolumeSize, TZAVolumeSize::vsAutoDetect);
  // A custom size this small is raised to 65536, neither kept nor refused.
  a.SpanningOptions.SetCustomVolumeSize(100);
  EXPECT_EQ(a.SpanningOptions.CustomVolumeSize(), 65536);

  TZABaseArchiver base;
  EXPECT_EQ(base.MethodCode(), 0xFFFF);
  EXPECT_EQ(base.Zip64Mode, TZip64Mode::zmAuto);
  EXPECT_FALSE(base.StandardSignatures());
}

TEST(ZipArchiverTest, CompressionLevelAndModeMoveTogether) {
  TZipArchiver a;
  // The modes are the edges of each level's range: 1 and 3 give clFastest, 4 and 6 clNormal, 7 and
  // 9 clMax. Only mode 0 changes the method code to 0; the others keep 8.
  const std::pair<std::uint8_t, TZACompressionLevel> modes[] = {
      {0, TZACompressionLevel::clNone},   {1, TZACompressionLevel::clFastest}, {3, TZACompressionLevel::clFastest},
      {4, TZACompressionLevel::clNormal}, {6, TZACompressionLevel::clNormal},  {7, TZACompressionLevel::clMax},
      {9, TZACompressionLevel::clMax}};
  for (const auto& [mode, level] : modes) {
    a.SetCompressionMode(mode);
    EXPECT_EQ(a.CompressionLevel(), level) << int(mode);
    EXPECT_EQ(a.MethodCode(), mode == 0 ? 0 : 8);
  }
  // Several modes share a level, so setting a level has to pick one: the top of its range, 6 for
  // clNormal and 9 for clMax.
  a.SetCompressionLevel(TZACompressionLevel::clNormal);
  EXPECT_EQ(a.CompressionMode(), 6);
  a.SetCompressionLevel(TZACompressionLevel::clMax);
  EXPECT_EQ(a.CompressionMode(), 9);
  // 10 is the first value past the highest mode, and it is refused with error 5.
  EXPECT_EQ(NativeErrorOf([&] { a.SetCompressionMode(10); }), 5);
}

TEST(ZipArchiverTest, OpenAndWalkTwoFiles) {
  auto zip = TestZipBuilder().AddFile("one.txt", "first file").AddFile("docs/two.txt", "second", 8).Build();
  TZAMemoryStream stream = StreamOf(zip);
  TZipArchiver a;
  int opened = 0;
  a.AfterOpen = [&](TZAComponent* sender) {
    EXPECT_EQ(sender, &a);
    ++opened;
  };
  a.OpenArchiveStream(stream, false);
  EXPECT_TRUE(a.IsOpen());
  EXPECT_EQ(opened, 1);

  TZAArchiveItem item;
  EXPECT_FALSE(a.FindFirstItem(item)) << "no masks, no items";
  // Masks are read by the search, not by the open, so one added now works without reopening the
  // archive.
  a.FileMasks().Add(u"*.*");
  ASSERT_TRUE(a.FindFirstItem(item));
  EXPECT_EQ(item.ItemName, u"one.txt");
  EXPECT_EQ(item.ItemFolder, u"");
  EXPECT_EQ(item.UnpackedSize, 10);
  EXPECT_EQ(item.PackRatio, 0.0);
  ASSERT_TRUE(a.FindNextItem(item));
  EXPECT_EQ(item.ItemName, u"two.txt");
  // The archive stores docs/two.txt with a forward slash; the record gives the folder with a
  // backslash and keeps the trailing separator. An item at the root has an empty folder.
  EXPECT_EQ(item.ItemFolder, u"docs\\");
  EXPECT_EQ(item.Crc32Value, test::Crc32Of("second"));
  // The record carries the search's position, counted from zero, so the same record goes from
  // FindFirstItem to each FindNextItem.
  EXPECT_EQ(item.SearchState.CurrentIndex, 1);
  EXPECT_FALSE(a.FindNextItem(item));
  EXPECT_EQ(item.ItemName, u"two.txt") << "a failed search leaves the record as it was";
  a.CloseArchiveStream();
  EXPECT_FALSE(a.IsOpen());
  EXPECT_EQ(stream.Bytes(), zip.bytes) << "the caller's stream is left untouched";
}

TEST(ZipArchiverTest, SearchFillsTheRecord) {
  TestEntry hidden;
  hidden.name = "secret.txt";
  hidden.data = "s";
  hidden.externalAttr = 0x22;
  // Bit 0 of a zip entry's flags marks it as encrypted; IsEncrypted below reflects it.
  hidden.flags = 0x0001;
  hidden.comment = "item comment";
  TestEntry grows;
  grows.name = "random.bin";
  grows.data = "\x01\x02";
  grows.method = 8;  // deflate makes two bytes bigger
  auto zip = TestZipBuilder().AddFolder("docs/").AddFile("empty.txt", "").Add(hidden).Add(grows).Build();
  TZAMemoryStream stream = StreamOf(zip);
  TZipArchiver a;
  a.FileMasks().Add(u"*.*");
  a.OpenArchiveStream(stream, false);

  std::vector<TZAArchiveItem> items;
  TZAArchiveItem item;
  for (bool found = a.FindFirstItem(item); found; found = a.FindNextItem(item)) items.push_back(item);
  // The checks by index rely on items coming back in the order they were added: folder, empty,
  // hidden, grows.
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0].ItemName, u"docs") << "a folder yields its last name";
  EXPECT_EQ(items[0].ItemFolder, u"");
  EXPECT_EQ(items[1].PackRatio, 100.0) << "zero-length item";
  EXPECT_TRUE(items[2].IsEncrypted);
  EXPECT_EQ(items[2].Attributes, 0x22u);
  EXPECT_EQ(items[2].ItemComment, "item comment");
  // The entry sets no date or time of its own, so these are the values the builder gives by
  // default.
  EXPECT_EQ(items[2].ModDate, 0x5A8F);
  EXPECT_EQ(items[2].ModTime, 0x6000);
  EXPECT_EQ(items[3].PackRatio, 0.0) << "packed larger than unpacked";

  // The new filter applies from the next FindFirstItem, with the archive still open. The hidden
  // item's 0x22 includes the hidden bit 0x02, which 0x01 lacks, so it drops out.
  a.Options.SearchAttr = 0x01;
  std::vector<std::u16string> names;
  for (bool found = a.FindFirstItem(item); found; found = a.FindNextItem(item)) names.push_back(item.ItemName);
  EXPECT_EQ(names, (std::vector<std::u16string>{u"empty.txt", u"random.bin"})) << "hidden and folder filtered";
}

TEST(ZipArchiverTest, NonRecursiveSearchStaysInItsFolder) {
  auto zip = TestZipBuilder()
                 .AddFile("root.txt", "r")
                 .AddFile("docs/a.txt", "a")
                 .AddFile("docs/sub/b.txt", "b")
                 .AddFolder("docs/sub/")
                 .AddFile("DOCS/c.txt", "c")
                 .Build();
  TZAMemoryStream stream = StreamOf(zip);
  TZipArchiver a;
  a.FileMasks().Add(u"*.*");
  a.Options.Recurse = false;
  a.OpenArchiveStream(stream, false);
  auto walk = [&](const std::u16string& searchPath) {
    std::vector<std::u16string> found;
    TZAArchiveItem item;
    // The folder to search is an input in the record, set before FindFirstItem and written in the
    // record's own form, with backslashes and a trailing one.
    item.SearchState.SearchPath = searchPath;
    for (bool ok = a.FindFirstItem(item); ok; ok = a.FindNextItem(item))
      found.push_back(item.ItemFolder + item.ItemName);
    return found;
  };
  // The folder entry docs/sub/ counts as an item of docs, but b.txt inside it does not. Folders
  // match without regard to case, and each item keeps its own spelling.
  EXPECT_EQ(walk(u"docs\\"), (std::vector<std::u16string>{u"docs\\a.txt", u"docs\\sub", u"DOCS\\c.txt"}));
  EXPECT_EQ(walk(u""), (std::vector<std::u16string>{u"root.txt"}));
}

TEST(ZipArchiverTest, SelectMatchingItemsMarksWhatTheSearchFinds) {
  auto zip = TestZipBuilder().AddFile("a.txt", "a").AddFile("b.tmp", "b").AddFile("c.txt", "c").Build();
  TZAMemoryStream stream = StreamOf(zip);
  TZipArchiver a;
  a.OpenArchiveStream(stream, false);
  a.FileMasks().Add(u"*.*");  // masks may come after the open
  // An exclusion wins over a file mask that also matches, and case is ignored: *.TMP keeps b.tmp
  // out although *.* covers it.
  a.ExclusionMasks().Add(u"*.TMP");
  a.SelectMatchingItems();
  const TZADirArray& entries = a.DirManager()->Entries;
  EXPECT_TRUE(entries.EntryAt(0).Selected);
  EXPECT_FALSE(entries.EntryAt(1).Selected);
  EXPECT_TRUE(entries.EntryAt(2).Selected);
}

TEST(ZipArchiverTest, OperationsNeedAnOpenArchive) {
  TZipArchiver a;
  a.Name = u"Unpacker1";
  TZAArchiveItem item;
  try {
    a.FindFirstItem(item);
    FAIL();
  } catch (const EZAException& e) {
    EXPECT_EQ(e.NativeError(), 13);
    // The message starts with the component's Name and pads the native error to five digits.
    EXPECT_EQ(e.Message(), "Unpacker1: Archive is not open - Native error: 00013");
  }
  EXPECT_EQ(NativeErrorOf([&] { a.FindNextItem(item); }), 13);
  EXPECT_EQ(NativeErrorOf([&] { a.SelectMatchingItems(); }), 13);
  // Closing is allowed when nothing was ever opened, and again after that.
  a.CloseArchiveStream();
  a.CloseArchiveStream();
}

TEST(ZipArchiverTest, FailedOpenKeepsTheManagerUntilClose) {
  // Ten bytes are too few for even the 22-byte end record of an empty zip, so no directory can be
  // found.
  TZAMemoryStream stream(std::vector<std::uint8_t>(10, 'x'));
  TZipArchiver a;
  int opened = 0;
  a.AfterOpen = [&](TZAComponent*) { ++opened; };
  EXPECT_EQ(NativeErrorOf([&] { a.OpenArchiveStream(stream, false); }), 35);
  EXPECT_FALSE(a.IsOpen());
  EXPECT_EQ(opened, 0);
  // A non-null DirManager does not mean an open archive; only IsOpen tells. Manager and stream
  // stay attached until CloseArchiveStream.
  EXPECT_NE(a.DirManager(), nullptr);
  EXPECT_EQ(a.OpenStream(), &stream);
  a.CloseArchiveStream();
  EXPECT_EQ(a.DirManager(), nullptr);
  EXPECT_EQ(stream.Size(), 10) << "a failed open writes nothing";
}

TEST(ZipArchiverTest, SpanningModeRules) {
  auto zip = TestZipBuilder().AddFile("a", "a").Build();
  TZAMemoryStream first = StreamOf(zip);
  TZipArchiver a;
  a.SetSpanningMode(TZASpanningMode::smSpanning);
  EXPECT_EQ(NativeErrorOf([&] { a.OpenArchiveStream(first, false); }), 51);
  EXPECT_FALSE(a.IsOpen());
  // After a failed open the mode may be changed, and the next open works without a close between.
  // Once an archive is open, changing the mode throws.
  a.SetSpanningMode(TZASpanningMode::smNone);
  a.OpenArchiveStream(first, false);
  EXPECT_THROW(a.SetSpanningMode(TZASpanningMode::smSplitting), std::runtime_error);
}

TEST(ZipArchiverTest, CreateAndEmptyStreamsGetAnEmptyDirectory) {
  // The end of central directory record alone: its four signature bytes, then 18 zero bytes for
  // counts, sizes, offset and comment length.
  const std::vector<std::uint8_t> emptyDirectory = {0x50, 0x4B, 0x05, 0x06, 0, 0, 0, 0, 0, 0, 0,
                                                    0,    0,    0,    0,    0, 0, 0, 0, 0, 0, 0};
  TZAMemoryStream created(std::vector<std::uint8_t>{1, 2, 3});
  TZipArchiver a;
  // With true the archive is created: the three bytes already in the stream are replaced, not kept
  // in front of the directory.
  a.OpenArchiveStream(created, true);
  EXPECT_TRUE(a.IsOpen());
  EXPECT_EQ(created.Bytes(), emptyDirectory);

  // Opening a second archive closes the first; an emptied stream gets its
  // empty directory back on close.
  created.SetSize(0);
  auto zip = TestZipBuilder().AddFile("a", "a").Build();
  TZAMemoryStream second = StreamOf(zip);
  // The first stream must still exist here, because closing its archive writes to it.
  a.OpenArchiveStream(second, false);
  EXPECT_EQ(created.Bytes(), emptyDirectory);
  EXPECT_EQ(a.OpenStream(), &second);
  a.CloseArchiveStream();  // second goes out of scope before the archiver
}

}  // namespace
}  // namespace za
