// Extraction over files that are already there: an old file is replaced
// only by a complete, checked item. A failing, cancelled, skipped or aborted
// item leaves the old file as it was and no temporary file behind.

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "ZAConst.h"
#include "ZipArchiverReplaceFixture.h"

namespace za {
namespace {

using test::TestEntry;
using test::TestZipBuilder;
using ReplaceTest = test::ReplaceTest;

// Numbered lines make the content compressible yet different throughout, so misplaced pieces would
// show. The last line is cut to reach the exact size, and size 0 gives an empty string.
std::string Text(std::size_t size) {
  std::string out;
  for (std::size_t i = 0; out.size() < size; ++i) out += "line " + std::to_string(i) + " of the new library\n";
  out.resize(size);
  return out;
}

// The name is that of the old file, so extraction has to replace it. Method 8 is deflate and 0 is
// stored.
TestEntry NewLibrary(std::size_t size = 4000, std::uint16_t method = 8) {
  TestEntry e;
  e.name = "app.dll";
  e.data = Text(size);
  e.method = method;
  return e;
}

struct FailingItemCase {
  const char* label;
  // A function rather than an entry, so the large contents are built when a case runs and not
  // while the static table is set up.
  std::function<TestEntry()> item;
  // Handlers the case needs (a cancel, an abort answer); may be empty.
  std::function<void(TZipArchiver&)> prepare;
  // What the fixture's handler is expected to record. It is empty when an item ends without a
  // failure report, or when the case installs its own handler.
  std::vector<std::int32_t> failureCodes;
};

const FailingItemCase kFailingItems[] = {
    {"WrongCrcStored",
     [] {
       TestEntry e = NewLibrary(4000, 0);
       e.crcOverride = 1;
       return e;
     },
     {},
     {4}},
    // Written in many pieces before the check at the end fails.
    {"WrongCrcDeflated",
     [] {
       TestEntry e = NewLibrary(3 * 1048576);
       e.crcOverride = 1;
       return e;
     },
     {},
     {4}},
    {"TruncatedData",
     [] {
       TestEntry e = NewLibrary(200000, 0);
       // The data ends after 70000 of the 200000 bytes, so part of the item can be written before
       // the shortage is noticed.
       e.packed = e.data.substr(0, 70000);
       return e;
     },
     {},
     {4}},
    {"MoreDataThanDeclared",
     [] {
       TestEntry e = NewLibrary(200000);
       // The item unpacks to 200000 bytes but declares 1000.
       e.unpackedSizeOverride = 1000;
       return e;
     },
     {},
     {4}},
    // Stored: one step per MiB, and the cancel comes after the first.
    {"CancelledMidItem",
     [] { return NewLibrary(3 * 1048576, 0); },
     [](TZipArchiver& a) {
       // The count is captured by value and changes inside the mutable handler. It starts at 0 for
       // each test, because prepare runs anew each time.
       int steps = 0;
       a.OnFileProgress = [steps](TZAComponent*, const std::u16string&, double, TZAProcessOperation,
                                  TZAProgressPhase phase, bool& cancel) mutable {
         if (phase == TZAProgressPhase::ppProcess && ++steps == 2) cancel = true;
       };
     },
     {}},
    {"PasswordSkipped",
     [] {
       // No password is given to the archiver, so the item is skipped without a failure code.
       TestEntry e = NewLibrary();
       e.password = "secret";
       return e;
     },
     {},
     {}},
    {"AbortAnswered",
     [] {
       TestEntry e = NewLibrary();
       e.crcOverride = 1;
       return e;
     },
     [](TZipArchiver& a) {
       // Replaces the fixture's recording handler, so the code list stays empty although the
       // checksum is wrong.
       a.OnProcessFileFailure = [](TZAComponent*, const std::u16string&, TZAProcessOperation, std::int32_t,
                                   std::int32_t, const std::u16string&,
                                   TZAAction& action) { action = TZAAction::fxaAbort; };
     },
     {}},
};

class FailingItemTest : public ReplaceTest, public ::testing::WithParamInterface<std::tuple<FailingItemCase, bool>> {};

TEST_P(FailingItemTest, LeavesTheOldFileAsItWas) {
  const auto& [c, readOnly] = GetParam();
  // The old file must be in place before extraction. The read-only variant checks that its
  // attribute also survives a replacement that did not happen.
  PlaceOldFile(u"app.dll", readOnly ? kAttrReadOnly : 0);
  Open(TestZipBuilder().Add(c.item()));
  // Runs after the fixture has set its handlers and so can override them. Calling an empty
  // std::function would throw, hence the check.
  if (c.prepare) c.prepare(archiver);
  archiver.ExtractMatchingFiles();
  EXPECT_EQ(failureCodes, c.failureCodes);
  ExpectOldFileIntact(u"app.dll");
}

// Seven cases with both values of the flag make 14 tests; the suffix keeps the two names of a case
// apart.
INSTANTIATE_TEST_SUITE_P(Cases, FailingItemTest,
                         ::testing::Combine(::testing::ValuesIn(kFailingItems), ::testing::Bool()),
                         [](const auto& testInfo) {
                           return std::string(std::get<0>(testInfo.param).label) +
                                  (std::get<1>(testInfo.param) ? "OverReadOnly" : "");
                         });

// The exception must reach the caller, and cleanup has to happen on its way out.
TEST_F(ReplaceTest, AHandlerThatRaisesLeavesTheOldFileAsItWas) {
  PlaceOldFile(u"app.dll", 0);
  Open(TestZipBuilder().Add(NewLibrary(3 * 1048576)));
  archiver.OnFileProgress = [](TZAComponent*, const std::u16string&, double, TZAProcessOperation,
                               TZAProgressPhase phase, bool&) {
    if (phase == TZAProgressPhase::ppProcess) throw std::runtime_error("the handler failed");
  };
  EXPECT_THROW(archiver.ExtractMatchingFiles(), std::runtime_error);
  ExpectOldFileIntact(u"app.dll");
}

TEST_F(ReplaceTest, AGoodItemReplacesTheOldFileWithItsTimeAndAttributes) {
  // The second round overwrites the result of the first, so it also relies on that file not being
  // read-only.
  for (const std::uint32_t old : {0u, kAttrReadOnly}) {
    SCOPED_TRACE(old);
    PlaceOldFile(u"app.dll", old);
    TestEntry item = NewLibrary(300000);
    item.externalAttr = kAttrArchive;
    Open(TestZipBuilder().Add(item));
    archiver.ExtractMatchingFiles();
    EXPECT_TRUE(failureCodes.empty());
    EXPECT_EQ(test::ReadFileText(dest.FsPath() / "app.dll"), item.data);
    EXPECT_EQ(WideFsFileAge(dest.Join(u"app.dll")),
              static_cast<std::int32_t>((std::uint32_t{item.date} << 16) | item.time));
    // The attributes come from the new item, which has no read-only flag, so the old file's flag
    // must be gone.
    EXPECT_EQ(WideFsGetAttributes(dest.Join(u"app.dll")) & kAttrReadOnly, 0u);
    EXPECT_EQ(dest.List(), std::vector<std::string>{"app.dll"});
    // The next round's Open destroys the current stream, so the archive must be closed first.
    archiver.CloseArchiveStream();
  }
}

TEST_F(ReplaceTest, ItemsKeptAsBrokenStillReplace) {
  PlaceOldFile(u"app.dll", 0);
  TestEntry item = NewLibrary();
  item.crcOverride = 1;
  Open(TestZipBuilder().Add(item));
  archiver.ExtractCorruptedFiles = true;
  archiver.ExtractMatchingFiles();
  EXPECT_EQ(failureCodes, std::vector<std::int32_t>{4}) << "kept, and still reported";
  // Only the recorded checksum is wrong, so the unpacked content still equals the item's data.
  EXPECT_EQ(test::ReadFileText(dest.FsPath() / "app.dll"), item.data);
  EXPECT_EQ(dest.List(), std::vector<std::string>{"app.dll"});
}

TEST_F(ReplaceTest, AFailingNewFileLeavesNothing) {
  TestEntry item = NewLibrary();
  item.crcOverride = 1;
  // The second item shows that the run continues after the failure and that the listing is not
  // empty for some other reason.
  Open(TestZipBuilder().Add(item).AddFile("other.txt", "other"));
  archiver.ExtractMatchingFiles();
  EXPECT_EQ(failureCodes, std::vector<std::int32_t>{4});
  EXPECT_EQ(dest.List(), std::vector<std::string>{"other.txt"});
}

}  // namespace
}  // namespace za
