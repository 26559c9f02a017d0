#include "mainprocess.h"

namespace installer {

std::atomic<std::int32_t> ArchiveErrorCode{0};

namespace {

class NoExtractionWorker final : public InstallationWorker {
 public:
  void Start() override {
    if (OnInstallationDone) OnInstallationDone(*this);
  }
  bool Succeeded() const override { return true; }
};

}  // namespace

WorkerFactory NoExtractionWorkerFactory() {
  return [](const InstallationJob& job) -> std::unique_ptr<InstallationWorker> {
    job.Gauge.SetMaxValue(0);
    return std::make_unique<NoExtractionWorker>();
  };
}

}  // namespace installer
