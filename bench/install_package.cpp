// Installs a package on Linux with the installer's own worker, for the
// installation benchmark (bench/install-compare): the package file is read
// as the Windows program reads itself (program image end, then the
// trailer), every target gets a destination folder from the command line,
// and the worker that InstallerWorkerFactory makes extracts the targets while
// this thread plays the window: it runs the posted gauge steps in order until
// the worker says it is done.
//
//   install_package PACKAGE FOLDER...   (one folder per target, in order)
//
// Prints whether the installation succeeded and the gauge, and ends with 0
// when it did, 1 when it did not or could not start.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Controls.h"
#include "WideClasses.h"
#include "WideStrUtils.h"
#include "mainprocess.h"
#include "myRecord.h"

namespace {

constexpr int kExitInstalled = 0;
constexpr int kExitFailed = 1;

// The gauge without a picture: it only counts.
class CountingGauge final : public installer::GaugeControl {
 public:
  void SetVisible(bool visible) override { m_visible = visible; }
  bool Visible() const override { return m_visible; }
  void SetEnabled(bool enabled) override { m_enabled = enabled; }
  bool Enabled() const override { return m_enabled; }
  void SetLeft(int left) override { m_left = left; }
  int Left() const override { return m_left; }
  void SetMaxValue(std::int32_t maxValue) override { m_max = maxValue; }
  std::int32_t MaxValue() const override { return m_max; }
  void AddProgress(std::int32_t amount) override {
    m_progress = amount >= m_max - m_progress ? m_max : m_progress + amount;
    ++m_steps;
  }
  std::int32_t Progress() const override { return m_progress; }
  // Every AddProgress call, also those that the maximum cut short.
  std::int64_t Steps() const { return m_steps; }

 private:
  bool m_visible = true;
  bool m_enabled = true;
  int m_left = 0;
  std::int32_t m_max = 0;
  std::int32_t m_progress = 0;
  std::int64_t m_steps = 0;
};

// The window as a task queue: any thread posts, the main thread runs the
// tasks in the order posted.
class QueueWindow final : public installer::WindowControl {
 public:
  void Hide() override { m_visible = false; }
  bool Visible() const override { return m_visible; }
  void Close() override { m_visible = false; }
  void ProcessMessages() override {
    while (std::function<void()> task = TakeTask(false)) task();
  }
  void PostToUiThread(std::function<void()> task) override {
    {
      const std::lock_guard<std::mutex> lock(m_mutex);
      m_tasks.push_back(std::move(task));
    }
    m_posted.notify_one();
  }

  // Runs the posted tasks, waiting for more, until one of them sets `done`.
  void RunUntil(const bool& done) {
    while (!done) {
      if (std::function<void()> task = TakeTask(true)) task();
    }
  }

 private:
  std::function<void()> TakeTask(bool wait) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (wait) m_posted.wait(lock, [this] { return !m_tasks.empty(); });
    if (m_tasks.empty()) return {};
    std::function<void()> task = std::move(m_tasks.front());
    m_tasks.pop_front();
    return task;
  }

  bool m_visible = true;
  std::mutex m_mutex;
  std::condition_variable m_posted;
  std::deque<std::function<void()>> m_tasks;
};

int Install(const std::string& packagePath, const std::vector<std::string>& folders) {
  za::TWideFileStream package(za::Utf8ToUtf16(packagePath), za::fmOpenRead | za::fmShareDenyNone);
  const std::int64_t imageEnd = installer::ProgramImageEnd(package);
  const installer::TrailerResult trailer = installer::ParsePackageTrailer(package, imageEnd);
  if (trailer.Damage != installer::TrailerDamage::tdNone) {
    std::cerr << "install_package: " << packagePath << ": " << installer::TrailerDamageText(trailer.Damage) << "\n";
    return kExitFailed;
  }
  const std::vector<installer::TargetRecord>& records = trailer.Contents.TargetRecords;
  if (folders.size() != records.size()) {
    std::cerr << "install_package: the package has " << records.size() << " target(s), " << folders.size()
              << " folder(s) were given\n";
    return kExitFailed;
  }

  CountingGauge gauge;
  QueueWindow window;
  const installer::InstallationJob job{package, gauge, window, records, folders};
  const std::unique_ptr<installer::InstallationWorker> worker = installer::InstallerWorkerFactory()(job);
  // Set on the main thread by the last task the worker posts, so every
  // gauge step posted before it has run by then.
  bool done = false;
  worker->OnInstallationDone = [&window, &done](installer::InstallationWorker&) {
    window.PostToUiThread([&done] { done = true; });
  };
  worker->Start();
  window.RunUntil(done);

  const bool succeeded = worker->Succeeded();
  std::cout << "Succeeded: " << (succeeded ? "yes" : "no") << "\n"
            << "Gauge: " << gauge.Progress() << " of " << gauge.MaxValue() << " (" << gauge.Steps() << " steps)\n";
  if (!succeeded) std::cout << "ArchiveErrorCode: " << installer::ArchiveErrorCode.load() << "\n";
  return succeeded ? kExitInstalled : kExitFailed;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "Usage: install_package PACKAGE FOLDER...   (one destination folder per target)\n";
    return kExitFailed;
  }
  try {
    return Install(argv[1], std::vector<std::string>(argv + 2, argv + argc));
  } catch (const std::exception& e) {
    std::cerr << "install_package: " << e.what() << "\n";
  } catch (...) {
    std::cerr << "install_package: unknown error\n";
  }
  return kExitFailed;
}
