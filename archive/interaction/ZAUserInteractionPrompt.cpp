// The engine's questions asked and answered as lines of text.

#include "ZAUserInteractionPrompt.h"

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "WideStrUtils.h"
#include "WideSystem.h"
#include "ZAUserInteractionSecret.h"

namespace za {

namespace {

// One possible answer: typed as its letter or as its whole word, shown as
// "[letter]rest-of-word".
template <typename Answer>
struct TChoice {
  char letter;
  std::string_view word;
  Answer answer;
};

// The overwrite letters tell yes from all and no from none by case, so they
// must be typed exactly as shown.
constexpr TChoice<TZAOverwriteAnswer> kOverwriteChoices[] = {
    {'y', "yes", TZAOverwriteAnswer::Yes},
    {'n', "no", TZAOverwriteAnswer::No},
    {'A', "all", TZAOverwriteAnswer::YesToAll},
    {'N', "none", TZAOverwriteAnswer::NoToAll},
};

constexpr TChoice<TZAAction> kFailureChoices[] = {
    {'a', "abort", TZAAction::fxaAbort},
    {'r', "retry", TZAAction::fxaRetry},
    {'i', "ignore", TZAAction::fxaIgnore},
};

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  return true;
}

// Reads one line into line, without its "\n" or "\r\n". False at end of
// input, also when a line was begun but not ended. The buffer is a secret
// one because the same routine reads the password.
bool ReadLine(std::istream& in, TZASecretBuffer<char>& line) {
  line.clear();
  for (;;) {
    const std::istream::int_type c = in.get();
    if (c == std::istream::traits_type::eof()) return false;
    if (c == '\n') break;
    line.push_back(std::istream::traits_type::to_char_type(c));
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

std::string_view Trimmed(const TZASecretBuffer<char>& line) {
  const std::string_view text(line.data(), line.size());
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

template <typename Answer>
std::string ChoiceLine(std::span<const TChoice<Answer>> choices) {
  std::string line;
  for (const TChoice<Answer>& choice : choices) {
    if (!line.empty()) line += ", ";
    line += '[';
    line += choice.letter;
    line += ']';
    line += choice.word.substr(1);
  }
  return line + ": ";
}

template <typename Answer>
std::optional<Answer> Understood(std::string_view reply, std::span<const TChoice<Answer>> choices,
                                 bool letterIgnoresCase) {
  for (const TChoice<Answer>& choice : choices) {
    const std::string_view letter(&choice.letter, 1);
    if (reply == letter || (letterIgnoresCase && EqualIgnoringCase(reply, letter)) ||
        EqualIgnoringCase(reply, choice.word))
      return choice.answer;
  }
  return std::nullopt;
}

// Prints text, then the choice line until a reply is understood. Nothing at
// end of input.
template <typename Answer>
std::optional<Answer> Ask(std::istream& in, std::ostream& out, const std::u16string& text,
                          std::span<const TChoice<Answer>> choices, bool letterIgnoresCase) {
  const std::string choiceLine = ChoiceLine(choices);
  out << Utf16ToUtf8(text) << '\n';
  TZASecretBuffer<char> line;
  for (;;) {
    out << choiceLine << std::flush;
    if (!ReadLine(in, line)) {
      out << '\n' << std::flush;  // the cursor still stands after the choice line
      return std::nullopt;
    }
    if (const std::optional<Answer> answer = Understood(Trimmed(line), choices, letterIgnoresCase)) return answer;
  }
}

}  // namespace

TZAOverwriteAnswer TZATerminalPrompt::ConfirmOverwrite(const std::u16string& text) {
  return Ask<TZAOverwriteAnswer>(m_in, m_out, text, kOverwriteChoices, false).value_or(TZAOverwriteAnswer::Closed);
}

TZAAction TZATerminalPrompt::AskFailureAction(const std::u16string& text, bool offerRetry) {
  std::vector<TChoice<TZAAction>> choices;
  for (const TChoice<TZAAction>& choice : kFailureChoices)
    if (offerRetry || choice.answer != TZAAction::fxaRetry) choices.push_back(choice);
  return Ask<TZAAction>(m_in, m_out, text, choices, true).value_or(TZAAction::fxaAbort);
}

bool TZATerminalPrompt::InputText(const std::u16string& caption, const std::u16string& prompt, std::string& value) {
  if (!caption.empty()) m_out << Utf16ToUtf8(caption) << '\n';
  m_out << Utf16ToUtf8(prompt);
  if (!prompt.empty() && prompt.back() != u' ') m_out << ' ';
  m_out << std::flush;

  TZASecretBuffer<char> line;
  if (!ReadLine(m_in, line)) {
    m_out << '\n' << std::flush;
    return false;
  }
  std::u16string wide = Utf8ToUtf16(std::string_view(line.data(), line.size()));
  const TZAWipeGuard<std::u16string> wipeWide(wide);
  std::string ansi = WideToAnsi(wide);
  const TZAWipeGuard<std::string> wipeAnsi(ansi);
  WipeString(value);
  value.assign(ansi);
  return true;
}

}  // namespace za
