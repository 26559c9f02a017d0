// The main window's percentage gauge (see Form2Gauge_win32.h): its window
// class, painting and the progress bar messages it answers.

#include "Form2Gauge_win32.h"

#include <commctrl.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "Form2Ids.h"

namespace installer {

namespace {

constexpr COLORREF kBackColor = RGB(255, 255, 255);
constexpr COLORREF kBarColor = RGB(166, 202, 240);  // sky blue
constexpr COLORREF kTextColor = RGB(0, 0, 0);

// BeginPaint and EndPaint around one WM_PAINT.
class PaintScope {
 public:
  // BeginPaint also clears the update region; without it the system would go on sending WM_PAINT.
  // Pairing it with the destructor means EndPaint runs on each way out of Paint.
  explicit PaintScope(HWND window) : m_window(window) { m_dc = ::BeginPaint(window, &m_paint); }
  ~PaintScope() { ::EndPaint(m_window, &m_paint); }
  PaintScope(const PaintScope&) = delete;
  PaintScope& operator=(const PaintScope&) = delete;
  HDC Dc() const { return m_dc; }

 private:
  HWND m_window;
  PAINTSTRUCT m_paint{};
  HDC m_dc;
};

}  // namespace

void Form2Gauge::RegisterWindowClass(HINSTANCE instance) {
  WNDCLASSEXW existing{};
  existing.cbSize = sizeof existing;
  if (::GetClassInfoExW(instance, kGaugeClassName, &existing)) return;
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  // A resize repaints the whole gauge, not just the uncovered strip, because both the bar's width
  // and the centred text depend on the client size.
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = &Form2Gauge::WindowProc;
  wc.hInstance = instance;
  wc.hCursor = ::LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  wc.lpszClassName = kGaugeClassName;
  if (::RegisterClassExW(&wc) == 0) throw std::runtime_error("Cannot register the gauge window class");
}

Form2Gauge::Form2Gauge(HINSTANCE instance, HWND parent, int id, const RECT& bounds, const DpiScale& scale, HFONT font)
    : ChildControl<GaugeControl>(scale, 0), m_font(font) {
  // The last argument reaches WindowProc in WM_NCCREATE, which ties the window to this object.
  // Messages sent while the window is being created get default handling, since Window() cannot
  // match the new handle before AttachWindow.
  HWND window = ::CreateWindowExW(0, kGaugeClassName, L"", WS_CHILD | WS_VISIBLE, bounds.left, bounds.top,
                                  bounds.right - bounds.left, bounds.bottom - bounds.top, parent,
                                  reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, this);
  if (window == nullptr) throw std::runtime_error("Cannot create the gauge window");
  AttachWindow(window);
}

Form2Gauge::~Form2Gauge() {
  // The parent may have destroyed the window already, hence the check. With the pointer cleared,
  // WindowProc passes later messages to DefWindowProcW and does not touch the dead object.
  if (::IsWindow(Window())) ::SetWindowLongPtrW(Window(), GWLP_USERDATA, 0);
}

// Rounds down, so 100 appears only at the maximum: 2 in a range of 0 to 3 gives 200 / 3 = 66. The
// 64-bit arithmetic keeps the widest range and the multiplication by 100 from overflowing.
int Form2Gauge::Percent(std::int32_t minimum, std::int32_t maximum, std::int32_t position) {
  if (maximum <= minimum) return 0;
  const std::int64_t span = static_cast<std::int64_t>(maximum) - minimum;
  const std::int64_t done = std::clamp<std::int64_t>(static_cast<std::int64_t>(position) - minimum, 0, span);
  return static_cast<int>(done * 100 / span);
}

void Form2Gauge::SetMaxValue(std::int32_t maxValue) {
  m_max.store(maxValue);
  // Must follow the store of the new maximum, as it clamps the position again: at 80, a new
  // maximum of 50 pulls it back to 50.
  SetPosition(m_position.load());
  Refresh();
}

void Form2Gauge::AddProgress(std::int32_t amount) {
  std::int32_t current = m_position.load();
  std::int32_t next = current;
  for (;;) {
    // The sum is taken in 64 bits, so a large amount hits the clamp instead of overflowing.
    const std::int64_t wanted = static_cast<std::int64_t>(current) + amount;
    // std::clamp needs its lower bound not to exceed the upper one; std::max ensures this when the
    // maximum is below the minimum.
    next =
        static_cast<std::int32_t>(std::clamp<std::int64_t>(wanted, m_min.load(), std::max(m_min.load(), m_max.load())));
    // When another thread has changed the position, the exchange fails and loads the new value
    // into current, so the next round adds to that and no step is lost. On success current is the
    // value replaced, which the comparison below needs.
    if (m_position.compare_exchange_weak(current, next)) break;
  }
  // An installation moves the gauge once per file: repaint only when the
  // bar or the percentage would look different, not thousands of times.
  if (Drawn(current) != Drawn(next)) Refresh();
}

std::int32_t Form2Gauge::SetPosition(std::int64_t position) {
  const std::int32_t low = m_min.load();
  const std::int32_t high = std::max(low, m_max.load());
  return m_position.exchange(static_cast<std::int32_t>(std::clamp<std::int64_t>(position, low, high)));
}

// Scales by pixels, not by the rounded percentage, so the bar moves more finely than the text: in
// a range of 0 to 200 and a width of 280, position 1 gives 1 pixel while Percent gives 0.
int Form2Gauge::BarWidth(std::int32_t minimum, std::int32_t maximum, std::int32_t position, int width) {
  if (maximum <= minimum) return 0;
  const std::int64_t span = static_cast<std::int64_t>(maximum) - minimum;
  const std::int64_t done = std::clamp<std::int64_t>(static_cast<std::int64_t>(position) - minimum, 0, span);
  return static_cast<int>(done * width / span);
}

std::pair<int, int> Form2Gauge::Drawn(std::int32_t position) const {
  RECT client{};
  if (Window() != nullptr) ::GetClientRect(Window(), &client);
  const std::int32_t low = m_min.load();
  const std::int32_t high = m_max.load();
  return {BarWidth(low, high, position, client.right - client.left), Percent(low, high, position)};
}

void Form2Gauge::Refresh() {
  // Nothing is drawn here; several changes before the next WM_PAINT end in one repaint.
  if (Window() != nullptr) ::InvalidateRect(Window(), nullptr, FALSE);
}

LRESULT CALLBACK Form2Gauge::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<Form2Gauge*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  // self was read just before, so the object still handles this last message.
  if (message == WM_NCDESTROY) ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
  if (self == nullptr || self->Window() != window) return ::DefWindowProcW(window, message, wParam, lParam);
  // Nothing in HandleMessage throws; the guard keeps it that way for the
  // 32-bit build, where an exception cannot cross this frame.
  try {
    return self->HandleMessage(message, wParam, lParam);
  } catch (...) {
    return 0;
  }
}

LRESULT Form2Gauge::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_ERASEBKGND:
      return 1;  // WM_PAINT covers every pixel
    case WM_PAINT:
      Paint();
      return 0;
    case PBM_GETPOS:
      return m_position.load();
    case PBM_GETRANGE: {
      // The structure is filled only for callers in this thread: the
      // pointer of another process means nothing here.
      if (lParam != 0 && ::InSendMessageEx(nullptr) == ISMEX_NOSEND) {
        auto* range = reinterpret_cast<PBRANGE*>(lParam);
        range->iLow = m_min.load();
        range->iHigh = m_max.load();
      }
      return wParam != 0 ? m_min.load() : m_max.load();
    }
    case PBM_SETRANGE32: {
      // Only the low 16 bits of each end fit in this result: a maximum of 70000 comes back as
      // 4464. PBM_GETRANGE returns the full value.
      const LRESULT previous = MAKELRESULT(LOWORD(m_min.load()), LOWORD(m_max.load()));
      m_min.store(static_cast<std::int32_t>(wParam));
      m_max.store(static_cast<std::int32_t>(lParam));
      SetPosition(m_position.load());
      Refresh();
      return previous;
    }
    case PBM_SETPOS: {
      const std::int32_t previous = SetPosition(static_cast<std::int32_t>(wParam));
      Refresh();
      return previous;
    }
    case PBM_DELTAPOS: {
      const std::int32_t previous = m_position.load();
      // The cast turns wParam back into a signed step, so a negative delta moves the gauge
      // backwards, down to the minimum.
      AddProgress(static_cast<std::int32_t>(wParam));
      return previous;
    }
    default:
      return ::DefWindowProcW(Window(), message, wParam, lParam);
  }
}

void Form2Gauge::Paint() {
  PaintScope paint(Window());
  RECT client{};
  ::GetClientRect(Window(), &client);
  // Each value is read once, so the bar and the text agree even if another thread moves the gauge
  // during painting.
  const std::int32_t low = m_min.load();
  const std::int32_t high = m_max.load();
  const std::int32_t position = m_position.load();

  // The bar grows with the position itself; the text shows whole percents.
  const int barWidth = BarWidth(low, high, position, client.right - client.left);
  RECT bar = client;
  bar.right = client.left + barWidth;
  RECT rest = client;
  // The two rectangles meet at bar.right and together fill the client area, which the
  // WM_ERASEBKGND answer relies on.
  rest.left = bar.right;
  const za::UniqueBrush barBrush(::CreateSolidBrush(kBarColor));
  const za::UniqueBrush backBrush(::CreateSolidBrush(kBackColor));
  if (barWidth > 0) ::FillRect(paint.Dc(), &bar, barBrush.Get());
  if (rest.right > rest.left) ::FillRect(paint.Dc(), &rest, backBrush.Get());

  wchar_t text[16];
  std::swprintf(text, sizeof text / sizeof text[0], L"%d%%", Percent(low, high, position));
  // Declared after paint, so it is destroyed before EndPaint releases the device context.
  SelectScope font(paint.Dc(), m_font);
  ::SetBkMode(paint.Dc(), TRANSPARENT);
  ::SetTextColor(paint.Dc(), kTextColor);
  ::DrawTextW(paint.Dc(), text, -1, &client, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
}

}  // namespace installer
