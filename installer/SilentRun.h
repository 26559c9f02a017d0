#pragma once
// The silent run (/S): TForm2's workflow without a window and without a
// person. The Check step runs, then the Install step, in the window's order;
// the worker's notices are handled on this thread, as the message loop would
// handle them; every text goes to the log; the exit code tells the outcome.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

#include "Controls.h"
#include "HeadlessControls.h"
#include "InstallLog.h"
#include "main.h"

namespace installer {

// The window of a silent run: never shown. Tasks posted from any thread run
// on the thread that calls RunUntilClosed.
class SilentWindow final : public WindowControl {
 public:
  void Hide() override {}
  bool Visible() const override { return false; }
  void Close() override;
  void ProcessMessages() override {}
  void PostToUiThread(std::function<void()> task) override;

  // Runs posted tasks until Close. Whenever the close timer is enabled (the
  // run ends itself), `onTimer` runs at once instead of waiting for a tick.
  void RunUntilClosed(const TimerControl& timer, const std::function<void()>& onTimer);

 private:
  std::mutex m_mutex;
  std::condition_variable m_posted;
  std::deque<std::function<void()>> m_tasks;
  bool m_closed = false;
};

// The main window's components for a silent run.
using SilentForm2 = HeadlessForm2Of<SilentWindow>;

// The exit code of a silent run: the package could not be loaded, or the
// Check step ended with `check` and no installation started, or the
// installation ended with the form's exit code (255 or the engine's error
// code; 0 when the failure left none).
std::int32_t SilentExitCode(bool packageLoaded, CheckResult check, bool installationStarted, std::int32_t formExitCode);

// Runs `form` (made with RunOptions::Silent and `window`'s controls) from
// activation to its end: loads the package, takes the installation lock,
// checks, detects and installs (an elevated copy installs at once; a
// /CHECK run only checks), and gives the installer's own exit code. The
// caller logs it.
std::int32_t RunSilently(TForm2& form, SilentForm2& window);

}  // namespace installer
