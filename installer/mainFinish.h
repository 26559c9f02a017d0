#pragma once
// What the main window does once an installation has ended: the exit code,
// the memo's lines, the advice about User Account Control, the re-run with
// administrator rights and where "Exit" goes. Decided from plain facts, with
// no control and no system call, so that every branch of the policy is
// tested apart from the window; TForm2 gathers the facts and carries the
// plan out.
//
// The re-run has three steps, each a call: DecideFinish says whether one is
// wanted, DecideElevation how it is made (or that the advice replaces it),
// DecideAfterRelaunch what its result means.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace installer {

// Where "Exit" is shown.
enum class ExitPlace {
  epHidden,    // not shown: a re-run is still to come
  epCentred,   // in the middle, the only button left
  epDesigned,  // where the designer put it, beside the advice's box
};

// How the installation ended.
enum class InstallEnd {
  ieSucceeded,   // the worker reported success
  ieFailed,      // the worker reported a failure
  ieNotStarted,  // no worker could be started: nothing will ever report
};

struct FinishFacts {
  InstallEnd End = InstallEnd::ieSucceeded;
  // The engine's error code after a failure; 0 when it raised none.
  std::int32_t ErrorCode = 0;
  // Nobody is at the window: a command-line argument or /S.
  bool Unattended = false;
  // The services for a re-run with administrator rights are there.
  bool CanElevate = false;
  // The failure was a file another program holds open: its full path
  // (ANSI) and the programs that hold it, when the system named them.
  bool FileInUse = false;
  std::string InUseFile{};
  std::vector<std::string> Holders{};
  // Everything the installation did was undone; NotRestored: the files
  // that could not be put back, each with where its old copy is (ANSI).
  bool RolledBack = false;
  std::vector<std::pair<std::string, std::string>> NotRestored{};
  // Why nothing was written, when a volume lacked the space (ANSI).
  std::string SpaceShort{};
};

// The system the re-run with administrator rights meets.
struct ElevationFacts {
  bool UacEnabled = false;   // User Account Control is on
  bool VistaClass = false;   // Windows Vista or later
  bool UserIsAdmin = false;  // the user belongs to the Administrators group
};

// How the re-run with administrator rights is made.
enum class Relaunch {
  rlNone,
  rlThroughConsent,   // the consent prompt of User Account Control
  rlWithCredentials,  // the credentials dialog, then a logon as that user
};

// What the re-run came to.
enum class RelaunchResult {
  rrSucceeded,           // the copy ran and installed (exit code 255)
  rrFailed,              // the copy failed or could not be started
  rrCancelled,           // the dialog was cancelled or the prompt declined
  rrConsentUnavailable,  // the consent prompt could not be shown
};

// One step of the finish, in the order TForm2 carries it out.
struct FinishPlan {
  // The process's exit code from now on; none: it stays.
  std::optional<std::int32_t> ExitCode;
  bool ClearMemo = false;
  // Hide the window and let the timer close it.
  bool FinishUnattended = false;
  // Said in the memo and the log, in order: the messages:: texts.
  std::vector<std::string> Lines;
  // The copy state gives way to the memo, and "Exit" goes here.
  ExitPlace Exit = ExitPlace::epCentred;
  // The box that explains how to switch User Account Control off, over the
  // finished window.
  bool UacAdvice = false;
  // DecideFinish only: the re-run with administrator rights follows
  // (DecideElevation with the facts of the system).
  bool Elevate = false;
  // DecideElevation only: the re-run to make, whose result goes to
  // DecideAfterRelaunch.
  Relaunch Rerun = Relaunch::rlNone;

  bool operator==(const FinishPlan&) const = default;
};

// The end of the installation. Error 9 or 10 (a file or a folder could not
// be created) asks for the re-run when somebody is at the window and the
// services for it are there, unless the file is in use by another program:
// no rights help there, the memo names the file and its holders and the
// exit code is kExitFileInUse.
FinishPlan DecideFinish(const FinishFacts& facts);
// The re-run: through the consent prompt where User Account Control is on,
// else through the credentials dialog; on Vista, without User Account
// Control, an administrator already ran this copy with every right a re-run
// could give, so the advice replaces it.
FinishPlan DecideElevation(const ElevationFacts& facts);
// What the re-run made of the installation, the facts being those given to
// DecideElevation.
FinishPlan DecideAfterRelaunch(const ElevationFacts& facts, RelaunchResult result);

}  // namespace installer
