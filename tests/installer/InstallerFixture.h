#pragma once
// The installation worker's test fixture: a package of targets, a worker
// with real extraction into a temporary folder, a gauge and a window that
// record their callers, and the report and log the worker left.

#include <gtest/gtest.h>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>
#include "FakeOsServices.h"
#include "HeadlessWindow.h"
#include "MemoryLogFile.h"
#include "TestFiles.h"
#include "TestPackage.h"
#include "TestZipBuilder.h"
#include "WideSysUtils.h"
#include "WideSystem.h"
#include "WideWindows.h"
#include "ZAConst.h"
#include "main.h"
#include "mainprocess.h"

namespace installer {
namespace testing {

using za::test::TempFolder;
using za::test::TestZipBuilder;
using Lines = std::vector<std::string>;

// Far beyond what any run here takes; only a hung worker reaches it.
constexpr auto kWaitLimit = std::chrono::seconds(120);

// The set of threads that called a control.
class CallerLog {
 public:
  void Record() {
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_callers.insert(std::this_thread::get_id());
  }
  std::set<std::thread::id> Callers() const {
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_callers;
  }

 private:
  mutable std::mutex m_mutex;
  std::set<std::thread::id> m_callers;
};

// A gauge that remembers which threads called it.
class RecordingGauge final : public GaugeControl {
 public:
  void SetVisible(bool visible) override {
    Log.Record();
    m_gauge.SetVisible(visible);
  }
  bool Visible() const override {
    Log.Record();
    return m_gauge.Visible();
  }
  void SetEnabled(bool enabled) override {
    Log.Record();
    m_gauge.SetEnabled(enabled);
  }
  bool Enabled() const override {
    Log.Record();
    return m_gauge.Enabled();
  }
  void SetLeft(int left) override {
    Log.Record();
    m_gauge.SetLeft(left);
  }
  int Left() const override {
    Log.Record();
    return m_gauge.Left();
  }
  void SetMaxValue(std::int32_t maxValue) override {
    Log.Record();
    m_gauge.SetMaxValue(maxValue);
  }
  std::int32_t MaxValue() const override {
    Log.Record();
    return m_gauge.MaxValue();
  }
  void AddProgress(std::int32_t amount) override {
    Log.Record();
    m_gauge.AddProgress(amount);
  }
  std::int32_t Progress() const override {
    Log.Record();
    return m_gauge.Progress();
  }

  mutable CallerLog Log;

 private:
  testing::HeadlessGauge m_gauge;
};

// A window whose posted tasks may come from any thread; they run on the
// thread that calls RunPosted or RunUntil, as the message loop would run
// them. Every other call is logged with its thread.
class PostingWindow final : public WindowControl {
 public:
  void Hide() override {
    Log.Record();
    m_visible = false;
  }
  bool Visible() const override {
    Log.Record();
    return m_visible;
  }
  void Close() override { Log.Record(); }
  void ProcessMessages() override { Log.Record(); }
  void PostToUiThread(std::function<void()> task) override {
    {
      const std::lock_guard<std::mutex> lock(m_mutex);
      m_posted.push_back(std::move(task));
    }
    m_arrived.notify_all();
  }

  void RunPosted() {
    while (std::function<void()> task = Take(false)) task();
  }
  // Runs posted tasks as they come until `done` holds; false when it did
  // not within the limit.
  bool RunUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      if (std::function<void()> task = Take(true)) task();
    }
    return true;
  }
  std::size_t Pending() const {
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_posted.size();
  }

  mutable CallerLog Log;

 private:
  std::function<void()> Take(bool wait) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (wait) m_arrived.wait_for(lock, std::chrono::milliseconds(100), [this] { return !m_posted.empty(); });
    if (m_posted.empty()) return nullptr;
    std::function<void()> task = std::move(m_posted.front());
    m_posted.pop_front();
    return task;
  }

  mutable std::mutex m_mutex;
  std::condition_variable m_arrived;
  std::deque<std::function<void()>> m_posted;
  bool m_visible = true;
};

inline std::vector<std::uint8_t> Zip(const TestZipBuilder& builder) { return builder.Build().bytes; }

inline std::string Ansi(const std::u16string& path) { return za::WideToAnsi(path); }

// Public throughout, so that one test can drive several installations.
class InstallerTest : public ::testing::Test {
 public:
  InstallerTest() { ArchiveErrorCode = 0; }
  ~InstallerTest() override { ArchiveErrorCode = 0; }

  // Target k of the package: its archive bytes (placed behind the image),
  // its destination ("" for none) and its FileCount.
  void AddTarget(std::vector<std::uint8_t> archive, std::string destination, std::int32_t fileCount) {
    package.Archives.push_back(std::move(archive));
    TestTarget target;
    target.FileCount = fileCount;
    package.Targets.push_back(target);
    destinations.push_back(std::move(destination));
  }

  // Creates the worker on this thread, which plays the UI thread, starts it
  // and waits for its notice; then lets its thread end and runs what it
  // posted.
  void Install() {
    packageFile = std::make_unique<za::TZAMemoryStream>(package.Bytes());
    TrailerResult trailer = ParsePackageTrailer(*packageFile, 0);
    ASSERT_EQ(trailer.Damage, TrailerDamage::tdNone);
    records = trailer.Contents.TargetRecords;

    InstallationJob job{*packageFile, gauge, window, records, destinations, &log, true};
    job.Files = files;
    job.FreeSpace = freeSpace;
    job.RecoveryFolder = recoveryFolder;
    job.LockName = lockName;
    std::unique_ptr<InstallationWorker> worker = InstallerWorkerFactory(holders)(job);
    maxAtCreation = gauge.MaxValue();
    progressAtCreation = gauge.Progress();
    worker->OnInstallationDone = [this, &worker](InstallationWorker& sender) {
      const std::lock_guard<std::mutex> lock(mutex);
      ++notices;
      senderIsWorker = &sender == worker.get();
      filesAtNotice = root.List();
      noticed.notify_all();
    };
    worker->Start();
    {
      std::unique_lock<std::mutex> lock(mutex);
      ASSERT_TRUE(noticed.wait_for(lock, kWaitLimit, [this] { return notices > 0; })) << "no notice";
    }
    succeeded = worker->Succeeded();
    report = worker->Report();
    worker.reset();
    EXPECT_EQ(notices, 1);
    EXPECT_TRUE(senderIsWorker);
    EXPECT_EQ(filesAtNotice, root.List()) << "the notice comes after the last target";
    window.RunPosted();
    const std::set<std::thread::id> uiThread{std::this_thread::get_id()};
    EXPECT_EQ(gauge.Log.Callers(), uiThread) << "the gauge is used on the UI thread only";
    EXPECT_TRUE(window.Log.Callers().empty()) << "the worker only posts to the window";
  }

  std::string Folder(std::u16string_view name) const { return Ansi(root.Join(name)); }
  std::string Content(std::u16string_view relative) const {
    return za::test::ReadFileText(std::filesystem::path(root.FsPath()) / std::filesystem::path(relative));
  }

  TempFolder root;
  TestPackage package;
  std::vector<std::string> destinations;
  RecordingGauge gauge;
  PostingWindow window;
  std::unique_ptr<za::TZAMemoryStream> packageFile;
  std::vector<TargetRecord> records;
  Lines written;
  InstallLog log{std::make_unique<testing::MemoryLogFile>(written), 1};
  // Who the worker is told holds a file in use.
  FileHoldersLookup holders = ProgramsHoldingFile;
  // The transaction's file-system calls; null: the system's.
  TransactionFiles* files = nullptr;
  // The volumes' free space; null: the system's.
  std::function<bool(const std::u16string&, std::uint64_t&, std::u16string&)> freeSpace;
  // Where the journal is announced, under which lock; empty: nowhere.
  std::u16string recoveryFolder;
  std::string lockName;

  std::mutex mutex;
  std::condition_variable noticed;
  int notices = 0;
  bool senderIsWorker = false;
  std::vector<std::string> filesAtNotice;
  bool succeeded = false;
  InstallReport report;
  std::int32_t maxAtCreation = -1;
  std::int32_t progressAtCreation = -1;
};

}  // namespace testing
}  // namespace installer
