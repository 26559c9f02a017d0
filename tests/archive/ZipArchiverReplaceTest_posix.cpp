// Replacement on POSIX file systems: symbolic links at output paths, names
// that look like patterns, and a real file that cannot grow (a file-size
// limit, which the system enforces like a full disk: the write fails).

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "FileSizeLimit_posix.h"
#include "ZAConst.h"
#include "ZipArchiverReplaceFixture.h"

namespace za {
namespace {

using test::TestEntry;
using test::TestZipBuilder;
using ReplaceTest = test::ReplaceTest;
namespace fs = std::filesystem;

std::string Bytes(std::size_t size) {
  std::string out(size, '\0');
  std::uint32_t x = 12345;
  for (char& c : out) c = static_cast<char>((x = x * 1103515245 + 12345) >> 24);
  return out;
}

TEST_F(ReplaceTest, AWriteTheSystemRefusesTakesTheDiskFullPath) {
  PlaceOldFile(u"app.dll", 0);
  TestEntry item;
  item.name = "app.dll";
  item.data = Bytes(3 * 1048576);
  item.method = 8;
  Open(TestZipBuilder().Add(item).AddFile("later.txt", "later"));
  int diskFullQuestions = 0;
  int retries = 2;
  archiver.OnDiskFull = [&](TZAComponent*, std::int32_t volume, const std::u16string&, bool& cancel) {
    EXPECT_EQ(volume, 0);
    ++diskFullQuestions;
    cancel = retries-- == 0;  // retried twice, then given up
  };
  {
    const test::FileSizeLimit limit(1048576);
    ASSERT_TRUE(limit.Applied());
    archiver.ExtractMatchingFiles();
  }
  EXPECT_EQ(diskFullQuestions, 3);
  EXPECT_TRUE(archiver.OperationCancelled());
  EXPECT_TRUE(failureCodes.empty());
  ExpectOldFileIntact(u"app.dll");

  // With room again, a retry answer finishes the item.
  retries = 1;
  diskFullQuestions = 0;
  archiver.ExtractMatchingFiles();
  EXPECT_EQ(diskFullQuestions, 0);
  EXPECT_EQ(test::ReadFileText(dest.FsPath() / "app.dll"), item.data);
  EXPECT_EQ(dest.List(), (std::vector<std::string>{"app.dll", "later.txt"}));
}

TEST_F(ReplaceTest, ASymbolicLinkIsReplacedNeverFollowed) {
  // The links' targets lie outside the destination.
  const test::TempFolder outside;
  const fs::path target = outside.FsPath() / "target.txt";
  test::WriteFileText(target, "outside");
  ::chmod(target.c_str(), 0444);
  fs::create_symlink(target, dest.FsPath() / "linked.txt");
  fs::create_symlink(outside.FsPath() / "missing.txt", dest.FsPath() / "dangling.txt");
  fs::create_symlink(target, dest.FsPath() / "failing.txt");
  TestEntry failing;
  failing.name = "failing.txt";
  failing.data = "broken";
  failing.crcOverride = 1;
  TestEntry readOnly;
  readOnly.name = "linked.txt";
  readOnly.data = "inside";
  readOnly.externalAttr = kAttrArchive | kAttrReadOnly;
  Open(TestZipBuilder().Add(readOnly).AddFile("dangling.txt", "inside too").Add(failing));
  archiver.ExtractMatchingFiles();

  EXPECT_EQ(failureCodes, std::vector<std::int32_t>{4});
  EXPECT_EQ(test::ReadFileText(target), "outside");
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms(0444));
  EXPECT_FALSE(fs::exists(outside.FsPath() / "missing.txt"));
  EXPECT_EQ(outside.List(), std::vector<std::string>{"target.txt"});
  for (const char* name : {"linked.txt", "dangling.txt"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dest.FsPath() / name)));
  }
  EXPECT_EQ(test::ReadFileText(dest.FsPath() / "linked.txt"), "inside");
  EXPECT_EQ(test::ReadFileText(dest.FsPath() / "dangling.txt"), "inside too");
  // The failing item left the link as it was.
  EXPECT_TRUE(fs::is_symlink(dest.FsPath() / "failing.txt"));
  EXPECT_EQ(dest.List(), (std::vector<std::string>{"dangling.txt", "failing.txt", "linked.txt"}));
}

TEST_F(ReplaceTest, NamesWithPatternCharactersAreNames) {
  // Files that the names would match as patterns: none of them is the file.
  for (const char* name : {"axb.txt", "a-c.txt", "abc.txt"}) test::WriteFileText(dest.FsPath() / name, "old");
  archiver.Options.OverwriteMode = TZAOverwriteMode::omNever;
  Open(TestZipBuilder().AddFile("a?b.txt", "1").AddFile("a*c.txt", "2").AddFile("[a]bc.txt", "3"));
  archiver.ExtractMatchingFiles();
  EXPECT_TRUE(failureCodes.empty());
  EXPECT_EQ(test::ReadFileText(dest.FsPath() / "a?b.txt"), "1");
  EXPECT_EQ(test::ReadFileText(dest.FsPath() / "a*c.txt"), "2");
  EXPECT_EQ(test::ReadFileText(dest.FsPath() / "[a]bc.txt"), "3");
  EXPECT_EQ(test::ReadFileText(dest.FsPath() / "axb.txt"), "old");
}

}  // namespace
}  // namespace za
