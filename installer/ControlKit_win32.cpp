// The DPI scale of the screen, the fonts and the placement of windows of the
// control kit (see ControlKit_win32.h).

#include "ControlKit_win32.h"

#include <stdexcept>

namespace installer {

DpiScale DpiScale::OfScreen() {
  const za::WindowDc screen(nullptr);
  // Without a device context, the layout stays unscaled at 96 DPI.
  if (!screen) return DpiScale(kLogicalDpi);
  // The vertical DPI serves both axes: at 144, 10 logical pixels become 15 and a 9-point font gets
  // height -18.
  return DpiScale(::GetDeviceCaps(screen.Get(), LOGPIXELSY));
}

za::UniqueFont MakeFont(const DpiScale& scale, const wchar_t* face, int points, int weight) {
  // Width 0 lets the font mapper pick the width that suits the height.
  za::UniqueFont font(::CreateFontW(scale.FontHeight(points), 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                                    OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                                    DEFAULT_PITCH | FF_DONTCARE, face));
  if (!font) throw std::runtime_error("Cannot create the window font");
  return font;
}

void CentreInWorkArea(HWND window) {
  RECT bounds{};
  if (!::GetWindowRect(window, &bounds)) return;
  // Set beforehand because the next call's result goes unchecked.
  RECT area{0, 0, ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN)};
  ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
  // Adding area.left keeps clear of a task bar on the left: area 60 to 1920, window 400 wide,
  // gives 60 + 730 = 790.
  const int left = area.left + (area.right - area.left - (bounds.right - bounds.left)) / 2;
  const int top = area.top + (area.bottom - area.top - (bounds.bottom - bounds.top)) / 2;
  ::SetWindowPos(window, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace installer
