// The silent run: Check and Install without a window, driven on this
// thread.

#include "SilentRun.h"

#include <string>
#include <utility>

#include "InstallerOptions.h"

namespace installer {

void SilentWindow::Close() {
  std::lock_guard lock(m_mutex);
  m_closed = true;
  m_posted.notify_all();
}

void SilentWindow::PostToUiThread(std::function<void()> task) {
  std::lock_guard lock(m_mutex);
  m_tasks.push_back(std::move(task));
  m_posted.notify_all();
}

void SilentWindow::RunUntilClosed(const TimerControl& timer, const std::function<void()>& onTimer) {
  for (;;) {
    if (timer.Enabled()) {
      onTimer();
      continue;
    }
    std::function<void()> task;
    {
      std::unique_lock lock(m_mutex);
      m_posted.wait(lock, [this] { return m_closed || !m_tasks.empty(); });
      if (m_closed) return;
      task = std::move(m_tasks.front());
      m_tasks.pop_front();
    }
    task();
  }
}

std::int32_t SilentExitCode(bool packageLoaded, CheckResult check, bool installationStarted,
                            std::int32_t formExitCode) {
  if (!packageLoaded) return kExitPackageDamaged;
  if (!installationStarted) {
    // A Check step that found everything and still installed nothing was
    // stopped by an error.
    const std::int32_t code = CheckExitCode(check, packageLoaded);
    return code == kExitWouldInstall ? kExitInstallationFailed : code;
  }
  // A failure that the engine did not report through its failure event
  // (an archive that cannot be opened, a worker that cannot start) leaves
  // no error code; 0 would read as "nothing installed".
  return formExitCode != 0 ? formExitCode : kExitInstallationFailed;
}

std::int32_t RunSilently(TForm2& form, SilentForm2& window) {
  // Activation loads the package and takes the installation lock; the
  // elevated copy starts installing there, a /CHECK run checks there.
  form.FormActivate();
  if (form.AnotherInstallationRunning()) return kExitInProgress;
  if (form.CheckOnly()) return CheckExitCode(form.LastCheck(), form.PackageLoaded());
  if (form.PackageLoaded() && !form.InstallationStarted()) {
    form.BitBtnInstallClick();                                                   // Check
    if (form.LastCheck() == CheckResult::crDetected) form.BitBtnInstallClick();  // Install
  }
  if (form.InstallationStarted()) {
    window.Form.RunUntilClosed(window.TimerClose, [&form] { form.TimerCloseTimer(); });
  }
  return SilentExitCode(form.PackageLoaded(), form.LastCheck(), form.InstallationStarted(), form.ExitCode());
}

}  // namespace installer
