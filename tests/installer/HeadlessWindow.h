#pragma once
// The window without a window, for running TForm2's workflow in tests: it
// keeps a log of the window-level events (repaints, hide, close) in the
// order they happened, and runs posted tasks when the test says so.

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "Controls.h"
#include "HeadlessControls.h"

namespace installer::testing {

using installer::HeadlessAnimation;
using installer::HeadlessButton;
using installer::HeadlessGauge;
using installer::HeadlessMemo;
using installer::HeadlessPanel;
using installer::HeadlessTimer;

class HeadlessWindow final : public WindowControl {
 public:
  void Hide() override {
    m_visible = false;
    Events.push_back("hide");
  }
  bool Visible() const override { return m_visible; }
  void Close() override {
    m_closed = true;
    Events.push_back("close");
  }
  void ProcessMessages() override {
    Events.push_back("repaint");
    if (OnProcessMessages) OnProcessMessages();
  }
  void PostToUiThread(std::function<void()> task) override { m_posted.push_back(std::move(task)); }

  // Runs the posted tasks, including those they post, as the message loop
  // would.
  void RunPosted() {
    while (!m_posted.empty()) {
      auto task = std::move(m_posted.front());
      m_posted.pop_front();
      task();
    }
  }
  bool Closed() const { return m_closed; }

  std::vector<std::string> Events;
  // Called at each repaint point, for inspecting the window mid-operation.
  std::function<void()> OnProcessMessages;

 private:
  std::deque<std::function<void()>> m_posted;
  bool m_visible = true;
  bool m_closed = false;
};

// The main window's components in their designed start state.
using HeadlessForm2 = HeadlessForm2Of<HeadlessWindow>;

}  // namespace installer::testing
