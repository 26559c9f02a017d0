// Replacement on Windows: a file that another program holds open cannot be
// replaced. That is error 9 with the system's reason a sharing violation,
// and the old file stays as it was.

#include "ZAConst.h"
#include "ZipArchiverReplaceFixture.h"

namespace za {
namespace {

using test::TestEntry;
using test::TestZipBuilder;
using ReplaceTest = test::ReplaceTest;

TEST_F(ReplaceTest, AFileInUseIsErrorNineAndStays) {
  PlaceOldFile(u"app.dll", 0);
  TestEntry item;
  item.name = "app.dll";
  item.data = "the new library";
  Open(TestZipBuilder().Add(item).AddFile("later.txt", "later"));
  // Open as a running program's image is: no sharing of writes or deletes.
  const TWideFsNativeHandle inUse =
      WideFsCreateFile(dest.Join(u"app.dll"), kGenericRead, kFileShareRead, kOpenExisting, kAttrNormal);
  ASSERT_NE(inUse, kInvalidNativeHandle);
  archiver.ExtractMatchingFiles();
  WideFsHandleClose(inUse);
  EXPECT_EQ(failureCodes, std::vector<std::int32_t>{9});
  // Whether the system refuses the move as a sharing violation or as
  // access denied (Wine does), the reason given is the file in use.
  EXPECT_EQ(archiver.LastFailureSystemError(), kErrorSharingViolation);
  EXPECT_EQ(test::ReadFileText(dest.FsPath() / "app.dll"), kOldContent);
  EXPECT_EQ(dest.List(), (std::vector<std::string>{"app.dll", "later.txt"}));
}

}  // namespace
}  // namespace za
