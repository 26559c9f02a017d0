// The finish policy of the main window (see mainFinish.h).

#include "mainFinish.h"

#include <initializer_list>
#include <string_view>

#include "InstallerOptions.h"
#include "ZAConst.h"
#include "main.h"

namespace installer {

namespace {

// A file or a folder could not be created: rights another user may have.
bool CannotCreate(std::int32_t errorCode) {
  return errorCode == za::code::kCannotCreateFile || errorCode == za::code::kCannotCreateFolder;
}

std::vector<std::string> Said(std::initializer_list<std::string_view> lines) {
  std::vector<std::string> said;
  for (std::string_view line : lines) said.emplace_back(line);
  return said;
}

}  // namespace

std::string messages::FileInUse(std::string_view path, const std::vector<std::string>& holders) {
  std::string line = "The file \"" + std::string(path) + "\" is in use by another program";
  if (!holders.empty()) {
    line += " (";
    for (std::size_t i = 0; i < holders.size(); ++i) line += (i == 0 ? "" : ", ") + holders[i];
    line += ")";
  }
  return line + ".";
}

std::string messages::NotRestored(std::string_view path, std::string_view copy) {
  return "The file \"" + std::string(path) + "\" could not be put back; its old copy is \"" + std::string(copy) + "\".";
}

namespace {

// What the memo adds after a failure: that nothing changed, or which files
// could not be put back.
void AddRollbackLines(const FinishFacts& facts, std::vector<std::string>& lines) {
  if (!facts.SpaceShort.empty()) lines.push_back(facts.SpaceShort);
  if (!facts.RolledBack) return;
  if (facts.NotRestored.empty()) {
    lines.emplace_back(messages::kSoftwareUnchanged);
    return;
  }
  for (const auto& [path, copy] : facts.NotRestored) lines.push_back(messages::NotRestored(path, copy));
}

}  // namespace

FinishPlan DecideFinish(const FinishFacts& facts) {
  FinishPlan plan;
  plan.ClearMemo = true;
  switch (facts.End) {
    case InstallEnd::ieSucceeded:
      plan.ExitCode = kExitCodeSucceeded;
      plan.FinishUnattended = facts.Unattended;
      plan.Lines = Said({messages::kInstallationDone});
      break;
    case InstallEnd::ieNotStarted:
      // Nothing was installed and no engine code was raised: the exit code
      // stays as it was.
      plan.FinishUnattended = facts.Unattended;
      plan.Lines = Said({messages::kInstallationFailed});
      break;
    case InstallEnd::ieFailed:
      // A failure that left no engine code (a stream or memory failure
      // outside the engine) must not read as "nothing installed".
      plan.ExitCode = facts.ErrorCode != 0 ? facts.ErrorCode : kExitInstallationFailed;
      if (facts.FileInUse) plan.ExitCode = kExitFileInUse;
      if (facts.Unattended) {
        // The log holds the failure; nobody reads the memo.
        plan.FinishUnattended = true;
      } else if (facts.FileInUse) {
        // Administrator rights would meet the same open file: only closing
        // the program that holds it helps.
        plan.Lines = {messages::FileInUse(facts.InUseFile, facts.Holders), std::string(messages::kCloseHolderAndRetry)};
        AddRollbackLines(facts, plan.Lines);
      } else if (CannotCreate(facts.ErrorCode) && facts.CanElevate) {
        plan.Elevate = true;
        plan.Exit = ExitPlace::epHidden;
      } else {
        plan.Lines = Said({messages::kInstallationFailed});
        AddRollbackLines(facts, plan.Lines);
      }
      break;
  }
  return plan;
}

FinishPlan DecideElevation(const ElevationFacts& facts) {
  FinishPlan plan;
  if (!facts.UacEnabled && facts.VistaClass && facts.UserIsAdmin) {
    plan.Lines = Said({messages::kUpgradeAborted});
    plan.Exit = ExitPlace::epDesigned;
    plan.UacAdvice = true;
    return plan;
  }
  // The line tells why rights are asked for; no button is offered while the
  // prompt or the dialog and the elevated run are under way. Where User
  // Account Control is on, an administrator's logon gives a filtered token
  // that fails like this run: only the consent prompt gives the copy the
  // rights it needs.
  plan.Lines = Said({messages::kNeedsAdministrator});
  plan.Exit = ExitPlace::epHidden;
  plan.Rerun = facts.UacEnabled ? Relaunch::rlThroughConsent : Relaunch::rlWithCredentials;
  return plan;
}

FinishPlan DecideAfterRelaunch(const ElevationFacts& facts, RelaunchResult result) {
  FinishPlan plan;
  switch (result) {
    case RelaunchResult::rrSucceeded:
      plan.Lines = Said({messages::kInstallationDone});
      break;
    case RelaunchResult::rrCancelled:
      plan.Lines = Said({messages::kUpgradeAborted});
      break;
    case RelaunchResult::rrFailed:
    case RelaunchResult::rrConsentUnavailable:
      // On Vista a copy that failed under another user's logon, or a prompt
      // that could not be shown, points at User Account Control.
      if (facts.VistaClass && (!facts.UacEnabled || result == RelaunchResult::rrConsentUnavailable)) {
        plan.UacAdvice = true;
      } else {
        plan.Lines = Said({messages::kInstallationFailed});
      }
      break;
  }
  return plan;
}

}  // namespace installer
