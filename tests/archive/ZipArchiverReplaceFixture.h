#pragma once
// An extraction over a file that is already there: the old file, its time
// and attributes, and what the destination folder holds afterwards.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "TestFiles.h"
#include "TestZipBuilder.h"
#include "WideSysUtils.h"
#include "ZipArchiver.h"

namespace za::test {

class ReplaceTest : public ::testing::Test {
 protected:
  // The old file's time, far from any item's (2003-02-01 10:20:30).
  static constexpr std::uint16_t kOldDate = ((2003 - 1980) << 9) | (2 << 5) | 1;
  static constexpr std::uint16_t kOldTime = (10 << 11) | (20 << 5) | (30 / 2);
  static constexpr const char* kOldContent = "the library that works";

  ReplaceTest() {
    archiver.UserInteraction = &noOne;
    archiver.BaseDir = dest.Path();
    archiver.FileMasks().Add(u"*.*");
    archiver.Options.OverwriteMode = TZAOverwriteMode::omAlways;
    archiver.Options.ReplaceReadOnly = true;
    archiver.OnProcessFileFailure = [this](TZAComponent*, const std::u16string&, TZAProcessOperation, std::int32_t,
                                           std::int32_t code, const std::u16string&, TZAAction& action) {
      failureCodes.push_back(code);
      action = TZAAction::fxaIgnore;
    };
  }

  void Open(const TestZipBuilder& builder) {
    stream = std::make_unique<TZAMemoryStream>(builder.Build().bytes);
    archiver.OpenArchiveStream(*stream, false);
  }

  // Writes `name` with the old content, time and the given attributes.
  void PlaceOldFile(const std::u16string& name, std::uint32_t attributes) {
    const std::u16string path = dest.Join(name);
    const TWideFsNativeHandle handle = WideFsCreateFile(path, kGenericWrite, 0, kCreateAlways, kAttrNormal);
    ASSERT_NE(handle, kInvalidNativeHandle);
    const std::string content = kOldContent;
    EXPECT_EQ(WideFsHandleWrite(handle, content.data(), content.size()), static_cast<std::int64_t>(content.size()));
    EXPECT_TRUE(WideFsHandleSetDosTime(handle, kOldDate, kOldTime));
    WideFsHandleClose(handle);
    ASSERT_TRUE(WideFsSetAttributes(path, attributes));
    oldAttributes = WideFsGetAttributes(path);
  }

  // The old file byte for byte with its time and attributes, and nothing
  // else in the folder: no temporary file is left behind.
  void ExpectOldFileIntact(const std::u16string& name) {
    const std::u16string path = dest.Join(name);
    EXPECT_EQ(ReadFileText(dest.FsPath() / Utf16ToUtf8(name)), kOldContent);
    EXPECT_EQ(WideFsFileAge(path), static_cast<std::int32_t>((std::uint32_t{kOldDate} << 16) | kOldTime));
    EXPECT_EQ(WideFsGetAttributes(path), oldAttributes);
    EXPECT_EQ(dest.List(), std::vector<std::string>{Utf16ToUtf8(name)});
  }

  TempFolder dest;
  std::unique_ptr<TZAMemoryStream> stream;
  TZANoInteraction noOne;
  TZipArchiver archiver;
  std::vector<std::int32_t> failureCodes;
  std::uint32_t oldAttributes = 0;
};

}  // namespace za::test
