#pragma once
// The installation worker: it extracts every target's archive from the
// package file into the target's destination folder on a thread of its own,
// counts finished files on the window's gauge and reports once, through
// OnInstallationDone, from that thread.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "Controls.h"
#include "FileHolders.h"
#include "InstallLog.h"
#include "InstallTransaction.h"
#include "ZAComponent.h"
#include "ZAStream.h"
#include "ZAUserInteraction.h"
#include "ZipArchiverTypes.h"
#include "myRecord.h"

namespace installer {

// The engine's error code of the last file failure reported in this process;
// 0 until one is reported, never reset.
extern std::atomic<std::int32_t> ArchiveErrorCode;

// The worker records the engine's code::kArchiveDamaged for a target whose
// archive does not lie inside the package file (or whose directory had to
// be rebuilt), and code::kWriteFailed for a file that could not be written
// to the end (a full disk, a file too large, a device error) and that nobody
// chose to write again.

// True for the system's reasons that mean another program holds the file
// open: it shares no access with us (ERROR_SHARING_VIOLATION) or locks a
// range of it (ERROR_LOCK_VIOLATION). No other rights help; closing that
// program does.
bool IsFileInUseError(std::uint32_t systemError);

// How a target ended in an installation.
enum class TargetState {
  tsSkipped,    // no destination, or not reached because an earlier target failed
  tsInstalled,  // every item was written
  tsFailed,     // an item or the archive failed
};

// What an installation did, for the result file and the log. Filled on the
// worker's thread; read by the window after the worker's notice.
struct InstallReport {
  // One state per target, index-aligned with the destinations.
  std::vector<TargetState> Targets;
  // Files written into their destinations (folders do not count).
  std::int64_t FilesWritten = 0;
  // The item whose failure stopped the installation (its name as the
  // engine gives it), its error code and message; empty and 0 when none.
  std::u16string FailedItem;
  std::int32_t FailedCode = 0;
  std::u16string FailedMessage;
  // A failure was recorded: an item (an encrypted one has no engine code)
  // or a whole archive (no item, but its code).
  bool HasFailure() const { return !FailedItem.empty() || FailedCode != 0; }
  // The system's reason for that failure (a Windows error number) and its
  // text; 0 and empty when the engine gave none.
  std::uint32_t SystemError = 0;
  std::u16string SystemReason;
  // The failure was a file another program holds open (IsFileInUseError):
  // the file's full path, and the programs that hold it when the system
  // could say.
  bool FileInUse = false;
  std::u16string InUsePath;
  std::vector<std::u16string> Holders;
  // After a failure everything staged or moved was undone: the installed
  // software is as it was, except the files named in NotRestored (each
  // with where its old copy is). Left: temporary files that could not be
  // removed.
  bool RolledBack = false;
  std::vector<UndoOutcome::Unrestored> NotRestored;
  std::vector<std::u16string> Left;
  // The installation was refused before anything was written: a volume
  // lacks the space its files need (the message names folder and sizes).
  std::string SpaceShort;
};

class InstallationWorker {
 public:
  virtual ~InstallationWorker() = default;
  // Lets the worker run; called once, after OnInstallationDone was set.
  virtual void Start() = 0;
  // Read by the window when it is notified.
  virtual bool Succeeded() const = 0;
  // What the installation did; read by the window when it is notified.
  virtual InstallReport Report() const { return {}; }

  // Called once, on the worker's thread, after the last target.
  std::function<void(InstallationWorker& sender)> OnInstallationDone;
};

// What a worker is created from. Every reference outlives the worker; the
// controls are used on the UI thread only.
struct InstallationJob {
  za::TZAStream& PackageFile;
  GaugeControl& Gauge;
  // Carries the worker's gauge steps to the UI thread.
  WindowControl& Form;
  const std::vector<TargetRecord>& TargetRecords;
  const std::vector<std::string>& DestinationFolders;
  // Where each target, each file written and each failure are logged; null:
  // nowhere.
  InstallLog* Log = nullptr;
  // Nobody can answer the engine's questions (a silent run): a disk that
  // is full or a password is answered as nobody there would, never in a box.
  bool NobodyToAsk = false;
  // Asked, on the worker's thread, which programs hold a file that is in
  // use; null: nobody is asked.
  FileHoldersLookup FileHolders{};
  // The file-system calls of the transaction; null: the system's.
  TransactionFiles* Files = nullptr;
  // The free space of the volume holding an existing folder, and the
  // volume's name (see za::WideFsFreeSpace, which null stands for).
  std::function<bool(const std::u16string& folder, std::uint64_t& freeBytes, std::u16string& volume)> FreeSpace{};
  // Where the journal is announced for the next start of any package, and
  // the lock this installation holds; empty: not announced.
  std::u16string RecoveryFolder{};
  std::string LockName{};
};

// Creates a worker, suspended, for a job; the worker sets the gauge's range
// on the calling thread.
using WorkerFactory = std::function<std::unique_ptr<InstallationWorker>(const InstallationJob& job)>;

// The worker that installs. Created on the UI thread; Start runs the targets
// on a new thread, so that the window keeps painting meanwhile, and the
// destructor waits for that thread. While it runs, the worker is the only
// user of PackageFile, and nothing changes the target records or
// destinations.
class TInstaller final : public InstallationWorker {
 public:
  // Sets the gauge's maximum to the sum of FileCount over the targets whose
  // destination is not empty (kept within 0 ... INT32_MAX); the position is
  // left alone. Starts nothing.
  explicit TInstaller(const InstallationJob& job);
  // Waits for the thread when one was started.
  ~TInstaller() override;
  TInstaller(const TInstaller&) = delete;
  TInstaller& operator=(const TInstaller&) = delete;

  // Starts the thread that runs the targets and then notifies. Raises
  // std::system_error when no thread can be started, std::logic_error on a
  // second call.
  void Start() override;
  bool Succeeded() const override { return m_succeeded.load(); }
  InstallReport Report() const override;

  // --- The thread's operations, public for the tests; each runs on the
  // thread that calls it and touches no control. ---

  // Stages, in order, every target with a destination and stops at the
  // first that fails; then commits them all, or rolls every one back.
  void InstallTargets();
  // A read-only view of target t's archive inside PackageFile, which it
  // reads in place. Null, with Succeeded false and ArchiveErrorCode set to
  // za::code::kArchiveDamaged, when the archive does not lie inside the file.
  // Raises the stream's errors and std::out_of_range for a target without a
  // record.
  std::unique_ptr<za::TZAStream> LoadArchiveSlice(std::size_t t);
  // Extracts every item of the archive in `archive` into `folder` (ANSI),
  // replacing existing files; `target` names it in the log ("Target 2").
  // During InstallTargets the items are staged for the transaction instead.
  // Sets Succeeded false and gives false when a file failed, a write failed
  // or the engine raised; else sets it true and gives true. An engine error
  // raised outside any item leaves its code. An archive whose directory had
  // to be rebuilt from its local headers is damaged: nothing of it is
  // written, and its code is za::code::kArchiveDamaged.
  bool ExtractTarget(za::TZAStream& archive, const std::string& folder, std::string_view target);

  // The archive component's events.
  void HandleFileProgress(za::TZAComponent* Sender, const std::u16string& FileName, double Progress,
                          za::TZAProcessOperation Operation, za::TZAProgressPhase ProgressPhase, bool& Cancel);
  // Posts the gauge steps that wait to the UI thread, unless a task that
  // takes them along is on its way already.
  void PostGaugeSteps();
  // A failed item, with the system's reason the archiver kept for it
  // (TZABaseArchiver::LastFailureSystemError): logged with that reason, and
  // for a file in use with the programs that hold it; the run stops.
  void HandleProcessFileFailure(za::TZAComponent* Sender, const std::u16string& FileName,
                                za::TZAProcessOperation Operation, std::int32_t NativeError, std::int32_t ErrorCode,
                                const std::u16string& ErrorMessage, std::uint32_t SystemError, za::TZAAction& Action);
  // An encrypted item asks for a password: the package has none, so the
  // item is skipped and the target fails (no engine code: 247).
  void HandleEncryptedItem(const std::u16string& name, bool& skip);
  // A write of item (its name with backslashes) failed (see
  // za::code::kWriteFailed): a person is asked whether to retry; without one,
  // or on any other answer, the target fails with that code and the run
  // stops.
  void HandleDiskFull(za::TZAUserInteraction& person, const std::string& folder, const std::u16string& item,
                      bool& cancel);

 private:
  // The thread procedure: nothing escapes it.
  void Run() noexcept;
  void Log(std::string_view ansiLine);
  void SetTargetState(std::size_t t, TargetState state);
  // Compares what every volume is to receive with its free space; false,
  // with the failure recorded, when one lacks it: nothing is written then.
  bool CheckSpace();
  // A step of the commit failed: reported as the engine reports a file that
  // cannot be created, so that rights, a file in use and the rest keep
  // their codes.
  void FailCommit(const CommitFailure& failure);
  // Logs what a rollback did and keeps it for the report.
  void ReportRollback(const UndoOutcome& outcome);
  // Keeps the first failure for the report; false when one was kept
  // already.
  bool RecordFailure(const std::u16string& item, std::int32_t code, const std::u16string& message);

  InstallationJob m_job;
  // The item in hand was skipped (an encrypted one).
  bool m_itemSkipped = false;
  // The folder the archive in hand goes into.
  std::u16string m_currentFolder;
  // The transaction of InstallTargets; null outside it.
  InstallTransaction* m_transaction = nullptr;
  // Gauge steps not yet shown, and whether a task that shows them is
  // posted; shared with that task, which may run after the worker is gone.
  struct GaugeSteps {
    std::atomic<std::int32_t> pending{0};
    std::atomic<bool> posted{false};
  };
  std::shared_ptr<GaugeSteps> m_gaugeSteps = std::make_shared<GaugeSteps>();
  // When the worker last posted gauge steps; the gauge moves at most this
  // often (some tens of times a second).
  static constexpr std::chrono::milliseconds kGaugeInterval{40};
  std::chrono::steady_clock::time_point m_lastGaugePost{};
  // Written on the worker thread, read by the window after the notice.
  std::atomic<bool> m_succeeded{true};
  // Written on the worker thread; read through Report after the notice.
  mutable std::mutex m_reportMutex;
  InstallReport m_report;
  std::thread m_thread;
};

// Makes TInstaller workers. A job that names no FileHolders lookup gets
// `fileHolders`: the system's answer unless a test gives another.
WorkerFactory InstallerWorkerFactory(FileHoldersLookup fileHolders = ProgramsHoldingFile);

}  // namespace installer
