// Installs a package on Linux with the installer's own worker, for the
// installation benchmark (bench/install-compare): the package file is read
// as the Windows program reads itself (program image end, then the
// trailer), every target gets a destination folder from the command line,
// and the worker that InstallerWorkerFactory makes extracts the targets while
// this thread plays the window: it runs the posted gauge steps in order until
// the worker says it is done.
//
//   install_package [--kill-after-calls N] PACKAGE FOLDER...
//   install_package --recover FOLDER...
//
// Prints whether the installation succeeded and the gauge, and ends with 0
// when it did, 1 when it did not or could not start. --kill-after-calls
// stops the process as a power cut would (SIGKILL) at the N-th file-system
// call of the installation's transaction; --recover finishes what a journal
// in the first target's folder left, as the installer's next start does.

#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdlib>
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
#include "InstallTransaction.h"
#include "WideClasses.h"
#include "WideStrUtils.h"
#include "mainprocess.h"
#include "myRecord.h"

namespace {

constexpr int kExitInstalled = 0;
constexpr int kExitFailed = 1;

constexpr const char* kUsage =
    "Usage: install_package [--kill-after-calls N] PACKAGE FOLDER...  (one destination folder per target)\n"
    "       install_package --recover FOLDER...\n"
    "       install_package --help\n"
    "\n"
    "Installs PACKAGE on Linux with the installer's own worker: every target is staged, then\n"
    "committed, or rolled back on a failure. --kill-after-calls N ends the process with SIGKILL\n"
    "at the N-th file-system call of the transaction (a crash harness's power cut). --recover\n"
    "finishes what an interrupted installation's journal in each FOLDER left: a rollback, or the\n"
    "clean-up of a commit that had ended.\n"
    "Exit codes: 0 installed (or recovered cleanly), 1 failed.\n";

// The transaction's calls, counted; the process ends at call `killAt`.
class KillingFiles final : public installer::TransactionFiles {
 public:
  explicit KillingFiles(long killAt) : m_killAt(killAt) {}
  bool FileExists(const std::u16string& path) override { return Step(), TransactionFiles::FileExists(path); }
  bool FolderExists(const std::u16string& path) override { return Step(), TransactionFiles::FolderExists(path); }
  bool MakeFolders(const std::u16string& path) override { return Step(), TransactionFiles::MakeFolders(path); }
  bool Move(const std::u16string& from, const std::u16string& to) override {
    return Step(), TransactionFiles::Move(from, to);
  }
  bool Delete(const std::u16string& path) override { return Step(), TransactionFiles::Delete(path); }
  bool RemoveFolder(const std::u16string& path) override { return Step(), TransactionFiles::RemoveFolder(path); }
  bool SetAttributes(const std::u16string& path, std::uint32_t attributes) override {
    return Step(), TransactionFiles::SetAttributes(path, attributes);
  }
  std::vector<std::u16string> List(const std::u16string& folder, const std::u16string& pattern) override {
    return Step(), TransactionFiles::List(folder, pattern);
  }
  bool AppendDurably(const std::u16string& path, std::string_view text) override {
    return Step(), TransactionFiles::AppendDurably(path, text);
  }

 private:
  void Step() {
    if (++m_calls < m_killAt) return;
#ifdef SIGKILL
    std::raise(SIGKILL);
#endif
    std::_Exit(137);
  }

  long m_killAt;
  long m_calls = 0;

 public:
  long Calls() const { return m_calls; }
};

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

int Install(const std::string& packagePath, const std::vector<std::string>& folders,
            installer::TransactionFiles* files) {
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
  installer::InstallationJob job{package, gauge, window, records, folders};
  job.Files = files;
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
  if (const auto* killing = dynamic_cast<const KillingFiles*>(files))
    std::cout << "Transaction calls: " << killing->Calls() << "\n";
  return succeeded ? kExitInstalled : kExitFailed;
}

int Recover(const std::vector<std::string>& folders) {
  installer::TransactionFiles files;
  bool clean = true;
  for (const std::string& folder : folders) {
    const installer::RecoveryResult result = installer::RecoverFolder(
        files, za::Utf8ToUtf16(folder), [](const std::u16string& line) { std::cout << za::Utf16ToUtf8(line) << "\n"; });
    switch (result.What) {
      case installer::RecoveryResult::Kind::None:
        std::cout << folder << ": no journal\n";
        break;
      case installer::RecoveryResult::Kind::Unreadable:
        clean = false;
        break;
      case installer::RecoveryResult::Kind::RolledBack:
      case installer::RecoveryResult::Kind::Finished:
        for (const auto& file : result.Outcome.NotRestored)
          std::cout << "Not restored: " << za::Utf16ToUtf8(file.Destination) << "\n";
        for (const std::u16string& path : result.Outcome.Left) std::cout << "Left: " << za::Utf16ToUtf8(path) << "\n";
        clean = clean && result.Outcome.Clean();
        break;
    }
  }
  return clean ? kExitInstalled : kExitFailed;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
    std::cout << kUsage;
    return kExitInstalled;
  }
  try {
    if (!args.empty() && args[0] == "--recover" && args.size() >= 2)
      return Recover(std::vector<std::string>(args.begin() + 1, args.end()));
    std::unique_ptr<KillingFiles> killing;
    if (args.size() >= 2 && args[0] == "--kill-after-calls") {
      const long killAt = std::strtol(args[1].c_str(), nullptr, 10);
      if (killAt <= 0) {
        std::cerr << kUsage;
        return kExitFailed;
      }
      killing = std::make_unique<KillingFiles>(killAt);
      args.erase(args.begin(), args.begin() + 2);
    }
    if (args.empty() || args[0].starts_with("--")) {
      std::cerr << kUsage;
      return kExitFailed;
    }
    return Install(args[0], std::vector<std::string>(args.begin() + 1, args.end()), killing.get());
  } catch (const std::exception& e) {
    std::cerr << "install_package: " << e.what() << "\n";
  } catch (...) {
    std::cerr << "install_package: unknown error\n";
  }
  return kExitFailed;
}
