// The command-line splitter both tools share: the orders and spellings
// people type, and the mistakes it names.

#include "CommandLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "WideStrUtils.h"

namespace za::tool {
namespace {

// Hands SplitArguments lists of arguments together with the option specs below and compares the
// outcome with one line of text. Render turns a successful split into that line, and a refused one
// becomes "error: " plus the message, so a single string comparison covers order, spelling, values
// and mistakes. A separate test checks the form of the version text.
enum { kList, kDir, kQuiet, kMask };

// The fourth field marks an option that takes a value. It decides how a group of letters is read:
// -lq is two flags, while -dout is -d with the value out.
constexpr OptionSpec kSpecs[] = {
    {kList, u"-l", u"--list"},
    {kDir, u"-d", u"--dir", true},
    {kQuiet, u"-q", u"--quiet"},
    {kMask, {}, u"--mask", true},
};

// The split as one line: options as "id=value", operands as "'text'".
std::string Render(const std::vector<Argument>& split) {
  std::string text;
  for (const Argument& a : split) {
    if (!text.empty()) text += ' ';
    // Operands are quoted so that an empty one still shows, as ''. Options keep the spelling that
    // was typed, so -d and --dir stay apart although both are kDir, and a flag ends in a bare
    // equals sign.
    text += a.id == Argument::kOperand ? "'" + Utf16ToUtf8(a.value) + "'" : a.spelling + "=" + Utf16ToUtf8(a.value);
  }
  return text;
}

struct SplitCase {
  const char* label;
  std::vector<std::u16string> args;
  std::string expected;  // Render's line, or "error: ..." for a mistake
};

class SplitArgumentsTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitArgumentsTest, SplitsAsGetoptDoes) {
  const SplitCase& c = GetParam();
  std::string error;
  const auto split = SplitArguments(c.args, kSpecs, error);
  // A row that expects a mistake also fails when the arguments are accepted, because Render's line
  // then takes the place of the message.
  EXPECT_EQ(split ? Render(*split) : "error: " + error, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SplitArgumentsTest,
    ::testing::Values(
        SplitCase{"OptionsAfterOperands", {u"a.zip", u"-l", u"b"}, "'a.zip' -l= 'b'"},
        SplitCase{"ValueAsNextArgument", {u"-d", u"out", u"--dir", u"two"}, "-d=out --dir=two"},
        SplitCase{"ValueAfterEquals", {u"--dir=out", u"--mask=", u"--dir=a=b"}, "--dir=out --mask= --dir=a=b"},
        SplitCase{"ValueAttached", {u"-dout"}, "-d=out"},
        SplitCase{"LettersTogether", {u"-lq", u"-qdout", u"-ld", u"x"}, "-l= -q= -q= -d=out -l= -d=x"},
        SplitCase{"ValueMayStartWithDash", {u"-d", u"-q", u"--mask", u"--"}, "-d=-q --mask=--"},
        SplitCase{"DoubleDashEndsOptions", {u"-l", u"--", u"-q", u"--", u"--dir"}, "-l= '-q' '--' '--dir'"},
        SplitCase{"LoneDashAndEmptyAreOperands", {u"-", u""}, "'-' ''"},
        SplitCase{"UnknownLong", {u"-l", u"--frobnicate"}, "error: unknown option '--frobnicate'"},
        SplitCase{"UnknownLetterInGroup", {u"-lz"}, "error: unknown option '-z'"},
        SplitCase{"LongNeedsWholeName", {u"--di", u"x"}, "error: unknown option '--di'"},
        SplitCase{"ValueMissingAtEnd", {u"a.zip", u"-d"}, "error: -d needs a value"},
        SplitCase{"ValueMissingInGroup", {u"-qd"}, "error: -d needs a value"},
        SplitCase{"ValueGivenToFlag", {u"--quiet=yes"}, "error: --quiet takes no value"}),
    [](const auto& param) { return std::string(param.param.label); });

TEST(ToolVersionTest, IsThreeNumbers) {
  const std::string version(ToolVersion());
  int dots = 0;
  for (char c : version) {
    if (c == '.')
      ++dots;
    else
      EXPECT_TRUE(c >= '0' && c <= '9') << version;
  }
  EXPECT_EQ(dots, 2) << version;
}

}  // namespace
}  // namespace za::tool
