// Lists every archive of the shared corpus (archives other ZIP projects wrote
// for their own tests) and compares names, sizes and CRCs with what the
// reference reader recorded in expected.json.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "TestFiles.h"
#include "WideClasses.h"
#include "WideStrUtils.h"
#include "ZAExcept.h"
#include "ZipArchiver.h"

namespace za {
namespace {

using nlohmann::json;

bool InCp1252(char16_t c) {
  static const std::u16string_view kHigh =
      u"\u20ac\u0081\u201a\u0192\u201e\u2026\u2020\u2021\u02c6\u2030\u0160\u2039\u0152\u008d\u017d\u008f"
      u"\u0090\u2018\u2019\u201c\u201d\u2022\u2013\u2014\u02dc\u2122\u0161\u203a\u0153\u009d\u017e\u0178";
  return c < 0x80 || (c >= 0xA0 && c <= 0xFF) || kHigh.find(c) != std::u16string_view::npos;
}

std::string HexToBytes(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// The name as this engine decodes it: UTF-8 when flag bit 11 says so (and the
// bytes are UTF-8), otherwise OEM text seen through the ANSI code page. A
// character that code page lacks comes out as the platform's replacement, so
// any character is accepted in its place (u'\uFFFF' in the result).
std::u16string ExpectedName(const json& entry) {
  std::string raw = HexToBytes(entry["name_raw_hex"].get<std::string>());
  raw = raw.substr(0, raw.find('\0'));
  const auto flags = entry["flag_bits"].get<unsigned>();
  const std::u16string utf8 = Utf8ToUtf16(raw);
  std::u16string name;
  if ((flags & 0x800) != 0 && Utf16ToUtf8(utf8) == raw) {
    name = utf8;
  } else {
    const std::u16string oem = Utf8ToUtf16(entry["names"]["cp437"].get<std::string>());
    for (char16_t c : oem.substr(0, raw.size())) name.push_back(InCp1252(c) ? c : u'\uFFFF');
  }
  for (auto& c : name)
    if (c == u'/') c = u'\\';
  if (!name.empty() && name.back() == u'\\') name.pop_back();
  return name;
}

bool SameName(const std::u16string& actual, const std::u16string& expected) {
  if (actual.size() != expected.size()) return false;
  for (std::size_t i = 0; i < actual.size(); ++i)
    if (expected[i] != u'\uFFFF' && expected[i] != actual[i]) return false;
  return true;
}

class CorpusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string path = test::CorpusDir() + "/expected.json";
    std::ifstream in(path);
    if (!in) GTEST_SKIP() << "no corpus at " << path;
    m_expected = json::parse(in)["archives"];
  }

  json m_expected;
};

TEST_F(CorpusTest, ListingAgreesWithTheReferenceReader) {
  int compared = 0;
  for (const auto& [relative, archive] : m_expected.items()) {
    SCOPED_TRACE(relative);
    TWideFileStream file(Utf8ToUtf16(test::CorpusDir() + "/" + relative), fmOpenRead | fmShareDenyWrite);
    TZipArchiver archiver;
    archiver.FileMasks().Add(u"*.*");
    const bool referenceOpens = archive["python"]["opens"].get<bool>();
    try {
      archiver.OpenArchiveStream(file, false);
    } catch (const EZAException& e) {
      EXPECT_FALSE(referenceOpens) << e.what();
      continue;
    }
    std::vector<TZAArchiveItem> items;
    TZAArchiveItem item;
    for (bool found = archiver.FindFirstItem(item); found; found = archiver.FindNextItem(item)) items.push_back(item);
    if (!referenceOpens) continue;  // whatever was salvaged; not crashing is the test

    const json& entries = archive["entries"];
    ASSERT_EQ(items.size(), entries.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
      const json& e = entries[i];
      const std::u16string path = items[i].ItemFolder + items[i].ItemName;
      EXPECT_TRUE(SameName(path, ExpectedName(e)))
          << "entry " << i << ": " << Utf16ToUtf8(path) << " vs " << e["name"].get<std::string>();
      EXPECT_EQ(static_cast<std::uint64_t>(items[i].UnpackedSize), e["size"].get<std::uint64_t>()) << "entry " << i;
      EXPECT_EQ(static_cast<std::uint64_t>(items[i].PackedSize), e["compress_size"].get<std::uint64_t>())
          << "entry " << i;
      EXPECT_EQ(items[i].Crc32Value, std::stoul(e["crc32"].get<std::string>(), nullptr, 16)) << "entry " << i;
      EXPECT_EQ(items[i].IsEncrypted, e["encrypted"].get<bool>()) << "entry " << i;
    }
    ++compared;
  }
  EXPECT_GT(compared, 50);
}

}  // namespace
}  // namespace za
