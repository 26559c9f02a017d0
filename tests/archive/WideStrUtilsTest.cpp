// Path parts and replacing text in wide strings.

#include <gtest/gtest.h>

#include <string>

#include "WideStrUtils.h"

namespace za {
namespace {

// Checks path splitting, text replacement and UTF-8/UTF-16 conversion against fixed expected
// texts. Each PathCase row pairs a path with its folder, name and extension, and one parameterized
// test compares all three. The views in a row point at string literals, so copying rows about
// leaves nothing dangling.
struct PathCase {
  const char* label;
  std::u16string_view path, folder, name, extension;
};

class PathPartsTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(PathPartsTest, SplitsAtTheLastDelimiter) {
  const PathCase& c = GetParam();
  EXPECT_EQ(WideFsFolderPart(c.path), c.folder);
  EXPECT_EQ(WideFsNamePart(c.path), c.name);
  EXPECT_EQ(WideFsExtensionPart(c.path), c.extension);
}

// The folder keeps its delimiter, so in every row folder plus name gives back the path. In
// docs.old\readme the dot precedes the backslash, hence no extension.
INSTANTIATE_TEST_SUITE_P(Cases, PathPartsTest,
                         ::testing::Values(PathCase{"BareName", u"readme.txt", u"", u"readme.txt", u".txt"},
                                           PathCase{"DriveAndName", u"C:readme", u"C:", u"readme", u""},
                                           PathCase{"DottedFolder", u"docs.old\\readme", u"docs.old\\", u"readme", u""},
                                           PathCase{"TwoDots", u"a\\b.tar.gz", u"a\\", u"b.tar.gz", u".gz"},
                                           PathCase{"TrailingBackslash", u"C:\\dir\\", u"C:\\dir\\", u"", u""},
                                           PathCase{"Empty", u"", u"", u"", u""}),
                         [](const auto& testInfo) { return std::string(testInfo.param.label); });

TEST(WideFsReplaceTest, FirstOrAllOccurrences) {
  EXPECT_EQ(WideFsReplace(u"a/b/c/d", u"/", u"\\", kReplaceAll), u"a\\b\\c\\d");
  EXPECT_EQ(WideFsReplace(u"a/b/c/d", u"/", u"\\", 0), u"a\\b/c/d");
  EXPECT_EQ(WideFsReplace(u"aXbxc", u"x", u"--", kReplaceAll | kIgnoreCase), u"a--b--c");
  EXPECT_EQ(WideFsReplace(u"aXbxc", u"x", u"--", kReplaceAll), u"aXb--c");
  // Matches do not overlap: aaaa is consumed as two pairs, one b for each.
  EXPECT_EQ(WideFsReplace(u"aaaa", u"aa", u"b", kReplaceAll), u"bb");
  EXPECT_EQ(WideFsReplace(u"abc", u"", u"z", kReplaceAll), u"abc");
  EXPECT_EQ(WideFsReplace(u"", u"a", u"z", kReplaceAll), u"");
}

TEST(Utf8Test, RoundTripsAndReplacesMalformedInput) {
  const std::u16string text = u"caf\u00e9 \u65e5\u672c \U0001F600";
  EXPECT_EQ(Utf8ToUtf16(Utf16ToUtf8(text)), text);
  EXPECT_EQ(Utf16ToUtf8(text), "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80");
  EXPECT_EQ(Utf8ToUtf16("a\xC3"), u"a\uFFFD") << "truncated sequence";
  // Both bytes of the overlong slash collapse into one U+FFFD, and decoding resumes at z.
  EXPECT_EQ(Utf8ToUtf16("\xC0\xAFz"), u"\uFFFDz") << "overlong form";
  EXPECT_EQ(Utf8ToUtf16("\xED\xA0\x80"), u"\uFFFD") << "encoded surrogate";
  EXPECT_EQ(Utf8ToUtf16("\xFF"), u"\uFFFD");
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t{0xD800})), "\xEF\xBF\xBD") << "lone surrogate";
}

}  // namespace
}  // namespace za
