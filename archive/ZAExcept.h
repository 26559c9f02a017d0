#pragma once
// EZAException, the one exception type of the archive engine. NativeError
// names the raise site; ErrorCode, derived from it through NativeErrorMap,
// selects the message of ErrorMessages; SystemError, where the platform
// refused a call, is that call's Windows error number (WideFsLastError).

#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <variant>

#include "ZAComponent.h"

namespace za {

// A value for a message placeholder: wide text (converted to the ANSI code
// page), ANSI text, or an integer.
using TZAFormatArg = std::variant<std::u16string, std::string, std::int64_t>;

class EZAException : public std::runtime_error {
 public:
  // The message of the raise site, unformatted: a placeholder stays as it is.
  // archiver may be null; a non-empty component name prefixes the message.
  // systemError: the platform's reason, 0 when the failure is the engine's
  // own; it never changes the message.
  static EZAException Create(std::int32_t nativeError, const TZAComponent* archiver, std::uint32_t systemError = 0);
  // The same, with "%s" and "%d" placeholders filled from args in order;
  // arguments without a placeholder are ignored.
  static EZAException CreateFmt(std::int32_t nativeError, const TZAComponent* archiver,
                                std::initializer_list<TZAFormatArg> args, std::uint32_t systemError = 0);

  std::int32_t ErrorCode() const { return m_errorCode; }
  std::int32_t NativeError() const { return m_nativeError; }
  // The Windows error number of the system call that failed (on every
  // backend, see WideWindows.h); 0 when none did.
  std::uint32_t SystemError() const { return m_systemError; }
  // The message as ANSI text (what() returns the same bytes).
  std::string Message() const { return what(); }

 private:
  static EZAException Make(std::int32_t nativeError, const TZAComponent* archiver, std::string text,
                           std::uint32_t systemError);
  EZAException(std::string message, std::int32_t errorCode, std::int32_t nativeError, std::uint32_t systemError)
      : std::runtime_error(std::move(message)),
        m_errorCode(errorCode),
        m_nativeError(nativeError),
        m_systemError(systemError) {}

  std::int32_t m_errorCode;
  std::int32_t m_nativeError;
  std::uint32_t m_systemError;
};

// Fills "%s" and "%d" placeholders of format from args, in order; "%%" gives a
// percent sign. Placeholders without an argument stay as they are.
std::string FormatMessageArgs(std::string_view format, std::initializer_list<TZAFormatArg> args);

}  // namespace za
