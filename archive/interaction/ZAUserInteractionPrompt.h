#pragma once
// The questions of TZAUserInteraction as a line-oriented prompt over a pair of
// streams. The POSIX backend runs it on the controlling terminal; tests run
// it on string streams. It writes and reads text only: hiding the typed
// password is the business of whoever owns the terminal.
//
// Text is UTF-8 on both streams. An answer counts once its line is ended
// (Enter); input that ends in the middle of a line is end of input.
//
//   ConfirmOverwrite   prints the text and "[y]es, [n]o, [A]ll, [N]one: ".
//                      y, n, A and N exactly as shown, or the words yes, no,
//                      all and none in any case; end of input is Closed.
//   AskFailureAction   prints the text and "[a]bort, [r]etry, [i]gnore: "
//                      (without retry when offerRetry is false). a, r, i or
//                      abort, retry, ignore in any case; end of input is
//                      fxaAbort.
//   InputText          prints the caption and the prompt and reads one line:
//                      the whole line, also an empty one, is the new value,
//                      converted to the ANSI code page; end of input is
//                      Cancel. The old value is not shown.
// Blanks around an answer are ignored; any other answer repeats the choice
// line.

#include <istream>
#include <ostream>
#include <string>

#include "ZAUserInteraction.h"

namespace za {

class TZATerminalPrompt final : public TZAUserInteraction {
 public:
  // in and out must outlive the prompt; they may share one stream buffer.
  TZATerminalPrompt(std::istream& in, std::ostream& out) : m_in(in), m_out(out) {}

  TZAOverwriteAnswer ConfirmOverwrite(const std::u16string& text) override;
  TZAAction AskFailureAction(const std::u16string& text, bool offerRetry) override;
  bool InputText(const std::u16string& caption, const std::u16string& prompt, std::string& value) override;

 private:
  std::istream& m_in;
  std::ostream& m_out;
};

}  // namespace za
