// The terminal prompt of the user-interaction questions, driven through
// string streams: the answers it understands, the repeated choice line after
// an answer it does not, end of input, and the password line.

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "WideSystem.h"
#include "ZAUserInteractionPrompt.h"

namespace za {
namespace {

// Counting this text in the output shows how often a question was put. It has to match the prompt
// byte for byte, the blank at the end included, or the count drops to 0.
constexpr std::string_view kOverwriteChoices = "[y]es, [n]o, [A]ll, [N]one: ";

// Counts hits that do not overlap, since the search resumes behind each one. part must not be
// empty: an empty one would be found again at the same place and the loop would not end.
std::size_t Occurrences(const std::string& text, std::string_view part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// One scripted session: input holds everything the person types, and its end is the end of input.
// label becomes part of the test's name, so it has to be unique in its list and free of blanks and
// punctuation.
struct OverwriteCase {
  const char* label;
  const char* input;
  TZAOverwriteAnswer answer;
  std::size_t choiceLines;  // how often the question was put
};

class OverwritePromptTest : public ::testing::TestWithParam<OverwriteCase> {};

TEST_P(OverwritePromptTest, AnswersAsTyped) {
  const OverwriteCase& c = GetParam();
  // Streams cannot be copied, so the prompt works on these two objects. Declared before it, they
  // outlive it.
  std::istringstream in(c.input);
  std::ostringstream out;
  TZATerminalPrompt prompt(in, out);
  EXPECT_EQ(prompt.ConfirmOverwrite(u"Overwrite a.txt?"), c.answer);
  // The answer alone would not show a missing or extra repeat; the count does.
  EXPECT_EQ(Occurrences(out.str(), kOverwriteChoices), c.choiceLines) << out.str();
}

// Each refused line costs one more choice line: "a\nY\nn\n" is asked three times, twice refused
// and then answered No. With "x\n" the second asking meets the end of input, hence Closed and 2. A
// lone "y" without its newline is not taken as an answer, so it gives Closed after one asking.
INSTANTIATE_TEST_SUITE_P(Cases, OverwritePromptTest,
                         ::testing::Values(OverwriteCase{"Yes", "y\n", TZAOverwriteAnswer::Yes, 1},
                                           OverwriteCase{"No", "n\n", TZAOverwriteAnswer::No, 1},
                                           OverwriteCase{"All", "A\n", TZAOverwriteAnswer::YesToAll, 1},
                                           OverwriteCase{"None", "N\n", TZAOverwriteAnswer::NoToAll, 1},
                                           OverwriteCase{"WordsInAnyCase", "NONE\n", TZAOverwriteAnswer::NoToAll, 1},
                                           OverwriteCase{"WordAll", "all\n", TZAOverwriteAnswer::YesToAll, 1},
                                           OverwriteCase{"BlanksAndCrLf", " \tyes \r\n", TZAOverwriteAnswer::Yes, 1},
                                           // a and Y are no answers: the letters tell yes from all by case.
                                           OverwriteCase{"WrongCaseRepeats", "a\nY\nn\n", TZAOverwriteAnswer::No, 3},
                                           OverwriteCase{"UnknownRepeats", "\nyy\nmaybe\nA\n",
                                                         TZAOverwriteAnswer::YesToAll, 4},
                                           OverwriteCase{"EndOfInput", "", TZAOverwriteAnswer::Closed, 1},
                                           OverwriteCase{"EndAfterUnknown", "x\n", TZAOverwriteAnswer::Closed, 2},
                                           OverwriteCase{"UnendedLineIsEnd", "y", TZAOverwriteAnswer::Closed, 1}),
                         [](const auto& testInfo) { return std::string(testInfo.param.label); });

// Unlike the overwrite question, this one has no separate result for the end of input; the cases
// expect fxaAbort there.
struct FailureCase {
  const char* label;
  const char* input;
  bool offerRetry;
  TZAAction action;
  std::size_t choiceLines;
};

class FailurePromptTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(FailurePromptTest, AnswersAsTyped) {
  const FailureCase& c = GetParam();
  std::istringstream in(c.input);
  std::ostringstream out;
  TZATerminalPrompt prompt(in, out);
  EXPECT_EQ(prompt.AskFailureAction(u"Cannot write a.txt.", c.offerRetry), c.action);
  // Neither choice line contains the other, so a prompt that offered the wrong set would be
  // counted as 0.
  const std::string_view choices = c.offerRetry ? "[a]bort, [r]etry, [i]gnore: " : "[a]bort, [i]gnore: ";
  EXPECT_EQ(Occurrences(out.str(), choices), c.choiceLines) << out.str();
}

// Case is free here because the three first letters differ anyway. In "x\nabandon\n\n a \n" three
// lines are refused, "abandon" despite its first letter, and the fourth counts once its blanks are
// gone. Without the retry offer, "r" and "retry" are refused like any unknown word, so "i" answers
// the third asking.
INSTANTIATE_TEST_SUITE_P(
    Cases, FailurePromptTest,
    ::testing::Values(FailureCase{"Abort", "a\n", true, TZAAction::fxaAbort, 1},
                      FailureCase{"Retry", "r\n", true, TZAAction::fxaRetry, 1},
                      FailureCase{"Ignore", "i\n", true, TZAAction::fxaIgnore, 1},
                      FailureCase{"LettersInAnyCase", "R\n", true, TZAAction::fxaRetry, 1},
                      FailureCase{"Words", "Ignore\n", true, TZAAction::fxaIgnore, 1},
                      FailureCase{"UnknownRepeats", "x\nabandon\n\n a \n", true, TZAAction::fxaAbort, 4},
                      FailureCase{"NoRetryRefusesR", "r\nretry\ni\n", false, TZAAction::fxaIgnore, 3},
                      FailureCase{"NoRetryAbort", "A\n", false, TZAAction::fxaAbort, 1},
                      FailureCase{"EndOfInput", "", true, TZAAction::fxaAbort, 1},
                      FailureCase{"EndAfterRefusedRetry", "r\n", false, TZAAction::fxaAbort, 2}),
    [](const auto& testInfo) { return std::string(testInfo.param.label); });

TEST(TerminalPromptTest, PrintsTheQuestionsAsUtf8) {
  // One line for each of the five questions below, in their order.
  std::istringstream in("y\nr\ni\nsecret\nsecret\n");
  std::ostringstream out;
  TZATerminalPrompt prompt(in, out);
  std::string value;

  prompt.ConfirmOverwrite(u"Overwrite \u201cGr\u00FC\u00DFe.txt\u201d?");
  // The expected text is split after \x9F because the "e" that follows is a hex digit and would
  // otherwise be read as part of the escape.
  EXPECT_EQ(out.str(),
            "Overwrite \xE2\x80\x9CGr\xC3\xBC\xC3\x9F"
            "e.txt\xE2\x80\x9D?\n[y]es, [n]o, [A]ll, [N]one: ");
  // Emptying the buffer lets each check compare the whole output of one question.
  out.str({});
  prompt.AskFailureAction(u"Disk full.", true);
  EXPECT_EQ(out.str(), "Disk full.\n[a]bort, [r]etry, [i]gnore: ");
  out.str({});
  prompt.AskFailureAction(u"Disk full.", false);
  EXPECT_EQ(out.str(), "Disk full.\n[a]bort, [i]gnore: ");
  out.str({});
  prompt.InputText(u"Password", u"Password for a.zip:", value);
  EXPECT_EQ(out.str(), "Password\nPassword for a.zip: ");
  out.str({});
  // An empty title prints no line of its own, and a label that already ends in a blank gets no
  // second one; the label above had its blank added.
  prompt.InputText(u"", u"Password: ", value);
  EXPECT_EQ(out.str(), "Password: ");
}

// Each question takes exactly its own line, so the next one finds its answer.
TEST(TerminalPromptTest, QuestionsTakeOneLineEach) {
  // The first question uses up two lines, the refused "q" and then "N". The next three take
  // "retry", "new secret" and "n", which leaves nothing for the last, so it reports Closed.
  std::istringstream in("q\nN\nretry\nnew secret\nn\n");
  std::ostringstream out;
  TZATerminalPrompt prompt(in, out);
  std::string value = "old";

  EXPECT_EQ(prompt.ConfirmOverwrite(u"a"), TZAOverwriteAnswer::NoToAll);
  EXPECT_EQ(prompt.AskFailureAction(u"b", true), TZAAction::fxaRetry);
  EXPECT_TRUE(prompt.InputText(u"c", u"d", value));
  EXPECT_EQ(value, "new secret");
  EXPECT_EQ(prompt.ConfirmOverwrite(u"e"), TZAOverwriteAnswer::No);
  EXPECT_EQ(prompt.ConfirmOverwrite(u"f"), TZAOverwriteAnswer::Closed);
}

struct InputCase {
  const char* label;
  std::string input;
  bool ok;
  std::string value;  // after the call; the value before it is "old"
};

class InputTextPromptTest : public ::testing::TestWithParam<InputCase> {};

TEST_P(InputTextPromptTest, StoresTheLineOrCancels) {
  const InputCase& c = GetParam();
  std::istringstream in(c.input);
  std::ostringstream out;
  TZATerminalPrompt prompt(in, out);
  // A value no input contains, so a cancelled question that still wrote to it would be noticed.
  std::string value = "old";
  EXPECT_EQ(prompt.InputText(u"Password", u"Password:", value), c.ok);
  EXPECT_EQ(value, c.value);
}

// Only the carriage return is dropped from " two words \r\n"; blanks may belong to a password,
// whereas the choice answers ignore them. An empty line succeeds and replaces "old" with nothing,
// which keeps it distinct from a cancel. "typed" without a newline cancels, like the unended "y"
// above.
INSTANTIATE_TEST_SUITE_P(
    Cases, InputTextPromptTest,
    ::testing::Values(InputCase{"Line", "s3cret\n", true, "s3cret"},
                      InputCase{"BlanksKeptCrDropped", " two words \r\n", true, " two words "},
                      InputCase{"EmptyLineIsEmptyPassword", "\n", true, ""},
                      InputCase{"OnlyTheFirstLine", "first\nsecond\n", true, "first"},
                      InputCase{"LongLine", std::string(1000, 'x') + "\n", true, std::string(1000, 'x')},
                      // The terminal sends UTF-8; the value is in the ANSI code page.
                      InputCase{"Utf8ToAnsi", "p\xC3\xA4ssw\xC3\xB6rd\n", true, WideToAnsi(u"p\u00E4ssw\u00F6rd")},
                      InputCase{"EndOfInputCancels", "", false, "old"},
                      InputCase{"UnendedLineCancels", "typed", false, "old"}),
    [](const auto& testInfo) { return std::string(testInfo.param.label); });

}  // namespace
}  // namespace za
