#pragma once
// The questions the archive component asks a person when no event handler
// answers them: the overwrite question, the failure question and the
// password input box. The component talks to a TZAUserInteraction that it
// does not own; by default the platform's (dialogs of our own on Windows, a
// terminal prompt on POSIX when one is attached). Tests and programs that
// must never block put their own in its place.

#include <string>

#include "ZipArchiverTypes.h"

namespace za {

// The answers of the overwrite question; Closed is a box closed without a
// button.
enum class TZAOverwriteAnswer { Yes, No, NoToAll, YesToAll, Closed };

class TZAUserInteraction {
 public:
  virtual ~TZAUserInteraction() = default;

  // A confirmation box with text and the buttons Yes, No, No to All and Yes
  // to All.
  virtual TZAOverwriteAnswer ConfirmOverwrite(const std::u16string& text) = 0;
  // A confirmation box with text and the buttons Abort, Retry and Ignore, or
  // Abort and Ignore when offerRetry is false. Closing it without a button
  // answers fxaAbort.
  virtual TZAAction AskFailureAction(const std::u16string& text, bool offerRetry) = 0;
  // An input box with caption and prompt, pre-filled with value (bytes of the
  // ANSI code page). OK stores the entered text in value and returns true;
  // Cancel leaves value alone and returns false.
  virtual bool InputText(const std::u16string& caption, const std::u16string& prompt, std::string& value) = 0;
};

// Asks nobody: No to the overwrite question, Abort on a failure, Cancel in
// the input box.
class TZANoInteraction final : public TZAUserInteraction {
 public:
  TZAOverwriteAnswer ConfirmOverwrite(const std::u16string&) override { return TZAOverwriteAnswer::No; }
  TZAAction AskFailureAction(const std::u16string&, bool) override { return TZAAction::fxaAbort; }
  bool InputText(const std::u16string&, const std::u16string&, std::string&) override { return false; }
};

// The platform's default, shared and stateless: modal dialogs of our own on
// Windows; on POSIX a prompt on the controlling terminal. Where neither can
// be shown, the TZANoInteraction answers.
TZAUserInteraction& PlatformUserInteraction();

}  // namespace za
