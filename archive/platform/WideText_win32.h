#pragma once
// UTF-16 text at the Win32 boundary: the engine keeps wide text in
// std::u16string, the W entry points take wchar_t, which is the same 16-bit
// unit on Windows, so the text is passed by a pointer cast rather than
// copied. And the one loop for calls that write text into a buffer of the
// caller's size, so that no path is cut at MAX_PATH.

#include <windows.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace za {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows' wchar_t is a UTF-16 unit");

// The zero-terminated text for a W entry point; valid while `text` lives
// unchanged.
inline const wchar_t* WidePtr(const std::u16string& text) { return reinterpret_cast<const wchar_t*>(text.c_str()); }
inline const wchar_t* WidePtr(const char16_t* text) { return reinterpret_cast<const wchar_t*>(text); }
// A writable buffer for calls that write into it (CreateProcessW's command
// line, MultiByteToWideChar's output).
inline wchar_t* WidePtr(char16_t* text) { return reinterpret_cast<wchar_t*>(text); }
// The units of a view for calls that take a length, not a terminating zero.
inline const wchar_t* WideData(std::u16string_view text) { return reinterpret_cast<const wchar_t*>(text.data()); }

// Text a W entry point wrote.
inline std::u16string FromWide(const wchar_t* text, std::size_t length) {
  return std::u16string(reinterpret_cast<const char16_t*>(text), length);
}
inline std::u16string FromWide(const wchar_t* text) { return FromWide(text, std::char_traits<wchar_t>::length(text)); }

// Text from a call that fills a buffer of the caller's size: `fill(buffer,
// capacity)` returns the length written without the terminating zero, 0 on
// failure, and `capacity` or more when the text did not fit
// (GetModuleFileNameW returns the capacity, GetSystemDirectoryW the size it
// needs). The buffer grows until the text fits, up to the longest path the
// system has (32767 units); empty when the call fails, with its last error.
template <typename Char, typename Fill>
std::basic_string<Char> GrownText(Fill fill) {
  constexpr std::size_t kLongestPath = 32768;
  std::basic_string<Char> buffer(MAX_PATH + 1, Char{});
  for (;;) {
    const std::size_t length = fill(buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return {};
    if (length < buffer.size()) {
      buffer.resize(length);
      return buffer;
    }
    if (buffer.size() > kLongestPath) {
      ::SetLastError(ERROR_FILENAME_EXCED_RANGE);
      return {};
    }
    buffer.resize(length + 1 > 2 * buffer.size() ? length + 1 : 2 * buffer.size());
  }
}

// The file of a loaded module (null: the program's own).
inline std::u16string ModuleFileNameW(HMODULE module) {
  return GrownText<char16_t>(
      [module](char16_t* buffer, DWORD size) { return ::GetModuleFileNameW(module, WidePtr(buffer), size); });
}

// The system folder (System32), without a trailing backslash.
inline std::u16string SystemFolderW() {
  return GrownText<char16_t>([](char16_t* buffer, DWORD size) { return ::GetSystemDirectoryW(WidePtr(buffer), size); });
}

}  // namespace za
