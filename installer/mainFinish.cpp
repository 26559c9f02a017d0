// The finish policy of the main window (see mainFinish.h).

#include "mainFinish.h"

#include "InstallerOptions.h"
#include "main.h"

namespace installer {

namespace {

// The engine's codes for a file (9) and a folder (10) that could not be
// created: rights another user may have.
bool CannotCreate(std::int32_t errorCode) { return errorCode == 9 || errorCode == 10; }

}  // namespace

FinishPlan DecideFinish(const FinishFacts& facts) {
  FinishPlan plan;
  plan.ClearMemo = true;
  switch (facts.End) {
    case InstallEnd::ieSucceeded:
      plan.ExitCode = kExitCodeSucceeded;
      plan.FinishUnattended = facts.Unattended;
      plan.Lines = {messages::kInstallationDone};
      break;
    case InstallEnd::ieNotStarted:
      // Nothing was installed and no engine code was raised: the exit code
      // stays as it was.
      plan.FinishUnattended = facts.Unattended;
      plan.Lines = {messages::kInstallationFailed};
      break;
    case InstallEnd::ieFailed:
      // A failure that left no engine code (a stream or memory failure
      // outside the engine) must not read as "nothing installed".
      plan.ExitCode = facts.ErrorCode != 0 ? facts.ErrorCode : kExitInstallationFailed;
      if (facts.Unattended) {
        // The log holds the failure; nobody reads the memo.
        plan.FinishUnattended = true;
      } else if (CannotCreate(facts.ErrorCode) && facts.CanElevate) {
        plan.Elevate = true;
        plan.Exit = ExitPlace::epHidden;
      } else {
        plan.Lines = {messages::kInstallationFailed};
      }
      break;
  }
  return plan;
}

FinishPlan DecideElevation(const ElevationFacts& facts) {
  FinishPlan plan;
  if (!facts.UacEnabled && facts.VistaClass && facts.UserIsAdmin) {
    plan.Lines = {messages::kUpgradeAborted};
    plan.Exit = ExitPlace::epDesigned;
    plan.UacAdvice = true;
    return plan;
  }
  // The line tells why rights are asked for; no button is offered while the
  // prompt or the dialog and the elevated run are under way. Where User
  // Account Control is on, an administrator's logon gives a filtered token
  // that fails like this run: only the consent prompt gives the copy the
  // rights it needs.
  plan.Lines = {messages::kNeedsAdministrator};
  plan.Exit = ExitPlace::epHidden;
  plan.Rerun = facts.UacEnabled ? Relaunch::rlThroughConsent : Relaunch::rlWithCredentials;
  return plan;
}

FinishPlan DecideAfterRelaunch(const ElevationFacts& facts, RelaunchResult result) {
  FinishPlan plan;
  switch (result) {
    case RelaunchResult::rrSucceeded:
      plan.Lines = {messages::kInstallationDone};
      break;
    case RelaunchResult::rrCancelled:
      plan.Lines = {messages::kUpgradeAborted};
      break;
    case RelaunchResult::rrFailed:
    case RelaunchResult::rrConsentUnavailable:
      // On Vista a copy that failed under another user's logon, or a prompt
      // that could not be shown, points at User Account Control.
      if (facts.VistaClass && (!facts.UacEnabled || result == RelaunchResult::rrConsentUnavailable)) {
        plan.UacAdvice = true;
      } else {
        plan.Lines = {messages::kInstallationFailed};
      }
      break;
  }
  return plan;
}

}  // namespace installer
