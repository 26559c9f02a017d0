// The archiver's event dispatchers: each raises its event and supplies the
// default answer, asking UserInteraction where a person has to decide.

#include "WideStrUtils.h"
#include "WideSystem.h"
#include "ZAExcept.h"
#include "ZipArchiver.h"

namespace za {

namespace {

// Native errors with a question of their own.
constexpr std::int32_t kNativeOpenAborted = 45;
constexpr std::int32_t kNativeNameTooLong = 61;

// The text is built in the ANSI code page and then widened, so a name with characters that page
// lacks may look altered in a question; the events get the wide name itself.
std::u16string Fill(std::string_view format, std::initializer_list<TZAFormatArg> args) {
  return AnsiToWide(FormatMessageArgs(format, args));
}

}  // namespace

// With no handler, cancel is cleared even if it came in true, so ProcessSelectedItems saves an
// earlier cancel around its closing event.
void TZABaseArchiver::DoOverallProgress(TZAProcessOperation operation, TZAProgressPhase phase, double progress,
                                        bool& cancel) {
  if (OnOverallProgress)
    OnOverallProgress(this, progress, operation, phase, cancel);
  else
    cancel = false;
}

void TZABaseArchiver::DoFileProgress(const std::u16string& fileName, TZAProcessOperation operation, bool& cancel,
                                     TZAProgressPhase phase, double progress) {
  if (OnFileProgress)
    OnFileProgress(this, SlashesToBackslashes(fileName), progress, operation, phase, cancel);
  else
    cancel = false;
}

void TZABaseArchiver::DoConfirmOverwrite(const std::u16string& sourceFileName, std::u16string& destFileName,
                                         bool& confirm) {
  // A No, a closed question or a handler that leaves confirm alone keeps the old file.
  confirm = false;
  if (OnConfirmOverwrite) {
    // The handler may put another path in destFileName; ExtractItemToFile then looks again whether
    // a file is there.
    OnConfirmOverwrite(this, sourceFileName, destFileName, confirm);
    return;
  }
  switch (
      UserInteraction->ConfirmOverwrite(Fill("Overwrite file \"%s\" with \"%s\"", {destFileName, sourceFileName}))) {
    case TZAOverwriteAnswer::Yes:
      confirm = true;
      break;
    case TZAOverwriteAnswer::YesToAll:
      confirm = true;
      // Options itself changes, so later items of the run follow the new mode, and the run does
      // not set it back.
      Options.OverwriteMode = TZAOverwriteMode::omAlways;
      break;
    case TZAOverwriteAnswer::NoToAll:
      Options.OverwriteMode = TZAOverwriteMode::omNever;
      break;
    case TZAOverwriteAnswer::No:
    case TZAOverwriteAnswer::Closed:
      break;
  }
}

void TZABaseArchiver::DoConfirmProcessFile(const std::u16string& fileName, TZAProcessOperation operation,
                                           bool& confirm) {
  confirm = true;
  if (OnConfirmProcessFile) OnConfirmProcessFile(this, fileName, operation, confirm);
}

void TZABaseArchiver::DoPassword(const std::u16string& fileName, std::string& password, bool& skipFile) {
  if (OnPassword) {
    OnPassword(this, fileName, password, skipFile);
    return;
  }
  // The question edits a copy, so a cancelled one leaves the password as it was. An extraction
  // passes the archiver's own Password, so an accepted answer also serves the items after it.
  std::string answer = password;
  if (UserInteraction->InputText(Fill("Password for \"%s\"", {WideToAnsi(fileName)}), u"Enter password: ", answer)) {
    password = std::move(answer);
    skipFile = false;
  } else {
    skipFile = true;
  }
}

void TZABaseArchiver::DoProcessFileFailure(const std::u16string& fileName, TZAProcessOperation operation,
                                           std::int32_t nativeError, std::int32_t errorCode,
                                           const std::u16string& errorMessage, TZAAction& action) {
  // A handler that sets no action lets the run pass over the failed item and go on with the next.
  action = TZAAction::fxaIgnore;
  if (OnProcessFileFailure) {
    OnProcessFileFailure(this, fileName, operation, nativeError, errorCode, errorMessage, action);
    return;
  }
  if (nativeError == kNativeOpenAborted)
    action = TZAAction::fxaAbort;
  else if (nativeError == kNativeNameTooLong)
    action = UserInteraction->AskFailureAction(errorMessage, false);
  else
    action = UserInteraction->AskFailureAction(Fill("%s. File processing error, possibly disk is full", {errorMessage}),
                                               true);
}

// Handlers see volumes counted from 1: volume 0 is reported as 1, and the -1 that RetryFailedWrite
// passes arrives as 0. A false cancel makes that caller report that the write is to be tried
// again.
void TZABaseArchiver::DoDiskFull(std::int32_t volumeNumber, const std::u16string& volumeFileName, bool& cancel) {
  cancel = false;
  if (OnDiskFull)
    OnDiskFull(this, volumeNumber + 1, volumeFileName, cancel);
  else if (SpanningMode() == TZASpanningMode::smNone)
    cancel = true;
}

void TZABaseArchiver::DoExtractFile(std::u16string& fileName, std::uint32_t& fileAttr, const std::string& comment) {
  // ExtractItemToFile compares the name it gets back with the entry's name converted in this same
  // way. A difference counts as the handler's own choice, for which a complete path is allowed, so
  // both conversions must stay alike.
  fileName = SlashesToBackslashes(fileName);
  if (OnExtractFile) OnExtractFile(this, fileName, fileAttr, comment);
}

}  // namespace za
