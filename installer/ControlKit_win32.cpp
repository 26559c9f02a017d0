// The DPI scale of the screen and the fonts of the control kit (see
// ControlKit_win32.h).

#include "ControlKit_win32.h"

#include <stdexcept>

namespace installer {

DpiScale DpiScale::OfScreen() {
  HDC screen = ::GetDC(nullptr);
  if (screen == nullptr) return DpiScale(kLogicalDpi);
  const int dpi = ::GetDeviceCaps(screen, LOGPIXELSY);
  ::ReleaseDC(nullptr, screen);
  return DpiScale(dpi);
}

FontHandle MakeFont(const DpiScale& scale, const wchar_t* face, int points, int weight) {
  FontHandle font(::CreateFontW(scale.FontHeight(points), 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                                OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE,
                                face));
  if (!font) throw std::runtime_error("Cannot create the window font");
  return font;
}

}  // namespace installer
