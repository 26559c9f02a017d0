/*
 * Stores what is set on each control and hands it back through the getters, with no painting,
 * messages or timing behind it. The Headless template implements visibility, enabling and left
 * position once for whichever interface it is given, and the button, memo, animation and gauge
 * classes add their own state. HeadlessForm2Of owns one set and passes it on through Controls(),
 * so what is written through the interfaces can be read from its members. Nothing here locks, so
 * threads sharing a set must synchronise themselves.
 */
#pragma once
// Controls without a window: they hold the state the Win32 controls would
// show. The silent run drives TForm2 through them, and the tests inspect
// them.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "Controls.h"

namespace installer {

// The state every control keeps, on top of the interface it implements.
template <typename Interface>
class Headless : public Interface {
 public:
  Headless(bool visible, int left) : m_visible(visible), m_left(left) {}
  void SetVisible(bool visible) override { m_visible = visible; }
  bool Visible() const override { return m_visible; }
  void SetEnabled(bool enabled) override { m_enabled = enabled; }
  bool Enabled() const override { return m_enabled; }
  void SetLeft(int left) override { m_left = left; }
  int Left() const override { return m_left; }

 private:
  bool m_visible;
  bool m_enabled = true;
  int m_left;
};

class HeadlessButton final : public Headless<ButtonControl> {
 public:
  HeadlessButton(std::string caption, int left) : Headless(true, left), m_caption(std::move(caption)) {}
  void SetCaption(const std::string& caption) override { m_caption = caption; }
  std::string Caption() const override { return m_caption; }

 private:
  std::string m_caption;
};

class HeadlessMemo final : public Headless<MemoControl> {
 public:
  HeadlessMemo() : Headless(true, 14) {}
  void Clear() override { m_lines.clear(); }
  void AddLine(const std::string& line) override { m_lines.push_back(line); }
  void SetLines(const std::vector<std::string>& lines) override { m_lines = lines; }
  std::vector<std::string> Lines() const override { return m_lines; }

 private:
  std::vector<std::string> m_lines;
};

class HeadlessAnimation final : public Headless<AnimationControl> {
 public:
  // Starts hidden and stopped. Visibility and playing are independent: Play does not show the
  // animation, and hiding it does not stop it.
  explicit HeadlessAnimation(int left) : Headless(false, left) {}
  void Play() override { m_playing = true; }
  void Stop() override { m_playing = false; }
  bool Playing() const override { return m_playing; }

 private:
  bool m_playing = false;
};

class HeadlessPanel final : public Headless<Control> {
 public:
  HeadlessPanel() : Headless(false, 79) {}
};

class HeadlessGauge final : public Headless<GaugeControl> {
 public:
  HeadlessGauge() : Headless(true, 0) {}
  void SetMaxValue(std::int32_t maxValue) override { m_max = maxValue; }
  std::int32_t MaxValue() const override { return m_max; }
  // Caps the sum at the maximum: at 90 of 100, adding 25 gives 100. Only this call applies the
  // cap, so after SetMaxValue lowers the maximum, Progress keeps its old value until the next
  // addition.
  void AddProgress(std::int32_t amount) override { m_progress = std::min(m_max, m_progress + amount); }
  std::int32_t Progress() const override { return m_progress; }

 private:
  std::int32_t m_max = 100;
  std::int32_t m_progress = 0;
};

// Holds just the flag, off at first. No time passes here and no event is raised, so enabling it
// has no effect beyond what Enabled returns.
class HeadlessTimer final : public TimerControl {
 public:
  void SetEnabled(bool enabled) override { m_enabled = enabled; }
  bool Enabled() const override { return m_enabled; }

 private:
  bool m_enabled = false;
};

// The main window's components in their designed start state, around a
// window of the caller's kind: the silent run's, or a test's.
template <typename Window>
struct HeadlessForm2Of {
  Window Form;
  HeadlessMemo Memo1;
  HeadlessButton BitBtnInstall{"Check", 49};
  HeadlessButton BitBtnExit{"Exit", 325};
  HeadlessPanel PanelAnim;
  HeadlessGauge Gauge;
  HeadlessAnimation AnimateSearchingKey{192};
  HeadlessAnimation AnimateCopyFiles{66};
  HeadlessTimer TimerClose;

  Form2Controls Controls() {
    // The order matters: the two buttons share a type, as do the two animations, so swapping
    // either pair would still compile.
    return Form2Controls{
        Form, Memo1, BitBtnInstall, BitBtnExit, PanelAnim, Gauge, AnimateSearchingKey, AnimateCopyFiles, TimerClose};
  }
};

}  // namespace installer
