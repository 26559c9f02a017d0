/*
 * Drives the installer's window, from the first activation to the exit code. Activation reads the
 * package trailer, takes the installation lock and settles interrupted installations; then a
 * check-only run or the elevated copy goes on by itself, while an ordinary run waits for the
 * button, which first checks the targets and then installs. The copying runs in a worker whose end
 * is posted back to the UI thread, where it is turned into a FinishPlan that Apply carries out and
 * that may start an elevated re-run. Target records and destination folders are parallel lists,
 * filled by the trailer and by the search, and the later steps rely on both.
 */
#include "main.h"

#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "InstallTransaction.h"
#include "InstallerOptions.h"
#include "PackageSignature.h"
#include "WideSystem.h"
#include "misc.h"
#include "miscLogon.h"

namespace installer {

namespace messages {

std::string ProgramRunning(std::string_view entry) {
  return "The program \"" + std::string(entry) + "\" is currently running!";
}

std::string LibraryLoaded(std::string_view entry) {
  return "The dynamic-link library \"" + std::string(entry) + "\" is currently loaded in memory!";
}

std::string UnknownOption(std::string_view option) {
  return "The option \"" + std::string(option) + "\" is not known to this installer; it is ignored.";
}

}  // namespace messages

namespace {

// The package file cut to the package's own bytes: in a signed package the
// certificate table behind them can never be read as part of the payload.
class PackageBytes final : public za::TZAStream {
 public:
  // The view is built on *m_file, not on the parameter, which is already empty by then.
  PackageBytes(std::unique_ptr<za::TZAStream> file, std::int64_t end)
      : m_file(std::move(file)), m_view(*m_file, 0, end) {}
  std::size_t Read(void* buffer, std::size_t count) override { return m_view.Read(buffer, count); }
  std::size_t Write(const void* buffer, std::size_t count) override { return m_view.Write(buffer, count); }
  std::int64_t Seek(std::int64_t offset, za::TSeekOrigin origin) override { return m_view.Seek(offset, origin); }
  std::int64_t Size() override { return m_view.Size(); }
  void SetSize(std::int64_t newSize) override { m_view.SetSize(newSize); }

 private:
  // Must stay declared above m_view: members are initialised in this order and destroyed in
  // reverse, so the view has its file for its whole life.
  std::unique_ptr<za::TZAStream> m_file;
  za::TZASliceStream m_view;
};

}  // namespace

// Cuts the file name at its first dot, not its last, and lowers all but the first character: the
// file name "SETUP.V2.EXE" gives "Setup".
std::string ErrorBoxCaption(std::string_view programPath) {
  // Walked by characters of the ANSI code page, so that a double-byte first
  // character stays whole and is not lowered.
  const std::string file = NamePart(programPath);
  const std::string_view text(file);
  std::size_t end = 0;
  while (end < text.size() && text[end] != '.') end += za::AnsiCharLength(text, end);
  const std::string_view name = text.substr(0, end);
  // A file name that is empty or begins with a dot gives an empty caption; the character length
  // below needs at least one character.
  if (name.empty()) return {};
  const std::size_t first = za::AnsiCharLength(name, 0);
  return std::string(name.substr(0, first)) + za::WideToAnsi(za::WideLowerCase(za::AnsiToWide(name.substr(first))));
}

// Adds a full stop when the last byte is greater than '.': "Disk full" becomes "Disk full.", while
// a text ending in '.', '!' or ')' stays as it is.
std::string ErrorBoxText(std::string_view message) {
  std::string text(message);
  // The casts matter for bytes above 127, which a signed char would make negative and so leave
  // without a full stop.
  if (!text.empty() && static_cast<unsigned char>(text.back()) > static_cast<unsigned char>('.')) text += '.';
  return text;
}

// Builds the command line that FormActivate of the elevated copy takes apart again: the marker
// first, then one argument per target in target order. Both sides must change together.
std::vector<std::string> RerunArguments(const std::vector<std::string>& destinationFolders, std::string_view logPath) {
  std::vector<std::string> arguments{std::string(kElevatedRunArgument)};
  for (const std::string& folder : destinationFolders) {
    // A target without a folder still needs its argument. Left out, it would move each later
    // folder to the wrong target.
    arguments.push_back(folder.empty() ? std::string(kNoDestinationArgument) : folder);
  }
  // Behind the folders, where the elevated copy, which takes one argument
  // per target, looks for options only.
  if (!logPath.empty()) arguments.push_back(LogOption(logPath));
  return arguments;
}

// Turns the result of the Check step into the process exit code of a check-only run. The package
// state goes first, since without a package the check result says nothing.
std::int32_t CheckExitCode(CheckResult check, bool packageLoaded) {
  if (!packageLoaded) return kExitPackageDamaged;
  switch (check) {
    case CheckResult::crProgramRunning:
      return kExitProgramRunning;
    case CheckResult::crLibraryLoaded:
      return kExitLibraryLoaded;
    case CheckResult::crRegistryError:
      return kExitRegistryValueUnusable;
    case CheckResult::crNotDetected:
      return kExitTargetNotFound;
    case CheckResult::crDetected:
      return kExitWouldInstall;
    case CheckResult::crNotChecked:
      break;
  }
  // An error ended the step before it could tell.
  return kExitInstallationFailed;
}

// The closing full stop is added here, so the problem text should come without one.
std::string messages::InterruptedNotUndone(std::string_view problem) {
  return "An interrupted installation could not be undone: " + std::string(problem) + ".";
}

// Gives the same name to each run whose targets have the same folder rules in the same order.
// Locking, recovery and the installation job all call it, so changing the hash also changes the
// name under which running or interrupted installations are known.
std::string InstallationLockName(const std::vector<TargetRecord>& targetRecords) {
  // FNV-1a over every target's folder rule, each text closed by a zero: a
  // name, not a secret, so that any stable spread will do.
  std::uint64_t hash = 0xcbf29ce484222325u;
  // The closing zero changes nothing in the exclusive or, so the extra multiplication alone stands
  // for it. It keeps "ab" + "c" apart from "a" + "bc".
  auto add = [&hash](std::string_view text) {
    // The product wraps modulo 2^64, as the hash intends. The cast keeps bytes above 127 from
    // being sign-extended into the upper bits.
    for (const char c : text) hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3u;
    hash *= 0x100000001b3u;
  };
  for (const TargetRecord& record : targetRecords) {
    add(record.TargetFolder());
    // Stops at the first empty key path, just as the search in DetectTargets does, so that only
    // lookups that count enter the name.
    for (std::size_t k = 0; k < kRegistryLookupCount && !record.KeyPath(k).empty(); ++k) {
      // Registry names ignore case, so two spellings of the same key or value must give the same
      // lock name.
      add(UpperCaseAscii(record.KeyPath(k)));
      add(UpperCaseAscii(record.ValueName(k)));
    }
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  // In Windows the "Global\" prefix names a kernel object for all sessions, so that two users
  // logged on at once meet at the same name.
  std::string name = "Global\\ZipInstaller.";
  // Writes sixteen digits, highest four bits first; leading zeros are kept and the name has a
  // fixed length.
  for (int shift = 60; shift >= 0; shift -= 4) name += kDigits[(hash >> shift) & 0xF];
  return name;
}

std::string UacAdviceText() {
  static constexpr std::string_view kLines[] = {
      "Please check that the UAC \"User Account Control\" is disabled.",
      "Otherwise the program cannot manage the installation of the release.",
      "Method - Using Control Panel",
      "1. Click Start and then open Control Panel.",
      "2. In the Control Panel, click User Accounts and Family Safety.",
      "3. Click User Account.",
      "4. Click Turn User Account Control on or off.",
      "5. Clear the tick or check mark on the box beside the Use User Account Contol(UAC).",
      "6. Restart the computer and try again.",
      "To enable UAC, simply tick or select the checkbox again.",
  };
  std::string text;
  for (std::string_view line : kLines) {
    // Tested before the line is added, so the separator stands between lines and not in front of
    // the first.
    if (!text.empty()) text += '\r';
    text += line;
  }
  return text;
}

// Stores what it is given and opens nothing; the package is read in FormActivate, where errors can
// be shown.
TForm2::TForm2(const Form2Controls& controls, OsServices& os, std::vector<std::string> arguments,
               WorkerFactory workerFactory, Elevation elevation, RunOptions options)
    : m_controls(controls),
      m_os(os),
      m_arguments(std::move(arguments)),
      m_workerFactory(std::move(workerFactory)),
      m_elevation(std::move(elevation)),
      m_options(std::move(options)) {}

TForm2::~TForm2() = default;

// Runs one step of an event handler and keeps its exceptions from reaching the window's message
// handling. The result is false after an error, which has been shown and logged by then, so
// callers only need to stop.
bool TForm2::Guarded(const std::function<void()>& operation) {
  try {
    operation();
    return true;
  } catch (const std::exception& e) {
    ShowErrorBox(e.what());
  } catch (...) {
    ShowErrorBox("Unexpected error");
  }
  return false;
}

void TForm2::ShowErrorBox(const std::string& message) {
  const std::string text = ErrorBoxText(message);
  // Logged before the silent run returns, so that the log holds the error even when no box
  // appears.
  Log("Error: " + text);
  // A silent run has nobody to click the box away.
  if (m_options.Silent) return;
  m_os.ShowMessageBox(ErrorBoxCaption(m_os.ProgramPath()), text, MessageBoxIcon::mbStop);
}

// Tells the user and the log the same line. Details meant for the log alone go through Log.
void TForm2::Say(std::string_view line) {
  m_controls.Memo1.AddLine(std::string(line));
  Log(line);
}

void TForm2::Log(std::string_view ansiLine) {
  if (m_options.Log != nullptr) m_options.Log->WriteAnsi(ansiLine);
}

void TForm2::FormActivate() {
  // The window may become active again (after a message box, for one); the
  // package is loaded on the first activation only.
  if (m_activated) return;
  // Set before the work starts, because a message box shown during it can activate the window
  // again and would otherwise enter here a second time.
  m_activated = true;
  const bool elevatedRun = !m_arguments.empty() && m_arguments[0] == kElevatedRunArgument;
  // Loading fails in two ways: an exception, which Guarded reports, or recognised damage, which
  // returns normally and sets the flag.
  if (!Guarded([this] { LoadPackageTrailer(); }) || m_packageDamaged) {
    ShowOutcome(ExitPlace::epCentred);
    // The copy started for the elevated re-run has nobody to press "Exit":
    // it ends by itself, having installed nothing.
    if (elevatedRun) FinishUnattended();
    return;
  }
  // Said after loading, which sets the memo's lines to the package description; earlier lines
  // would be lost.
  if (!m_options.LogProblem.empty()) Say(m_options.LogProblem);
  for (const std::u16string& option : m_options.UnknownOptions) Say(messages::UnknownOption(za::WideToAnsi(option)));
  // The elevated copy runs while its parent, which holds the lock, waits
  // for it.
  if (!elevatedRun && !Guarded([this] { LockInstallation(); })) return;
  // A lock held elsewhere is no exception: LockInstallation has shown the outcome and returned
  // normally, so the flag must be tested as well.
  if (m_anotherRunning) return;
  // Comes before any check or new copying, so that the folders are not changed while an earlier
  // installation is still half done.
  if (!Guarded([this] { RecoverInterruptedInstallations(); })) return;
  if (m_options.CheckOnly) {
    CheckOnlyAtActivation();
    return;
  }
  // An ordinary run ends its activation here and waits for the button.
  if (!elevatedRun) return;
  Guarded([this] {
    Log("Elevated copy: installing into the folders of its command line");
    // Argument k + 1 is the destination of target k; arguments beyond the
    // targets have no target to go to and are ignored.
    for (std::size_t k = 0; k + 1 < m_arguments.size() && k < m_targetCount; ++k) {
      const std::string& argument = m_arguments[k + 1];
      m_destinationFolders[k] = argument == kNoDestinationArgument ? std::string() : argument;
    }
    // The elevated copy does not search for its targets; it relies on the folders its parent
    // found.
    StartInstallation();
  });
}

// Undone and completed installations are each told in one line, however many there were, while
// each problem gets a line of its own. The progress lines of the recovery go to the log alone.
void TForm2::RecoverInterruptedInstallations() {
  TransactionFiles files;
  const AnnouncedRecovery done = RecoverAnnounced(
      files, m_os.RecoveryFolder(), InstallationLockName(m_targetRecords),
      [this](const std::string& name) -> std::shared_ptr<void> { return m_os.TryLockInstallation(name); },
      [this](const std::u16string& line) { Log(za::WideToAnsi(line)); });
  if (done.RolledBack > 0) Say(messages::kInterruptedUndone);
  if (done.Finished > 0) Say(messages::kInterruptedCompleted);
  for (const std::u16string& problem : done.Problems) Say(messages::InterruptedNotUndone(za::WideToAnsi(problem)));
}

void TForm2::LockInstallation() {
  const std::string name = InstallationLockName(m_targetRecords);
  // Kept in a member so that the lock outlasts this method and covers the installation and an
  // elevated re-run. An empty result means that someone else holds it.
  m_installationLock = m_os.TryLockInstallation(name);
  if (m_installationLock) {
    Log("Installation lock taken: " + name);
    return;
  }
  m_anotherRunning = true;
  Log("Installation lock " + name + " is held by another process");
  m_exitCode = kExitInProgress;
  m_controls.Memo1.Clear();
  Say(messages::kInProgress);
  Say(messages::kInProgressAdvice);
  ShowOutcome(ExitPlace::epCentred);
  // Without a user the window closes itself by the timer; otherwise it stays open with "Exit"
  // after the box.
  if (Unattended()) {
    FinishUnattended();
  } else {
    m_os.ShowMessageBox(ErrorBoxCaption(m_os.ProgramPath()),
                        std::string(messages::kInProgress) + "\r\n" + std::string(messages::kInProgressAdvice),
                        MessageBoxIcon::mbStop);
  }
}

void TForm2::CheckOnlyAtActivation() {
  Log("Check only (/CHECK): nothing will be installed");
  // An error here is shown but does not end the method: m_lastCheck still tells how far the check
  // came, so a registry error, for one, gets its own exit code below.
  Guarded([this] { CheckTargets(); });
  // The Check step ends with "Install" offered or not; a check-only run
  // offers it never.
  m_controls.BitBtnInstall.SetEnabled(false);
  Say(messages::kCheckOnly);
  m_exitCode = CheckExitCode(m_lastCheck, m_packageLoaded);
  if (m_options.Silent) FinishUnattended();
}

// One button serves two steps, told apart by its caption: DetectTargets sets the Install caption,
// so a click before that checks and a click after it installs.
void TForm2::BitBtnInstallClick() {
  // The Check step lets the window repaint on its way, and a click waiting
  // there would start a second step inside the first; once the installation
  // has started there is no step left to take.
  if (m_stepRunning || InstallationStarted()) return;
  m_stepRunning = true;
  Guarded([this] {
    if (m_controls.BitBtnInstall.Caption() == kInstallCaption) {
      StartInstallation();
    } else {
      CheckTargets();
    }
  });
  // Reached after a failed step too, since Guarded holds back the step's exception. Otherwise the
  // button would stay dead.
  m_stepRunning = false;
}

void TForm2::BitBtnExitClick() { m_controls.Form.Close(); }

void TForm2::TimerCloseTimer() {
  // Switched off first so that the timer fires once, not again while the window is closing.
  m_controls.TimerClose.SetEnabled(false);
  m_controls.Form.Close();
}

void TForm2::LoadPackageTrailer() {
  m_watchedModules.clear();
  m_packageFile = m_os.OpenProgramFile();
  TrailerResult trailer = ReadPackageTrailer(*m_packageFile);
  // The system checks a signed package before anything it carries is used:
  // a change anywhere in the signed bytes refuses it as damaged.
  std::optional<SignatureCheck> signature;
  // Asked only when the trailer is intact and names a certificate table; in the other cases
  // signature stays empty.
  if (trailer.Damage == TrailerDamage::tdNone && trailer.Certificates) signature = m_os.CheckProgramSignature();
  // Must run before the contents are moved into the members below, as it reads the same lists.
  LogPackage(trailer, signature ? &*signature : nullptr);
  if (trailer.Damage != TrailerDamage::tdNone) {
    m_packageDamaged = true;
    m_controls.Memo1.SetLines({std::string(messages::kPackageDamaged), std::string(messages::kPackageDamagedAdvice)});
    return;
  }
  if (signature && SignatureRefused(signature->Outcome)) {
    m_packageDamaged = true;
    const std::string reason = za::WideToAnsi(SignatureLogLine(*signature));
    // A distrusted signer is told apart from damage, because the advice for a damaged package
    // would not fit.
    if (signature->Outcome == SignatureCheck::Result::scDistrusted) {
      m_controls.Memo1.SetLines({std::string(kSignerRefused), reason});
    } else {
      m_controls.Memo1.SetLines(
          {std::string(messages::kPackageDamaged), reason, std::string(messages::kPackageDamagedAdvice)});
    }
    return;
  }
  // Bytes behind the package's end are cut off by the wrapper, which takes over the open file and
  // replaces it in m_packageFile. A file that ends with the package is used directly.
  if (trailer.PackageEnd < m_packageFile->Size()) {
    m_packageFile = std::make_unique<PackageBytes>(std::move(m_packageFile), trailer.PackageEnd);
  }
  m_packageLoaded = true;
  m_controls.Memo1.SetLines(trailer.Contents.DescriptionLines);
  m_watchedModules = std::move(trailer.Contents.WatchedModules);
  m_targetRecords = std::move(trailer.Contents.TargetRecords);
  m_targetCount = m_targetRecords.size();
  // One entry per target, at the same index as its record. An empty folder means that the target
  // has not been found.
  m_destinationFolders.assign(m_targetCount, std::string());
}

void TForm2::CheckTargets() {
  // Forgets the last result, so that an unexpected error leaves crNotChecked and not an outdated
  // answer.
  m_lastCheck = CheckResult::crNotChecked;
  if (!m_watchedModules.empty()) {
    m_controls.Memo1.Clear();
    m_controls.Form.ProcessMessages();
    Say(messages::kCheckingPrograms);
    for (const std::string& entry : m_watchedModules) {
      // The text ".exe" anywhere in the entry, in any case, makes it a program: "Tool.EXE" is
      // sought among the running programs, "core.dll" among the loaded libraries.
      if (LowerCaseAscii(entry).find(".exe") != std::string::npos) {
        const bool running = IsProgramRunning(m_os, entry);
        Log("Watched program \"" + entry + (running ? "\": running" : "\": not running"));
        if (running) {
          Say(messages::ProgramRunning(entry));
          Say(messages::kUpgradeImpossible);
          Say(messages::kCloseProgram);
          m_lastCheck = CheckResult::crProgramRunning;
          // Returns before the button is given its Install caption, so the user can close the
          // program and click to check again.
          return;
        }
      } else {
        const bool loaded = IsLibraryLoaded(m_os, entry);
        Log("Watched library \"" + entry + (loaded ? "\": loaded" : "\": not loaded"));
        if (loaded) {
          Say(messages::LibraryLoaded(entry));
          Say(messages::kUpgradeImpossible);
          Say(messages::kCloseApplications);
          Say(messages::kRestartComputer);
          m_lastCheck = CheckResult::crLibraryLoaded;
          return;
        }
      }
    }
  }
  try {
    DetectTargets();
  } catch (const ERegistryError&) {
    // Noted before the error goes on to Guarded, which shows it but keeps no record of its kind
    // for the exit code.
    m_lastCheck = CheckResult::crRegistryError;
    throw;
  }
}

// Fills m_destinationFolders for the targets in order and then decides whether "Install" is
// offered. A missing optional target keeps an empty folder; a missing required one forbids the
// installation.
void TForm2::DetectTargets() {
  bool installationAllowed = true;
  AnimationControl& searching = m_controls.AnimateSearchingKey;
  searching.SetVisible(true);
  searching.Play();
  m_controls.Form.ProcessMessages();

  m_targetsLookedFor = 0;
  for (std::size_t t = 0; t < m_targetCount; ++t) {
    // Counts the target being looked for as well, so a search that ends at a missing third target
    // leaves 3.
    m_targetsLookedFor = t + 1;
    const TargetRecord& record = m_targetRecords[t];
    std::string& destination = m_destinationFolders[t];
    const std::string target = "Target " + std::to_string(t + 1) + " \"" + record.TargetName() + "\"";
    if (record.TargetFolder() == kSystemFolderTarget) {
      destination = GetSystemFolder(m_os);
      Log(target + ": the system folder " + destination);
    } else {
      // The lookups are tried in order and the first that leads to an existing folder wins. An
      // empty value or a folder that is gone moves on to the next; an empty key path ends the
      // list.
      for (std::size_t k = 0; k < kRegistryLookupCount; ++k) {
        const std::string keyPath = record.KeyPath(k);
        if (keyPath.empty()) break;
        const std::string place = "HKLM\\" + keyPath + " \"" + record.ValueName(k) + "\"";
        const std::string value = ReadRegistryString(m_os, keyPath, record.ValueName(k));
        if (value.empty()) {
          Log(target + ": " + place + " holds no text");
          continue;
        }
        // A value naming a file stands for the file's folder.
        const std::string folder = m_os.FileExists(value) ? FolderPart(value) : value;
        if (m_os.FolderExists(folder)) {
          destination = folder;
          Log(target + ": " + place + " gives the folder " + folder);
          break;
        }
        Log(target + ": " + place + " = \"" + value + "\" is not an existing folder");
      }
    }
    if (destination.empty()) {
      Log(target + (record.Required() != 0 ? ": not found, and it is required" : ": not found; optional, skipped"));
      if (record.Required() != 0) {
        installationAllowed = false;
        // One missing required target settles the answer, so the targets after it are not looked
        // for.
        break;
      }
    }
  }

  ButtonControl& install = m_controls.BitBtnInstall;
  // The caption becomes Install in both cases. After a failed search the button is therefore
  // disabled, not ready for another check.
  install.SetEnabled(installationAllowed);
  install.SetCaption(std::string(kInstallCaption));
  m_lastCheck = installationAllowed ? CheckResult::crDetected : CheckResult::crNotDetected;
  m_controls.Memo1.Clear();
  Say(installationAllowed ? messages::kDetected : messages::kNotDetected);
  searching.Stop();
  searching.SetVisible(false);
}

// Switches the window to its Installing state and hands the work to a worker. It returns as soon
// as the worker has started; the outcome comes later through InstallationFinished.
void TForm2::StartInstallation() {
  m_controls.BitBtnInstall.SetVisible(false);
  m_controls.BitBtnExit.SetVisible(false);
  m_controls.Memo1.SetVisible(false);
  m_controls.AnimateCopyFiles.SetVisible(true);
  m_controls.AnimateCopyFiles.Play();
  m_controls.PanelAnim.SetVisible(true);
  m_controls.Gauge.SetVisible(true);
  try {
    if (!m_packageFile) throw std::runtime_error("The package file is not open");
    // The job refers to the open stream and does not own it, so m_packageFile must stay open until
    // the worker is done.
    InstallationJob job{*m_packageFile,       m_controls.Gauge, m_controls.Form, m_targetRecords,
                        m_destinationFolders, m_options.Log,    m_options.Silent};
    job.RecoveryFolder = m_os.RecoveryFolder();
    job.LockName = InstallationLockName(m_targetRecords);
    m_worker = m_workerFactory(job);
    // Set before Start, because a short installation could end before a later assignment took
    // effect.
    m_worker->OnInstallationDone = [this](InstallationWorker& sender) {
      // The worker calls this on its own thread; the window's part runs on
      // the UI thread.
      m_controls.Form.PostToUiThread([this, &sender] { Guarded([this, &sender] { InstallationFinished(sender); }); });
    };
    m_worker->Start();
  } catch (...) {
    // Without a worker nothing will ever report back: leave the Installing
    // state for a failed one, so that "Exit" is offered, then let the error
    // box tell why.
    m_worker.reset();
    Apply(DecideFinish({InstallEnd::ieNotStarted, 0, Unattended(), m_elevation.Security != nullptr}));
    // Both callers run this method inside Guarded, which shows the error.
    throw;
  }
}

// Collects the facts of the ended installation, lets DecideFinish choose the outcome and carries
// it out. The error code and the report are read only after a failure; success needs neither.
void TForm2::InstallationFinished(InstallationWorker& sender) {
  FinishFacts facts{InstallEnd::ieSucceeded, 0, Unattended(), m_elevation.Security != nullptr};
  if (!sender.Succeeded()) {
    facts.End = InstallEnd::ieFailed;
    facts.ErrorCode = ArchiveErrorCode.load();
    Log("The installation failed, error code " + std::to_string(facts.ErrorCode));
    const InstallReport report = sender.Report();
    if (report.FileInUse) {
      facts.FileInUse = true;
      facts.InUseFile = za::WideToAnsi(report.InUsePath);
      for (const std::u16string& holder : report.Holders) facts.Holders.push_back(za::WideToAnsi(holder));
    }
    facts.RolledBack = report.RolledBack;
    facts.SpaceShort = report.SpaceShort;
    // Each pair holds the file that could not be put back and the copy that was kept of it.
    for (const UndoOutcome::Unrestored& file : report.NotRestored)
      facts.NotRestored.emplace_back(za::WideToAnsi(file.Destination), za::WideToAnsi(file.Copy));
  }
  const FinishPlan plan = DecideFinish(facts);
  Apply(plan);
  // The dereference relies on the plan asking for elevation only when the facts above said that
  // security services exist.
  if (plan.Elevate) RerunWithAdministratorRights(*m_elevation.Security);
}

void TForm2::RerunWithAdministratorRights(SecurityServices& security) {
  // Gathered once and used for both decisions, before and after the re-run, so that they can't
  // disagree about the system's state.
  const ElevationFacts facts{security.UserAccountControlEnabled(),
                             GetWindowsVersionClass(security) == kVersionClassVista, IsUserAdmin(security)};
  const FinishPlan plan = DecideElevation(facts);
  Apply(plan);
  // Without a re-run, Apply has already shown the final outcome.
  if (plan.Rerun == Relaunch::rlNone) return;
  const bool succeeded =
      plan.Rerun == Relaunch::rlThroughConsent ? RelaunchThroughConsent() : RelaunchAsAdministrator();
  // Stays rrFailed when the copy ran but gave an exit code other than success; the flags set by
  // the two relaunch methods tell the other cases apart.
  RelaunchResult result = RelaunchResult::rrFailed;
  if (succeeded) {
    result = RelaunchResult::rrSucceeded;
  } else if (m_elevationCancelled) {
    result = RelaunchResult::rrCancelled;
  } else if (m_consentUnavailable) {
    result = RelaunchResult::rrConsentUnavailable;
  }
  Apply(DecideAfterRelaunch(facts, result));
}

// Carries out a plan in a fixed order: the memo is cleared before the new lines are said, and the
// exit code is set before the window may close. A plan without an exit code keeps the present one.
void TForm2::Apply(const FinishPlan& plan) {
  if (plan.ExitCode) m_exitCode = *plan.ExitCode;
  if (plan.ClearMemo) m_controls.Memo1.Clear();
  // This hides the window and starts the timer but does not close anything yet, so the lines below
  // still reach the log.
  if (plan.FinishUnattended) FinishUnattended();
  for (std::string_view line : plan.Lines) Say(line);
  ShowOutcome(plan.Exit);
  // The box is modal to the window, which already tells the outcome behind
  // it.
  if (plan.UacAdvice) ShowUacAdvice();
}

void TForm2::ShowUacAdvice() {
  Log("Advice shown: User Account Control must be switched off for this installation");
  m_os.ShowMessageBox("Error", UacAdviceText(), MessageBoxIcon::mbWarning);
}

// Asks for an administrator's name and password and runs this program again under them. Returns
// true only when that run ended with the success code; a cancelled dialog also sets
// m_elevationCancelled.
bool TForm2::RelaunchAsAdministrator() {
  if (m_elevation.Security == nullptr || !m_elevation.PasswordDialogs) {
    throw std::logic_error("The elevated re-run has no security services");
  }
  SecurityServices& security = *m_elevation.Security;
  ClosePackageFile();

  std::unique_ptr<PasswordDlgWindow> window = m_elevation.PasswordDialogs();
  const PasswordDlgControls& controls = window->Controls();
  // The password edit is wiped before the dialog goes, whether it was used
  // or not, also when its loop ends in an error.
  struct WipeOnExit {
    PasswordEditControl& Edit;
    ~WipeOnExit() { Edit.WipeContent(); }
  };
  TPasswordDlg dialog(controls, security);
  std::string userName;
  std::string domain;
  SecretText password;
  {
    // The inner block ends the life of this guard, and so wipes the edit, before the window that
    // owns the edit is destroyed.
    const WipeOnExit wipe{controls.EditPassword};
    window->ShowModal(dialog);
    userName = controls.EditUsername.Text();
    domain = controls.EditDomain.Text();
    // The password leaves the dialog only as a secret.
    if (!dialog.Cancelled()) password = controls.EditPassword.SecretContent();
  }
  window.reset();
  if (dialog.Cancelled()) {
    Log("The credentials dialog was cancelled");
    m_elevationCancelled = true;
    return false;
  }

  const std::vector<std::string> arguments = RerunArguments(m_destinationFolders, m_options.LogPath);
  // Started by its wide path: a folder name outside the ANSI code page
  // would not survive the ANSI one.
  const std::u16string program = security.OwnProgramPath();
  // The command line holds folders only, never the password.
  LogWide(za::AnsiToWide("Re-running as user \"" + userName + "\": ") + BuildCommandLine(program, arguments));
  const std::uint32_t exitCode =
      RunAsUser(security, program, arguments, userName, password, domain, std::string(), true);
  // Wiped as soon as the run has returned, so that the secret does not stay in memory while the
  // message box waits.
  password.Wipe();
  Log("The re-run under administrator credentials gave exit code " + std::to_string(exitCode));
  m_os.ShowMessageBox("Error", "ExitCode" + std::to_string(exitCode), MessageBoxIcon::mbWarning);
  return exitCode == static_cast<std::uint32_t>(kExitCodeSucceeded);
}

// Leaves the rights to the system's consent prompt, so no password passes through this process. A
// refusal and a prompt that could not be shown set different flags, from which the caller picks
// different outcomes.
bool TForm2::RelaunchThroughConsent() {
  if (m_elevation.Security == nullptr) throw std::logic_error("The elevated re-run has no security services");
  SecurityServices& security = *m_elevation.Security;
  ClosePackageFile();
  const std::vector<std::string> arguments = RerunArguments(m_destinationFolders, m_options.LogPath);
  const std::u16string program = security.OwnProgramPath();
  LogWide(u"Re-running through the consent prompt: " + BuildCommandLine(program, arguments));
  const ElevatedRun run = RunElevated(security, program, arguments);
  switch (run.Result) {
    case ElevatedRun::Outcome::erDeclined:
      Log("The consent prompt was declined");
      m_elevationCancelled = true;
      return false;
    case ElevatedRun::Outcome::erNotStarted:
      Log("The consent prompt could not be shown: the re-run did not start");
      m_consentUnavailable = true;
      return false;
    // The only outcome in which the copy ran, and so the only one that goes on to the exit code
    // below.
    case ElevatedRun::Outcome::erFinished:
      break;
  }
  Log("The re-run through the consent prompt gave exit code " + std::to_string(run.ExitCode));
  m_os.ShowMessageBox("Error", "ExitCode" + std::to_string(run.ExitCode), MessageBoxIcon::mbWarning);
  return run.ExitCode == static_cast<std::uint32_t>(kExitCodeSucceeded);
}

// For lines with paths, whose characters may lie outside the ANSI code page and would be lost
// through Log.
void TForm2::LogWide(std::u16string_view line) {
  if (m_options.Log != nullptr) m_options.Log->WriteWide(line);
}

// Logs as much as the package state allows: a damaged one gives its damage only, a refused one
// stops after the signature line, and the others list their contents. A null signature means that
// none was checked.
void TForm2::LogPackage(const TrailerResult& trailer, const SignatureCheck* signature) {
  if (m_options.Log == nullptr) return;
  if (trailer.Damage != TrailerDamage::tdNone) {
    Log("The package is damaged: " + std::string(TrailerDamageText(trailer.Damage)));
    return;
  }
  if (trailer.Certificates) {
    Log("Signed package: certificate table of " + std::to_string(trailer.Certificates->Size) + " bytes at " +
        std::to_string(trailer.Certificates->Offset) + "; the package's " + std::to_string(trailer.PackageEnd) +
        " bytes lie in front of it");
  } else {
    Log("Unsigned package of " + std::to_string(trailer.PackageEnd) + " bytes");
  }
  if (signature != nullptr) {
    LogWide(SignatureLogLine(*signature));
    // What a refused package claims to hold is not worth logging.
    if (SignatureRefused(signature->Outcome)) return;
  }
  const PackageContents& contents = trailer.Contents;
  std::string watched;
  // The first entry opens with a quote and later ones with a comma before it, giving "a.exe",
  // "b.dll" with no comma at the end.
  for (const std::string& entry : contents.WatchedModules) watched += (watched.empty() ? "\"" : ", \"") + entry + "\"";
  Log("Watched programs and libraries: " + (watched.empty() ? std::string("none") : watched));
  Log(std::to_string(contents.TargetRecords.size()) + " target(s)");
  for (std::size_t t = 0; t < contents.TargetRecords.size(); ++t) {
    const TargetRecord& record = contents.TargetRecords[t];
    Log("Target " + std::to_string(t + 1) + " \"" + record.TargetName() +
        "\": " + (record.Required() != 0 ? "required" : "optional") + ", " + std::to_string(record.FileCount()) +
        " file(s), archive of " + std::to_string(record.ArchiveSize()) + " bytes");
  }
}

// Brings the window back from the Installing state to the memo. It also serves outcomes reached
// before any installation began, where stopping the animation changes nothing the user sees.
void TForm2::ShowOutcome(ExitPlace exit) {
  m_controls.BitBtnInstall.SetVisible(false);
  m_controls.AnimateCopyFiles.Stop();
  m_controls.AnimateCopyFiles.SetVisible(false);
  m_controls.PanelAnim.SetVisible(false);
  m_controls.Memo1.SetVisible(true);
  // Leaves "Exit" as it is, which after StartInstallation means hidden.
  if (exit == ExitPlace::epHidden) return;
  m_controls.BitBtnExit.SetLeft(exit == ExitPlace::epDesigned ? kExitDesignedLeft : kExitCentredLeft);
  m_controls.BitBtnExit.SetVisible(true);
}

// Closes through the timer and not at once, so the caller can finish its own work first;
// TimerCloseTimer does the rest.
void TForm2::FinishUnattended() {
  m_controls.Form.Hide();
  m_controls.TimerClose.SetEnabled(true);
}

}  // namespace installer
