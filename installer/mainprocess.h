#pragma once
// The installation worker as the main window sees it. The worker runs the
// targets' extraction away from the UI thread and reports once, through
// OnInstallationDone, from its own thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Controls.h"
#include "ZAStream.h"
#include "myRecord.h"

namespace installer {

// The engine's error code of the last file failure reported in this process;
// 0 until one is reported, never reset.
extern std::atomic<std::int32_t> ArchiveErrorCode;

class InstallationWorker {
 public:
  virtual ~InstallationWorker() = default;
  // Lets the worker run; called once, after OnInstallationDone was set.
  virtual void Start() = 0;
  // Read by the window when it is notified.
  virtual bool Succeeded() const = 0;

  // Called once, on the worker's thread, after the last target.
  std::function<void(InstallationWorker& sender)> OnInstallationDone;
};

// What a worker is created from. Every reference outlives the worker.
struct InstallationJob {
  za::TZAStream& PackageFile;
  GaugeControl& Gauge;
  const std::vector<TargetRecord>& TargetRecords;
  const std::vector<std::string>& DestinationFolders;
};

// Creates a worker, suspended, for a job; the worker sets the gauge's range
// on the calling thread.
using WorkerFactory = std::function<std::unique_ptr<InstallationWorker>(const InstallationJob& job)>;

// A factory whose workers extract nothing: they set the gauge's range to 0
// and report success at once when started. Stands in until the extracting
// worker exists.
WorkerFactory NoExtractionWorkerFactory();

}  // namespace installer
