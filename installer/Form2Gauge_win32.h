#pragma once
// The percentage gauge of the main window: a window class of its own that
// paints a sky-blue bar on white with the percentage in bold in its centre.
// It answers the progress bar's PBM_GETPOS, PBM_GETRANGE, PBM_SETRANGE32,
// PBM_SETPOS and PBM_DELTAPOS, so that other processes can read and move it.

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <utility>

#include "ControlKit_win32.h"
#include "Controls.h"

namespace installer {

class Form2Gauge final : public ChildControl<GaugeControl> {
 public:
  // Registers the window class (once per process; later calls do nothing).
  // Throws std::runtime_error when the system refuses it.
  static void RegisterWindowClass(HINSTANCE instance);

  // Creates the gauge window, visible, as child `id` of `parent` with the
  // given device-pixel bounds. `font` outlives the gauge. Throws
  // std::runtime_error when the window cannot be created.
  Form2Gauge(HINSTANCE instance, HWND parent, int id, const RECT& bounds, const DpiScale& scale, HFONT font);
  // The window stays with its parent; it stops reaching this object.
  ~Form2Gauge() override;

  // The range starts at 0. MaxValue, Progress and AddProgress may be used
  // from any thread: the values are atomic and a change only invalidates
  // the window, which repaints on its own thread.
  void SetMaxValue(std::int32_t maxValue) override;
  std::int32_t MaxValue() const override { return m_max.load(); }
  void AddProgress(std::int32_t amount) override;
  std::int32_t Progress() const override { return m_position.load(); }

  // The whole percentage shown for a position within a range (0 for an
  // empty range).
  static int Percent(std::int32_t minimum, std::int32_t maximum, std::int32_t position);
  // The width in pixels of the bar for a position, in a gauge `width` wide.
  static int BarWidth(std::int32_t minimum, std::int32_t maximum, std::int32_t position, int width);

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
  void Paint();
  // Stores `position` clamped to the range; returns the previous position.
  std::int32_t SetPosition(std::int64_t position);
  void Refresh();
  // What the gauge shows for a position: the bar's width and the percentage.
  std::pair<int, int> Drawn(std::int32_t position) const;

  HFONT m_font;
  std::atomic<std::int32_t> m_min{0};
  std::atomic<std::int32_t> m_max{100};
  std::atomic<std::int32_t> m_position{0};
};

}  // namespace installer
