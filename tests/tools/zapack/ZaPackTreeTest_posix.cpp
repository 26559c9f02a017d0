// zapack's refusals of what the POSIX file system can hold and Windows
// cannot: symbolic links, names Windows rejects, names differing only in
// letter case. Such folders cannot be made under Windows, so these run on
// the native build.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>

#include "ZaPackTestSupport.h"

namespace za::pack {
namespace {

namespace fs = std::filesystem;
using testing::CollectError;
using testing::WriteText;

TEST(ZaPackTree, RefusesSymbolicLinks) {
  za::test::TempFolder temp;
  WriteText(temp.FsPath() / "sub" / "target.txt", "t");
  fs::create_symlink("target.txt", temp.FsPath() / "sub" / "link.txt");
  EXPECT_EQ(CollectError(temp.FsPath()), "targets[2].folder: \"payload/t/sub/link.txt\" is a symbolic link");
  fs::remove(temp.FsPath() / "sub" / "link.txt");
  fs::create_directory_symlink(temp.FsPath() / "sub", temp.FsPath() / "linked");
  EXPECT_EQ(CollectError(temp.FsPath()), "targets[2].folder: \"payload/t/linked\" is a symbolic link");
}

TEST(ZaPackTree, RefusesNamesWindowsCannotHold) {
  const std::pair<const char*, const char*> cases[] = {
      {"a:b.txt", "has a character that Windows does not allow in file names"},
      {"back\\slash.txt", "has a character that Windows does not allow in file names"},
      {"dot.", "ends with a full stop or a blank, which Windows drops"},
      {"aux.txt", "is a device name on Windows"},
  };
  for (const auto& [name, reason] : cases) {
    za::test::TempFolder temp;
    WriteText(temp.FsPath() / "sub" / name, "x");
    EXPECT_EQ(CollectError(temp.FsPath()), std::string("targets[2].folder: \"payload/t/sub/") + name + "\" " + reason);
  }
  za::test::TempFolder temp;
  WriteText(temp.FsPath() / "Readme.TXT", "1");
  WriteText(temp.FsPath() / "readme.txt", "2");
  EXPECT_EQ(CollectError(temp.FsPath()),
            "targets[2].folder: \"payload/t/Readme.TXT\" and \"payload/t/readme.txt\" differ only in letter case");
}

}  // namespace
}  // namespace za::pack
