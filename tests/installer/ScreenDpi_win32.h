#pragma once
// The screen's DPI for the window tests, which check layouts designed in
// logical pixels at 96 DPI.

#include <windows.h>

namespace installer::testing {

inline int ScreenDpi() {
  HDC screen = ::GetDC(nullptr);
  const int dpi = ::GetDeviceCaps(screen, LOGPIXELSY);
  ::ReleaseDC(nullptr, screen);
  return dpi;
}

// Logical pixels of the 96-DPI design in device pixels.
inline int Device(int logical) { return ::MulDiv(logical, ScreenDpi(), 96); }

}  // namespace installer::testing
