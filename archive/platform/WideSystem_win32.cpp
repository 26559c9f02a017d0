// Character services of the Windows builds: the system's own ANSI and OEM
// code pages, CharLowerBuffW/CharUpperBuffW and CompareStringW. On the
// Windows 95 family the wide case and comparison calls are not available, so
// the ANSI forms of the text are used there.

#include <windows.h>

#include <stdexcept>
#include <utility>

#include "WideSysUtils.h"
#include "WideSystem.h"
#include "WideText_win32.h"

namespace za {

namespace {

// CP_ACP (0) unless a test chose another code page.
UINT g_ansiCodePage = CP_ACP;

bool DetectUnicodePlatform() {
  OSVERSIONINFOA info{};
  // GetVersionExA needs the structure size filled in before the call. If the query fails, the
  // result is false and the ANSI forms are used.
  info.dwOSVersionInfoSize = sizeof info;
  return ::GetVersionExA(&info) && info.dwPlatformId == VER_PLATFORM_WIN32_NT;
}

// With wide calls the copy is mapped in place by length, so embedded zeros do not end it. Without
// them the text goes through the ANSI code page and back, and characters that page lacks are not
// preserved.
std::u16string MapCase(std::u16string_view text, bool upper) {
  if (text.empty()) return {};
  if (UnicodePlatform) {
    std::u16string out(text);
    wchar_t* p = WidePtr(out.data());
    const auto n = static_cast<DWORD>(out.size());
    if (upper)
      ::CharUpperBuffW(p, n);
    else
      ::CharLowerBuffW(p, n);
    return out;
  }
  std::string ansi = WideToAnsi(text);
  const auto n = static_cast<DWORD>(ansi.size());
  if (upper)
    ::CharUpperBuffA(ansi.data(), n);
  else
    ::CharLowerBuffA(ansi.data(), n);
  return AnsiToWide(ansi);
}

}  // namespace

// Set during dynamic initialisation: a static initialiser in another source file that runs earlier
// still reads false.
bool UnicodePlatform = DetectUnicodePlatform();

std::u16string AnsiToWide(std::string_view ansi) {
  if (ansi.empty()) return {};
  // The first call only measures, the second fills a buffer of exactly that size. The length is
  // passed explicitly, so no terminating zero is counted or needed; a failed measurement gives
  // empty text.
  const int n = ::MultiByteToWideChar(g_ansiCodePage, 0, ansi.data(), static_cast<int>(ansi.size()), nullptr, 0);
  if (n <= 0) return {};
  std::u16string out(static_cast<std::size_t>(n), u'\0');
  ::MultiByteToWideChar(g_ansiCodePage, 0, ansi.data(), static_cast<int>(ansi.size()), WidePtr(out.data()), n);
  return out;
}

std::string WideToAnsi(std::u16string_view wide) {
  if (wide.empty()) return {};
  const wchar_t* src = WideData(wide);
  const int len = static_cast<int>(wide.size());
  // The two null arguments leave the choice of the substitute character to the system. The size is
  // measured first because one unit may need two bytes in a double-byte code page.
  const int n = ::WideCharToMultiByte(g_ansiCodePage, 0, src, len, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(g_ansiCodePage, 0, src, len, out.data(), n, nullptr, nullptr);
  return out;
}

void OemToAnsiInPlace(std::string& text) {
  // The A form may convert a buffer onto itself. It uses the system's own code pages, so
  // SetAnsiCodePageForTests has no effect here.
  if (!text.empty()) ::OemToCharBuffA(text.data(), text.data(), static_cast<DWORD>(text.size()));
}

std::size_t AnsiCharLength(std::string_view text, std::size_t pos) {
  const bool lead = ::IsDBCSLeadByteEx(g_ansiCodePage, static_cast<BYTE>(text[pos])) != FALSE;
  // A lead byte at the very end counts as one byte, so a caller stepping by the result never
  // passes the end. In code page 932 the bytes 83 5C count as 2, although the second is a
  // backslash.
  return lead && pos + 1 < text.size() && text[pos + 1] != '\0' ? 2 : 1;
}

unsigned SetAnsiCodePageForTests(unsigned codePage) { return std::exchange(g_ansiCodePage, codePage); }

std::u16string WideLowerCase(std::u16string_view text) { return MapCase(text, false); }
std::u16string WideUpperCase(std::u16string_view text) { return MapCase(text, true); }

char16_t WideUpperChar(char16_t c) {
  const std::u16string mapped = MapCase(std::u16string_view(&c, 1), true);
  // The trip through the ANSI code page need not return exactly one unit; the character is then
  // kept as it was.
  return mapped.size() == 1 ? mapped[0] : c;
}

bool WideLocaleCharEqual(char16_t a, char16_t b) {
  int result = 0;
  if (UnicodePlatform) {
    const wchar_t* pa = WidePtr(&a);
    const wchar_t* pb = WidePtr(&b);
    result = ::CompareStringW(LOCALE_USER_DEFAULT, 0, pa, 1, pb, 1);
  } else {
    const std::string sa = WideToAnsi(std::u16string_view(&a, 1));
    const std::string sb = WideToAnsi(std::u16string_view(&b, 1));
    // One character may take two bytes here, so the real lengths are passed rather than 1.
    result = ::CompareStringA(LOCALE_USER_DEFAULT, 0, sa.data(), static_cast<int>(sa.size()), sb.data(),
                              static_cast<int>(sb.size()));
  }
  // CompareString returns 0 only on failure; equal is CSTR_EQUAL, which is 2. The error code is
  // read first, before further system calls can replace it.
  if (result == 0) {
    const DWORD error = ::GetLastError();
    throw std::runtime_error(WideToAnsi(WideFsSystemErrorText(error)));
  }
  return result == CSTR_EQUAL;
}

}  // namespace za
