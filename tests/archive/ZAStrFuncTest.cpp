// Wildcard masks as the shell matches them, and item selection by masks and
// exclusions.

#include <gtest/gtest.h>

#include <string>

#include "WideClasses.h"
#include "ZAStrFunc.h"

namespace za {
namespace {

// Checks mask matching at three levels: WildcardMatch on raw text, MaskMatches with its shell-like
// special cases, and ItemMatches, which decides whether an archive entry is selected. A MaskCase
// row states one name, one mask and the expected answer, run by a single parameterized test. The
// ItemMatches tests build an entry from a bare name and set UseComponentMasks to choose between
// the two string lists and the single SearchPath.
struct MaskCase {
  const char* label;
  std::u16string_view name, mask;
  bool match;
};

class MaskMatchesTest : public ::testing::TestWithParam<MaskCase> {};

TEST_P(MaskMatchesTest, MatchesLikeTheShell) {
  const MaskCase& c = GetParam();
  EXPECT_EQ(MaskMatches(c.name, c.mask), c.match) << c.label;
}

// Masks cover the whole path, and a star also crosses backslashes. In *.*.txt only the first *.*
// acts as a plain star, leaving *.txt, which a.txt satisfies; taken literally the mask would need
// two dots. A question mark takes exactly one character, so a*? needs at least two.
INSTANTIATE_TEST_SUITE_P(
    Cases, MaskMatchesTest,
    ::testing::Values(
        MaskCase{"StarDotStarFile", u"readme.txt", u"*.*", true}, MaskCase{"StarDotStarNoDot", u"readme", u"*.*", true},
        MaskCase{"StarDotStarFolder", u"docs\\", u"*.*", true}, MaskCase{"StarFolder", u"docs\\", u"*", true},
        MaskCase{"StarTxt", u"readme.txt", u"*.txt", true},
        MaskCase{"StarTxtInFolder", u"docs\\readme.txt", u"*.txt", true},
        MaskCase{"StarTxtUpper", u"README.TXT", u"*.txt", true},
        MaskCase{"StarTxtNotBak", u"readme.txt.bak", u"*.txt", false},
        MaskCase{"FolderMask", u"docs\\readme.txt", u"docs\\*.txt", true},
        MaskCase{"FolderMaskCrossesBackslash", u"docs\\sub\\readme.txt", u"docs\\*.txt", true},
        MaskCase{"SlashMaskNotConverted", u"docs\\readme.txt", u"docs/*.txt", false},
        MaskCase{"PlainNameCoversWholePath", u"docs\\readme.txt", u"readme.txt", false},
        MaskCase{"StarDotNoExtension", u"readme", u"*.", true},
        MaskCase{"StarDotDottedFolder", u"docs.old\\readme", u"*.", true},
        MaskCase{"StarDotTrailingDot", u"readme.", u"*.", true},
        MaskCase{"StarDotWithExtension", u"readme.txt", u"*.", false},
        MaskCase{"QuestionOne", u"a.txt", u"?.txt", true}, MaskCase{"QuestionTwo", u"ab.txt", u"?.txt", false},
        MaskCase{"QuestionNone", u".txt", u"?.txt", false}, MaskCase{"TrailingStarEmpty", u"abc", u"abc*", true},
        MaskCase{"DoubleStarNeedsText", u"abc", u"abc**", false}, MaskCase{"StarEmptyInMiddle", u"ab", u"a*b", true},
        MaskCase{"StarThenQuestion", u"a", u"a*?", false}, MaskCase{"EmptyMask", u"readme.txt", u"", false},
        MaskCase{"OnlyFirstStarDotStarReplaced", u"a.txt", u"*.*.txt", true},
        MaskCase{"ExclusionUpper", u"REPORT.TMP", u"*.tmp", true},
        MaskCase{"NonAsciiCaseFold", u"\u00c9T\u00c9.TXT", u"\u00e9t\u00e9.txt", true}),
    [](const auto& testInfo) { return std::string(testInfo.param.label); });

TEST(WildcardMatchTest, ManyStarsOnALongNameStayFast) {
  // Backtracking without memory would take exponential time here.
  const std::u16string name(4000, u'a');
  // The name holds no b, so every way of sharing the letters among the stars fails; a naive
  // matcher would try them all before answering.
  EXPECT_FALSE(WildcardMatch(name, u"*a*a*a*a*a*a*a*a*a*a*b", true));
  EXPECT_TRUE(WildcardMatch(name + u"b", u"*a*a*a*a*a*a*a*a*a*a*b", true));
}

TEST(WildcardMatchTest, CaseSensitivityFollowsTheFlag) {
  EXPECT_TRUE(WildcardMatch(u"ABC", u"abc", true));
  EXPECT_FALSE(WildcardMatch(u"ABC", u"abc", false));
  EXPECT_TRUE(SameChar(u'x', u'X', true));
  EXPECT_FALSE(SameChar(u'x', u'X', false));
}

TEST(WildcardMatchTest, TextsEndAtTheirFirstZero) {
  // The explicit length of 5 keeps the embedded zero in the string; building it from the bare
  // literal would stop there and test nothing.
  EXPECT_TRUE(WildcardMatch(std::u16string(u"ab\0cd", 5), u"ab", true));
  EXPECT_TRUE(WildcardMatch(u"ab", std::u16string(u"a?\0zz", 5), true));
}

TDirItem Entry(std::u16string name) {
  TDirItem e;
  e.EntryName = std::move(name);
  return e;
}

TEST(ItemMatchesTest, FileMasksThenExclusions) {
  TWideStringList files, exclusions;
  TInternalSearchRec rec;
  rec.UseComponentMasks = true;
  EXPECT_FALSE(ItemMatches(Entry(u"a.txt"), rec, files, exclusions)) << "no file masks select nothing";

  files.Add(u"");
  EXPECT_FALSE(ItemMatches(Entry(u"a.txt"), rec, files, exclusions)) << "an empty line matches nothing";

  // The empty line added before stays in the list, so one matching mask among several is enough.
  files.Add(u"*.*");
  exclusions.Add(u"*.tmp");
  EXPECT_TRUE(ItemMatches(Entry(u"report.txt"), rec, files, exclusions));
  EXPECT_FALSE(ItemMatches(Entry(u"report.tmp"), rec, files, exclusions));
  EXPECT_FALSE(ItemMatches(Entry(u"REPORT.TMP"), rec, files, exclusions));
  EXPECT_TRUE(ItemMatches(Entry(u"docs/"), rec, files, exclusions)) << "folders pass *.*";

  TWideStringList folderMask;
  folderMask.Add(u"docs\\*");
  EXPECT_TRUE(ItemMatches(Entry(u"docs/sub/a.txt"), rec, folderMask, exclusions)) << "stored / reads as \\";
}

TEST(ItemMatchesTest, SearchPathModeAlsoTriesTheNamePart) {
  TWideStringList none;
  TInternalSearchRec rec;
  rec.UseComponentMasks = false;
  rec.SearchPath = u"*.txt";
  EXPECT_TRUE(ItemMatches(Entry(u"docs/readme.txt"), rec, none, none));
  // This mask fails against the whole path docs\readme.txt, so the match here comes from the name
  // part. The *.txt above would pass on the path alone.
  rec.SearchPath = u"readme.txt";
  EXPECT_TRUE(ItemMatches(Entry(u"docs/readme.txt"), rec, none, none));
  rec.SearchPath = u"docs";
  // The mask docs selects the folder entry itself but not the file beneath it, whose name part is
  // readme.txt.
  EXPECT_TRUE(ItemMatches(Entry(u"docs/"), rec, none, none));
  EXPECT_FALSE(ItemMatches(Entry(u"docs/readme.txt"), rec, none, none));
}

}  // namespace
}  // namespace za
