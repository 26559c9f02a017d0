#pragma once
// TForm2, the installer's main window: the package it loaded, the Check and
// Install workflow, and the process exit code. The workflow writes to the
// control layer (Controls.h) and reaches the system through OsServices, so
// the same code drives the Win32 window and the headless one of the tests.
// Every operation runs on the UI thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Controls.h"
#include "InstallLog.h"
#include "OsServices.h"
#include "PASSWORD.h"
#include "SecurityServices.h"
#include "ZAStream.h"
#include "mainFinish.h"
#include "mainprocess.h"
#include "myRecord.h"

namespace installer {

// What the re-run under administrator credentials after an archive error 9
// or 10 needs; without Security the failure takes the plain error path.
struct Elevation {
  SecurityServices* Security = nullptr;
  PasswordDlgWindowFactory PasswordDialogs;
};

// How the run was started, besides its arguments.
struct RunOptions {
  // /S: the steps run without a person. The run closes itself after the
  // installation as with any argument, and the error box's texts go to the
  // log instead of a box.
  bool Silent = false;
  // Where the run is logged; outlives the form. Null: nowhere.
  InstallLog* Log = nullptr;
  // The log's full path, handed on to the elevated copy; empty: none.
  std::string LogPath;
  // Why the log that was asked for could not be opened; the memo says it
  // after the description.
  std::string LogProblem;
  // /CHECK: the Check step runs at once and nothing is installed.
  bool CheckOnly = false;
  // Options the command line held that this program does not know; the
  // memo names them after the description.
  std::vector<std::u16string> UnknownOptions;
};

// What the last Check step found.
enum class CheckResult {
  crNotChecked,      // no Check step ended yet, or an error ended it
  crProgramRunning,  // a watched program runs
  crLibraryLoaded,   // a watched library is loaded
  crRegistryError,   // a registry value of a target is not text, or unreadable
  crNotDetected,     // a required target's folder was not found
  crDetected,        // every required target was found: "Install" is enabled
};

// Texts the window writes into Memo1.
namespace messages {
inline constexpr std::string_view kCheckingPrograms = "Checking programs running....";
inline constexpr std::string_view kUpgradeImpossible = "The upgrading cannot be performed.";
inline constexpr std::string_view kCloseProgram = "Please close it first and retry.";
inline constexpr std::string_view kCloseApplications = "Please close all applications and retry.";
inline constexpr std::string_view kRestartComputer = "If the problem occurs again restart your computer.";
inline constexpr std::string_view kInstallationDone = "Installation done successfully.";
inline constexpr std::string_view kNeedsAdministrator = "Needs Administrator permission....";
inline constexpr std::string_view kUpgradeAborted = "Upgrading of the current version aborted.";
inline constexpr std::string_view kInstallationFailed =
    "An error has occured preventing the current installation to finish properly.";
inline constexpr std::string_view kDetected =
    "The software for which this package has been generated has been detected. Click-on the button Install to apply "
    "it.";
inline constexpr std::string_view kNotDetected =
    "The software for which this package has been generated has not been detected. The package installation cannot "
    "be performed.";
inline constexpr std::string_view kPackageDamaged = "This package is damaged and cannot be installed.";
inline constexpr std::string_view kPackageDamagedAdvice = "Please ask its vendor for a new copy.";
inline constexpr std::string_view kInProgress = "Another installation of this package is in progress.";
inline constexpr std::string_view kInProgressAdvice = "Please wait until it has finished, then run this one again.";
inline constexpr std::string_view kCheckOnly = "Checked only (/CHECK): nothing was installed.";
std::string UnknownOption(std::string_view option);
std::string ProgramRunning(std::string_view entry);
std::string LibraryLoaded(std::string_view entry);
inline constexpr std::string_view kCloseHolderAndRetry = "Please close it and retry.";
// The file another program holds open, by its full path, and the programs
// that hold it when the system named them.
std::string FileInUse(std::string_view path, const std::vector<std::string>& holders);
// What the start of a package did with an installation a crash cut off.
inline constexpr std::string_view kInterruptedUndone =
    "An interrupted installation was undone: the software is as it was before it.";
inline constexpr std::string_view kInterruptedCompleted =
    "An interrupted installation had put every file in place; it is now complete.";
std::string InterruptedNotUndone(std::string_view problem);
// After a failed installation everything it did was undone.
inline constexpr std::string_view kSoftwareUnchanged = "The installed software was left unchanged.";
// A file the undoing could not put back, and where its old copy is.
std::string NotRestored(std::string_view path, std::string_view copy);
}  // namespace messages

inline constexpr std::string_view kCheckCaption = "Check";
inline constexpr std::string_view kInstallCaption = "Install";
inline constexpr std::string_view kElevatedRunArgument = "withRightAdmin";
// Stands for a target without destination on the elevated run's command
// line, where an empty argument cannot be passed. No folder can have this
// name: "*" is not allowed in file names.
inline constexpr std::string_view kNoDestinationArgument = "*";
inline constexpr int kExitDesignedLeft = 325;
inline constexpr int kExitCentredLeft = 187;
inline constexpr std::int32_t kExitCodeSucceeded = 255;

// The error box: caption from the program's file name (up to its first dot,
// every character after the first in lower case), text with a full stop
// appended when its last character's code is above that of the full stop.
std::string ErrorBoxCaption(std::string_view programPath);
std::string ErrorBoxText(std::string_view message);

// The arguments of the elevated run: "withRightAdmin", then the destination
// of every target in target order, kNoDestinationArgument for an empty one,
// then, when `logPath` is not empty, the option that makes the elevated copy
// append to the same log.
std::vector<std::string> RerunArguments(const std::vector<std::string>& destinationFolders,
                                        std::string_view logPath = {});

// The exit code of a /CHECK run whose Check step ended with `check`.
std::int32_t CheckExitCode(CheckResult check, bool packageLoaded);

// The name of the lock that lets one run of a package install at a time:
// made from what the targets' folders are found by, so that two packages
// for the same folders exclude each other too; in the global namespace, so
// that runs of different users (a deployment as SYSTEM and a person at the
// desktop) meet.
std::string InstallationLockName(const std::vector<TargetRecord>& targetRecords);

// The ten lines that explain how to switch User Account Control off, joined
// by a carriage return each.
std::string UacAdviceText();

class TForm2 {
 public:
  // `arguments` are the program's arguments without argument 0. Controls,
  // services and the elevation's services outlive the form.
  TForm2(const Form2Controls& controls, OsServices& os, std::vector<std::string> arguments, WorkerFactory workerFactory,
         Elevation elevation = {}, RunOptions options = {});
  ~TForm2();
  TForm2(const TForm2&) = delete;
  TForm2& operator=(const TForm2&) = delete;

  // Event handlers. Each shows escaping errors in the error box.
  void FormActivate();
  void BitBtnInstallClick();
  void BitBtnExitClick();
  void TimerCloseTimer();

  // Operations (run by the handlers; errors escape to them).
  void LoadPackageTrailer();
  void CheckTargets();
  void DetectTargets();
  void StartInstallation();
  void InstallationFinished(InstallationWorker& sender);
  // The box that explains how to switch User Account Control off.
  void ShowUacAdvice();
  // Closes PackageFile, asks for administrator credentials and runs this
  // program again under them with RerunArguments, waiting for it; shows its
  // exit code and returns true exactly when that was 255. A cancelled
  // dialog sets ElevationCancelled and starts nothing. Needs Security.
  bool RelaunchAsAdministrator();
  // Where User Account Control is on: closes PackageFile and runs this
  // program again through the consent prompt with RerunArguments, waiting
  // for it; shows its exit code and returns true exactly when that was 255.
  // A declined prompt sets ElevationCancelled; a prompt that could not be
  // shown was told in the "ERROR" box. Needs Security.
  bool RelaunchThroughConsent();

  // The process exit code: 0 at start.
  std::int32_t ExitCode() const { return m_exitCode; }
  bool PackageDamaged() const { return m_packageDamaged; }
  // True once the trailer was read and found intact.
  bool PackageLoaded() const { return m_packageLoaded; }
  CheckResult LastCheck() const { return m_lastCheck; }
  // True once a worker was started.
  bool InstallationStarted() const { return m_worker != nullptr; }
  // The worker of the installation; null before one was started.
  const InstallationWorker* Worker() const { return m_worker.get(); }
  // True when another run of this package held the installation lock at
  // activation: nothing was checked or installed.
  bool AnotherInstallationRunning() const { return m_anotherRunning; }
  // How many targets the last Check step looked for, in target order (it
  // stops at the first required one that is missing).
  std::size_t TargetsLookedFor() const { return m_targetsLookedFor; }
  bool CheckOnly() const { return m_options.CheckOnly; }
  bool ElevationCancelled() const { return m_elevationCancelled; }

  const std::vector<std::string>& WatchedModules() const { return m_watchedModules; }
  const std::vector<TargetRecord>& TargetRecords() const { return m_targetRecords; }
  const std::vector<std::string>& DestinationFolders() const { return m_destinationFolders; }
  std::size_t TargetCount() const { return m_targetCount; }
  za::TZAStream* PackageFile() { return m_packageFile.get(); }
  // Closes PackageFile (before a re-run that must be able to open it).
  void ClosePackageFile() { m_packageFile.reset(); }

 private:
  // Runs `operation`; an error that escapes it goes to the error box.
  // Returns false when one did.
  bool Guarded(const std::function<void()>& operation);
  void ShowErrorBox(const std::string& message);
  // Carries out one step of the finish (mainFinish.h).
  void Apply(const FinishPlan& plan);
  // The end of the workflow, whatever state it leaves: the copy animation
  // and the gauge's panel go, the memo shows, and of the buttons only
  // "Exit" is left, at `exit` (not yet while a re-run is to come).
  void ShowOutcome(ExitPlace exit);
  void FinishUnattended();
  bool Unattended() const { return m_options.Silent || !m_arguments.empty(); }
  // Adds a line to Memo1 and to the log.
  void Say(std::string_view line);
  void Log(std::string_view ansiLine);
  void LogWide(std::u16string_view line);
  // After error 9 or 10 in a window: the re-run with administrator rights
  // (the consent prompt where User Account Control is on, else the
  // credentials dialog, or the advice on Vista) and its result in the memo.
  void RerunWithAdministratorRights(SecurityServices& security);
  // The package's lines of the log; `signature` is the system's check of a
  // signed package (null when none was made).
  void LogPackage(const TrailerResult& trailer, const SignatureCheck* signature);
  // Takes the installation lock; when another run holds it, says so, sets
  // the exit code and ends the run (a box in a window).
  void LockInstallation();
  // Finishes what installations cut off by a crash left, as their journals
  // announce it, and says so in the memo and the log.
  void RecoverInterruptedInstallations();
  // /CHECK: the Check step at once, "Install" never offered, the exit code
  // from what the step found.
  void CheckOnlyAtActivation();

  Form2Controls m_controls;
  OsServices& m_os;
  std::vector<std::string> m_arguments;
  WorkerFactory m_workerFactory;
  Elevation m_elevation;
  RunOptions m_options;

  bool m_activated = false;
  bool m_packageDamaged = false;
  bool m_packageLoaded = false;
  CheckResult m_lastCheck = CheckResult::crNotChecked;
  bool m_elevationCancelled = false;
  bool m_consentUnavailable = false;
  // A step of the Install button runs (its repaint points must not start
  // another).
  bool m_stepRunning = false;
  std::int32_t m_exitCode = 0;

  std::unique_ptr<za::TZAStream> m_packageFile;
  std::vector<std::string> m_watchedModules;
  std::vector<TargetRecord> m_targetRecords;
  std::vector<std::string> m_destinationFolders;
  std::size_t m_targetCount = 0;
  std::unique_ptr<InstallationWorker> m_worker;
  // Held from activation to the end of the run: one installation of a
  // package at a time.
  std::unique_ptr<InstallationLock> m_installationLock;
  bool m_anotherRunning = false;
  std::size_t m_targetsLookedFor = 0;
};

}  // namespace installer
