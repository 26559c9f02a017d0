#pragma once
// The control kit of the installer's Win32 windows (the main window and the
// credentials dialog): the owner of image lists (the other handles have
// theirs in UniqueHandle_win32.h), the DPI scale and the fonts made at it,
// the centring of a window, the child-control base that implements what
// every control of the control layer (Controls.h) has in common, and the
// push button.

#include <windows.h>
// after windows.h, which it needs
#include <commctrl.h>

#include <cstddef>
#include <string>

#include "Controls.h"
#include "UniqueHandle_win32.h"

namespace installer {

// Image lists of ImageList_Create, for za::UniqueHandle.
struct ImageListTraits {
  using Handle = HIMAGELIST;
  static Handle Invalid() noexcept { return nullptr; }
  static void Close(Handle list) noexcept { ::ImageList_Destroy(list); }
};
using ImageListHandle = za::UniqueHandle<ImageListTraits>;

// Selects an object into a device context and puts the previous one back.
class SelectScope {
 public:
  SelectScope(HDC dc, HGDIOBJ object) : m_dc(dc), m_old(::SelectObject(dc, object)) {}
  ~SelectScope() {
    if (m_old != nullptr && m_old != HGDI_ERROR) ::SelectObject(m_dc, m_old);
  }
  SelectScope(const SelectScope&) = delete;
  SelectScope& operator=(const SelectScope&) = delete;

 private:
  HDC m_dc;
  HGDIOBJ m_old;
};

// Converts the layout's logical pixels (96 DPI) to device pixels.
class DpiScale {
 public:
  explicit DpiScale(int dpi) : m_dpi(dpi > 0 ? dpi : kLogicalDpi) {}
  // The system DPI of the screen.
  static DpiScale OfScreen();

  int Dpi() const { return m_dpi; }
  int operator()(int logical) const { return ::MulDiv(logical, m_dpi, kLogicalDpi); }
  // The height of a font of `points` points (negative: character height).
  int FontHeight(int points) const { return -::MulDiv(points, m_dpi, 72); }

  static constexpr int kLogicalDpi = 96;

 private:
  int m_dpi;
};

// A font of the given face and size at the scale's DPI; throws
// std::runtime_error when the system cannot make it.
za::UniqueFont MakeFont(const DpiScale& scale, const wchar_t* face, int points, int weight);

// Moves `window`, keeping its size, so that it is centred in the work area
// (the screen less the task bar) of the primary monitor, or in the whole
// screen when the work area cannot be read. The primary monitor's, because
// the shipped programs import no monitor functions (see
// resources/win32-imports.txt); a window shown before its owner exists has
// no better place anyway.
void CentreInWorkArea(HWND window);

// The common part of a child control: visibility, enabled state and the
// left edge in logical pixels. `Interface` is one of the control-layer
// interfaces. The window belongs to its parent, which destroys it.
template <typename Interface>
class ChildControl : public Interface {
 public:
  ChildControl(HWND window, const DpiScale& scale, int logicalLeft)
      : m_window(window), m_scale(scale), m_left(logicalLeft) {}
  ChildControl(const ChildControl&) = delete;
  ChildControl& operator=(const ChildControl&) = delete;

  void SetVisible(bool visible) override {
    // A hidden control keeps no keyboard focus, or Enter and Space would
    // still reach it.
    if (!visible && ::GetFocus() == m_window) ::SetFocus(::GetAncestor(m_window, GA_ROOT));
    ::ShowWindow(m_window, visible ? SW_SHOWNA : SW_HIDE);
  }
  // The control's own flag, as the layout sets it, whatever its parent shows.
  bool Visible() const override { return (::GetWindowLongW(m_window, GWL_STYLE) & WS_VISIBLE) != 0; }
  void SetEnabled(bool enabled) override { ::EnableWindow(m_window, enabled ? TRUE : FALSE); }
  bool Enabled() const override { return ::IsWindowEnabled(m_window) != FALSE; }
  void SetLeft(int left) override {
    m_left = left;
    RECT bounds{};
    ::GetWindowRect(m_window, &bounds);
    ::MapWindowPoints(HWND_DESKTOP, ::GetParent(m_window), reinterpret_cast<POINT*>(&bounds), 2);
    ::SetWindowPos(m_window, nullptr, m_scale(left), bounds.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  int Left() const override { return m_left; }

  HWND Window() const { return m_window; }

 protected:
  // For a control whose window is created after the object (its window
  // procedure needs the object): AttachWindow follows.
  ChildControl(const DpiScale& scale, int logicalLeft) : m_window(nullptr), m_scale(scale), m_left(logicalLeft) {}
  void AttachWindow(HWND window) { m_window = window; }
  const DpiScale& Scale() const { return m_scale; }

 private:
  HWND m_window;
  DpiScale m_scale;
  int m_left;
};

// The window's text converted to ANSI, as GetWindowTextA gives it.
inline std::string WindowTextA(HWND window) {
  const int length = ::GetWindowTextLengthA(window);
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  text.resize(static_cast<std::size_t>(::GetWindowTextA(window, text.data(), length + 1)));
  return text;
}

class Button final : public ChildControl<ButtonControl> {
 public:
  using ChildControl::ChildControl;

  void SetCaption(const std::string& caption) override { ::SetWindowTextA(Window(), caption.c_str()); }
  std::string Caption() const override { return WindowTextA(Window()); }
};

}  // namespace installer
