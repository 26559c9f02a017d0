// Building EZAException: the message looked up by raise-site number and its
// placeholders filled in order.

#include "ZAExcept.h"

#include <cstdio>

#include "WideSystem.h"
#include "ZAConst.h"

namespace za {

namespace {

// Turns a raise-site number into a finished exception. Create and CreateFmt look up the message
// through ErrorCodeOf, CreateFmt also fills it through FormatMessageArgs, and both pass the text
// to Make, which adds prefix and number. A number absent from the map yields index 0, "Unknown
// error", so the lookup in ErrorMessages stays in range.
std::int32_t ErrorCodeOf(std::int32_t nativeError) {
  for (const auto& pair : NativeErrorMap)
    if (pair.NativeError == nativeError) return pair.ErrorCode;
  return 0;
}

std::string ArgText(const TZAFormatArg& arg) {
  if (const auto* wide = std::get_if<std::u16string>(&arg)) return WideToAnsi(*wide);
  if (const auto* ansi = std::get_if<std::string>(&arg)) return *ansi;
  return std::to_string(std::get<std::int64_t>(arg));
}

}  // namespace

std::string FormatMessageArgs(std::string_view format, std::initializer_list<TZAFormatArg> args) {
  std::string out;
  auto next = args.begin();
  for (std::size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    if (c == '%' && i + 1 < format.size()) {
      const char kind = format[i + 1];
      if (kind == '%') {
        out.push_back('%');
        ++i;
        continue;
      }
      // The letter does not select a conversion: ArgText goes by the type the argument holds. Once
      // the arguments run out, the placeholder falls through and is copied as ordinary characters.
      if ((kind == 's' || kind == 'd') && next != args.end()) {
        out += ArgText(*next++);
        ++i;
        continue;
      }
    }
    out.push_back(c);
  }
  return out;
}

EZAException EZAException::Make(std::int32_t nativeError, const TZAComponent* archiver, std::string text,
                                std::uint32_t systemError) {
  // The prefix goes on after formatting, so a percent sign in the component's name is not taken
  // for a placeholder.
  if (archiver != nullptr && !archiver->Name.empty()) text = WideToAnsi(archiver->Name) + ": " + text;
  // "%5d" with every blank of the field turned into "0": 19 gives 00019.
  char field[16];
  // A 32-bit value needs at most 11 characters and the terminator, so 16 are enough.
  std::snprintf(field, sizeof field, "%5d", static_cast<int>(nativeError));
  for (char* p = field; *p != '\0'; ++p)
    if (*p == ' ') *p = '0';
  text += " - Native error: ";
  text += field;
  return EZAException(std::move(text), ErrorCodeOf(nativeError), nativeError, systemError);
}

EZAException EZAException::Create(std::int32_t nativeError, const TZAComponent* archiver, std::uint32_t systemError) {
  return Make(nativeError, archiver, std::string(ErrorMessages[ErrorCodeOf(nativeError)]), systemError);
}

EZAException EZAException::CreateFmt(std::int32_t nativeError, const TZAComponent* archiver,
                                     std::initializer_list<TZAFormatArg> args, std::uint32_t systemError) {
  return Make(nativeError, archiver, FormatMessageArgs(ErrorMessages[ErrorCodeOf(nativeError)], args), systemError);
}

}  // namespace za
