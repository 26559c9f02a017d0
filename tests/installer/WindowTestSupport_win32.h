#pragma once
// Helpers of the window tests: the screen's DPI (the layouts are designed in
// logical pixels at 96 DPI) and a window's text as another thread reads it.

#include <windows.h>

#include <cstddef>
#include <string>

namespace installer::testing {

inline int ScreenDpi() {
  HDC screen = ::GetDC(nullptr);
  const int dpi = ::GetDeviceCaps(screen, LOGPIXELSY);
  ::ReleaseDC(nullptr, screen);
  return dpi;
}

// Logical pixels of the 96-DPI design in device pixels.
inline int Device(int logical) { return ::MulDiv(logical, ScreenDpi(), 96); }

// The text as WM_GETTEXT gives it to any caller, on any thread.
inline std::string TextOf(HWND window) {
  const LRESULT length = ::SendMessageA(window, WM_GETTEXTLENGTH, 0, 0);
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  const LRESULT copied = ::SendMessageA(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
  text.resize(static_cast<std::size_t>(copied));
  return text;
}

}  // namespace installer::testing
