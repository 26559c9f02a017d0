// The installation worker's thread: every target's archive extracted in
// turn, the gauge counted on, the result reported once.

#include "mainprocess.h"

#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>

#include "WideStrUtils.h"
#include "WideSysUtils.h"
#include "WideSystem.h"
#include "ZAConst.h"
#include "ZAExcept.h"
#include "ZipArchiver.h"
#include "ZipArchiverNames.h"

namespace installer {

std::atomic<std::int32_t> ArchiveErrorCode{0};

namespace {

// The files the gauge counts: the FileCount of every target that has a
// destination. A damaged record may hold any count; the sum is kept within
// what the gauge can show.
std::int32_t GaugeMaximum(const InstallationJob& job) {
  std::int64_t sum = 0;
  const std::size_t count = std::min(job.DestinationFolders.size(), job.TargetRecords.size());
  for (std::size_t t = 0; t < count; ++t) {
    if (!job.DestinationFolders[t].empty()) sum += job.TargetRecords[t].FileCount();
  }
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(sum, 0, std::numeric_limits<std::int32_t>::max()));
}

// True when [offset, offset + size) lies inside a file of fileSize bytes;
// the sum is never formed, so no value can overflow.
bool SliceInsideFile(std::int64_t offset, std::int64_t size, std::int64_t fileSize) {
  return offset >= 0 && size >= 0 && offset <= fileSize && size <= fileSize - offset;
}

// An item's name with backslashes, as the failure event gives it; stored
// names may hold either separator.
std::u16string Backslashed(std::u16string name) {
  std::replace(name.begin(), name.end(), u'/', u'\\');
  return name;
}

// The item's file as the engine names it: the destination root, with a
// backslash when it has none, and the item's name.
std::u16string ItemPath(const std::u16string& folder, const std::u16string& item) {
  if (folder.empty() || folder.back() == u'\\') return folder + item;
  return folder + u"\\" + item;
}

// The folders the archive's items go to under BaseDir, each once.
std::vector<std::u16string> ItemFolders(const za::TZipArchiver& archiver) {
  std::u16string root = archiver.BaseDir;
  if (!root.empty() && root.back() != u'\\') root += u'\\';
  std::vector<std::u16string> folders{root};
  std::set<std::u16string> seen{root};
  const za::TZADirArray& entries = archiver.DirManager()->Entries;
  for (std::int32_t i = 0; i < entries.EntryCount(); ++i) {
    const std::optional<std::u16string> path =
        za::DestinationPathOf(Backslashed(entries.EntryAt(i).EntryName), true, za::WideFsHasDeviceNames());
    if (!path || za::IsCompletePath(*path)) continue;
    std::u16string folder = root + za::WideFsFolderPart(*path);
    if (seen.insert(folder).second) folders.push_back(std::move(folder));
  }
  return folders;
}

std::u16string JoinedNames(const std::vector<std::u16string>& names) {
  std::u16string joined;
  for (const std::u16string& name : names) joined += (joined.empty() ? u"" : u", ") + name;
  return joined;
}

}  // namespace

bool IsFileInUseError(std::uint32_t systemError) {
  return systemError == za::kErrorSharingViolation || systemError == za::kErrorLockViolation;
}

TInstaller::TInstaller(const InstallationJob& job) : m_job(job) { m_job.Gauge.SetMaxValue(GaugeMaximum(m_job)); }

TInstaller::~TInstaller() {
  if (m_thread.joinable()) m_thread.join();
}

void TInstaller::Start() {
  if (m_thread.joinable()) throw std::logic_error("The installation is already started");
  m_thread = std::thread([this] { Run(); });
}

void TInstaller::Run() noexcept {
  try {
    m_succeeded = true;
    InstallTargets();
  } catch (const std::exception& e) {
    // A stream or memory failure outside the engine's run ends the
    // installation as a failed one; the window still has to hear of it.
    m_succeeded = false;
    try {
      Log(std::string("The installation stopped: ") + e.what());
    } catch (...) {
    }
  } catch (...) {
    m_succeeded = false;
  }
  try {
    if (m_job.Log != nullptr) m_job.Log->Flush();
    // The gauge ends on the exact count. A task still on its way takes the
    // last steps along; otherwise one more is posted.
    PostGaugeSteps();
  } catch (...) {
  }
  try {
    if (OnInstallationDone) OnInstallationDone(*this);
  } catch (...) {
    // Nobody is left to tell on this thread.
  }
}

void TInstaller::Log(std::string_view ansiLine) {
  if (m_job.Log != nullptr) m_job.Log->WriteAnsi(ansiLine);
}

InstallReport TInstaller::Report() const {
  std::lock_guard lock(m_reportMutex);
  return m_report;
}

void TInstaller::SetTargetState(std::size_t t, TargetState state) {
  std::lock_guard lock(m_reportMutex);
  if (t < m_report.Targets.size()) m_report.Targets[t] = state;
}

void TInstaller::InstallTargets() {
  {
    std::lock_guard lock(m_reportMutex);
    m_report.Targets.assign(m_job.DestinationFolders.size(), TargetState::tsSkipped);
  }
  std::vector<std::u16string> folders;
  for (const std::string& folder : m_job.DestinationFolders)
    if (!folder.empty()) folders.push_back(za::AnsiToWide(folder));
  TransactionFiles systemFiles;
  InstallTransaction transaction(m_job.Files != nullptr ? *m_job.Files : systemFiles, folders,
                                 [this](const std::u16string& line) {
                                   if (m_job.Log != nullptr) m_job.Log->WriteWide(line);
                                 });
  transaction.Announce(m_job.RecoveryFolder, m_job.LockName);
  m_transaction = &transaction;
  const struct Reset {
    InstallTransaction*& transaction;
    ~Reset() { transaction = nullptr; }
  } reset{m_transaction};

  // A journal an earlier installation left in a target's folder is
  // finished first: a new journal never joins an old one.
  TransactionFiles& files = m_job.Files != nullptr ? *m_job.Files : systemFiles;
  for (const std::u16string& folder : folders) {
    const RecoveryResult recovered = RecoverFolder(files, folder, [this](const std::u16string& line) {
      if (m_job.Log != nullptr) m_job.Log->WriteWide(line);
    });
    if (recovered.What == RecoveryResult::Kind::Unreadable || !recovered.Outcome.NotRestored.empty()) {
      FailCommit({recovered.Journal, za::kErrorAccessDenied});
      return;
    }
  }

  if (!CheckSpace()) return;

  // Every target stages first; nothing installed changes meanwhile.
  std::vector<std::size_t> staged;
  for (std::size_t t = 0; t < m_job.DestinationFolders.size(); ++t) {
    const std::string& folder = m_job.DestinationFolders[t];
    const std::string target = "Target " + std::to_string(t + 1);
    if (folder.empty()) {
      Log(target + ": no destination, skipped");
      continue;
    }
    Log(target + ": staging into " + folder);
    const std::unique_ptr<za::TZAStream> archive = LoadArchiveSlice(t);
    if (!archive) Log(target + ": its archive does not lie inside the package");
    if (!archive || !ExtractTarget(*archive, folder, target)) {
      SetTargetState(t, TargetState::tsFailed);
      Log(target + ": failed; later targets are not installed");
      ReportRollback(transaction.RollBack());
      return;
    }
    staged.push_back(t);
    Log(target + ": staged");
  }
  if (staged.empty()) return;

  if (!transaction.Commit()) {
    FailCommit(transaction.Failure());
    // The target of the file that could not be moved failed; the others
    // were not installed.
    for (const std::size_t t : staged) {
      const std::u16string folder = za::AnsiToWide(m_job.DestinationFolders[t]);
      if (transaction.Failure().Path.rfind(folder, 0) == 0) {
        SetTargetState(t, TargetState::tsFailed);
        break;
      }
    }
    ReportRollback(transaction.LastUndo());
    return;
  }
  for (const std::size_t t : staged) {
    SetTargetState(t, TargetState::tsInstalled);
    Log("Target " + std::to_string(t + 1) + ": done");
  }
  const UndoOutcome cleanup = transaction.CleanUp();
  std::lock_guard lock(m_reportMutex);
  m_report.Left = cleanup.Left;
}

bool TInstaller::CheckSpace() {
  struct Volume {
    std::u16string folder;  // the first target folder on it, for the message
    std::uint64_t needed = 0;
    std::uint64_t free = 0;
  };
  std::map<std::u16string, Volume> volumes;
  for (std::size_t t = 0; t < m_job.DestinationFolders.size(); ++t) {
    if (m_job.DestinationFolders[t].empty()) continue;
    const TargetRecord& record = m_job.TargetRecords.at(t);
    if (!SliceInsideFile(record.ArchiveOffset(), record.ArchiveSize(), m_job.PackageFile.Size())) continue;
    std::uint64_t needed = 0;
    try {
      za::TZASliceStream archive(m_job.PackageFile, record.ArchiveOffset(), record.ArchiveSize());
      za::TZipArchiver archiver;
      archiver.OpenArchiveStream(archive, false);
      const za::TZADirArray& entries = archiver.DirManager()->Entries;
      for (std::int32_t i = 0; i < entries.EntryCount(); ++i)
        needed += static_cast<std::uint64_t>(std::max<std::int64_t>(entries.EntryAt(i).UnpackedSize(), 0));
    } catch (const std::exception&) {
      continue;  // staging meets the damage and reports it
    }
    // The folder may not exist yet: the volume is the nearest one above.
    std::u16string folder = za::AnsiToWide(m_job.DestinationFolders[t]);
    std::u16string existing = folder;
    while (!existing.empty() && !za::WideFsFolderExists(existing)) {
      const std::size_t cut = existing.find_last_of(u"\\/");
      existing.resize(cut == std::u16string::npos ? 0 : cut);
    }
    std::uint64_t free = 0;
    std::u16string volume;
    if (existing.empty()) continue;
    const bool known =
        m_job.FreeSpace ? m_job.FreeSpace(existing, free, volume) : za::WideFsFreeSpace(existing, free, volume);
    if (!known) continue;
    Volume& entry = volumes[volume];
    if (entry.folder.empty()) entry.folder = folder;
    entry.needed += needed;
    entry.free = free;
  }
  for (const auto& [name, volume] : volumes) {
    if (volume.needed <= volume.free) continue;
    const auto megabytes = [](std::uint64_t bytes) {
      if (bytes < 10240) return std::to_string(bytes) + " bytes";
      if (bytes < 10485760) return std::to_string((bytes + 512) / 1024) + " KB";
      const std::uint64_t tenths = (bytes + 52428) / 104858;
      return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " MB";
    };
    const std::string message = "Not enough space for \"" + za::WideToAnsi(volume.folder) +
                                "\": the installation needs " + megabytes(volume.needed) + " there, " +
                                megabytes(volume.free) + " are free.";
    Log("Space: " + message + " Nothing was written");
    ArchiveErrorCode = za::code::kWriteFailed;
    RecordFailure(u"", za::code::kWriteFailed, za::AnsiToWide(message));
    {
      std::lock_guard lock(m_reportMutex);
      m_report.SpaceShort = message;
    }
    m_succeeded = false;
    return false;
  }
  return true;
}

void TInstaller::FailCommit(const CommitFailure& failure) {
  m_succeeded = false;
  std::uint32_t systemError = failure.SystemError;
  if (systemError == za::kErrorAccessDenied && za::WideFsHeldOpenByAnother(failure.Path))
    systemError = za::kErrorSharingViolation;
  // Named as its item is, inside the folder of its target.
  std::u16string folder;
  for (const std::string& destination : m_job.DestinationFolders) {
    const std::u16string wide = za::AnsiToWide(destination);
    if (!wide.empty() && failure.Path.rfind(wide, 0) == 0 && wide.size() > folder.size()) folder = wide;
  }
  std::u16string item = failure.Path.substr(folder.size());
  while (!item.empty() && item.front() == u'\\') item.erase(0, 1);
  m_currentFolder = folder;
  const za::EZAException e =
      za::EZAException::CreateFmt(za::native::kCannotCreateFile, nullptr, {failure.Path}, systemError);
  za::TZAAction action = za::TZAAction::fxaAbort;
  HandleProcessFileFailure(nullptr, item.empty() ? failure.Path : item, za::TZAProcessOperation::poExtract,
                           e.NativeError(), e.ErrorCode(), za::AnsiToWide(e.what()), systemError, action);
}

void TInstaller::ReportRollback(const UndoOutcome& outcome) {
  for (const UndoOutcome::Unrestored& file : outcome.NotRestored)
    if (m_job.Log != nullptr)
      m_job.Log->WriteWide(u"Not restored: " + file.Destination + u"; its copy is " + file.Copy);
  for (const std::u16string& path : outcome.Left)
    if (m_job.Log != nullptr) m_job.Log->WriteWide(u"Left behind: " + path);
  std::lock_guard lock(m_reportMutex);
  m_report.RolledBack = true;
  m_report.NotRestored = outcome.NotRestored;
  m_report.Left = outcome.Left;
  m_report.FilesWritten = 0;
}

std::unique_ptr<za::TZAStream> TInstaller::LoadArchiveSlice(std::size_t t) {
  const TargetRecord& record = m_job.TargetRecords.at(t);
  if (!SliceInsideFile(record.ArchiveOffset(), record.ArchiveSize(), m_job.PackageFile.Size())) {
    ArchiveErrorCode = za::code::kArchiveDamaged;
    RecordFailure(u"", za::code::kArchiveDamaged, u"the archive does not lie inside the package");
    m_succeeded = false;
    return nullptr;
  }
  // A view, not a copy: memory use does not grow with the payload.
  return std::make_unique<za::TZASliceStream>(m_job.PackageFile, record.ArchiveOffset(), record.ArchiveSize());
}

bool TInstaller::ExtractTarget(za::TZAStream& archive, const std::string& folder, std::string_view target) {
  m_succeeded = true;
  try {
    za::TZANoInteraction nobody;
    za::TZipArchiver archiver;  // after `nobody`, which it may use until it goes
    if (m_job.NobodyToAsk) archiver.UserInteraction = &nobody;
    archiver.Options.OverwriteMode = za::TZAOverwriteMode::omAlways;
    archiver.OnFileProgress = [this](za::TZAComponent* sender, const std::u16string& fileName, double progress,
                                     za::TZAProcessOperation operation, za::TZAProgressPhase phase, bool& cancel) {
      HandleFileProgress(sender, fileName, progress, operation, phase, cancel);
    };
    archiver.OnPassword = [this](za::TZAComponent*, const std::u16string& name, std::string&, bool& skip) {
      HandleEncryptedItem(name, skip);
    };
    archiver.OnDiskFull = [this, &archiver, &folder](za::TZAComponent*, std::int32_t, const std::u16string&,
                                                     bool& cancel) {
      HandleDiskFull(*archiver.UserInteraction, folder, Backslashed(archiver.CurrentEntry()->EntryName), cancel);
    };
    archiver.OnProcessFileFailure = [this, &archiver](za::TZAComponent* sender, const std::u16string& fileName,
                                                      za::TZAProcessOperation operation, std::int32_t nativeError,
                                                      std::int32_t errorCode, const std::u16string& errorMessage,
                                                      za::TZAAction& action) {
      HandleProcessFileFailure(sender, fileName, operation, nativeError, errorCode, errorMessage,
                               archiver.LastFailureSystemError(), action);
    };
    archiver.BaseDir = za::AnsiToWide(folder);
    m_currentFolder = archiver.BaseDir;
    archiver.OpenArchiveStream(archive, false);
    // Items recovered from the local headers may be fewer than the package
    // was built with, and an update with files missing is no update: the
    // target fails before anything is written.
    if (archiver.DirectoryRebuilt()) {
      Log(std::string(target) +
          ": its archive is damaged: the directory had to be rebuilt from the local headers; nothing was written");
      ArchiveErrorCode = za::code::kArchiveDamaged;
      RecordFailure(u"", za::code::kArchiveDamaged, u"the archive's directory is damaged");
      m_succeeded = false;
      return false;
    }
    if (m_transaction != nullptr) {
      // The journal names the folders the items go to before any is made.
      if (!m_transaction->Begin(ItemFolders(archiver))) {
        FailCommit(m_transaction->Failure());
        return false;
      }
      archiver.Options.StageFiles = true;
    }
    archiver.FileMasks().Add(u"*.*");
    const struct KeepStaged {
      InstallTransaction* transaction;
      za::TZipArchiver& archiver;
      // Also what a failed run staged, so that a rollback removes it.
      ~KeepStaged() {
        if (transaction != nullptr) transaction->AddStaged(archiver.TakeStagedFiles(), archiver.CreatedFolders());
      }
    } keepStaged{m_transaction, archiver};
    archiver.ExtractMatchingFiles();
    // The archiver also closes the archive when it goes, which covers the
    // steps above that raise.
    archiver.CloseArchiveStream();
  } catch (const za::EZAException& e) {
    // Raised outside any item (an archive that cannot be opened): its code
    // tells the outcome unless an item's failure told it already.
    Log(std::string("The archive cannot be extracted: ") + e.what());
    if (m_succeeded) {
      ArchiveErrorCode = e.ErrorCode();
      RecordFailure(u"", e.ErrorCode(), za::AnsiToWide(e.what()));
    }
    m_succeeded = false;
  } catch (const std::exception& e) {
    Log(std::string("The archive cannot be extracted: ") + e.what());
    m_succeeded = false;
  } catch (...) {
    m_succeeded = false;
  }
  return m_succeeded;
}

void TInstaller::HandleFileProgress(za::TZAComponent* Sender, const std::u16string& FileName, double,
                                    za::TZAProcessOperation, za::TZAProgressPhase ProgressPhase, bool& Cancel) {
  if (ProgressPhase == za::TZAProgressPhase::ppStart) m_itemSkipped = false;
  // A skipped item wrote nothing: it is no "Written" file, and the
  // installation stops at it.
  if (ProgressPhase == za::TZAProgressPhase::ppEnd && m_itemSkipped) {
    Cancel = true;
    return;
  }
  // A name ending in a backslash is a folder: only files count.
  if (ProgressPhase != za::TZAProgressPhase::ppEnd || (!FileName.empty() && FileName.back() == u'\\')) return;
  if (m_job.Log != nullptr && m_job.Log->Enabled()) {
    // The sender is the archiver, whose entry in hand gives the size.
    const auto* archiver = dynamic_cast<const za::TZABaseArchiver*>(Sender);
    const za::TDirItem* entry = archiver != nullptr ? archiver->CurrentEntry() : nullptr;
    m_job.Log->WriteWideBatched(
        u"Written: " + Backslashed(FileName) +
        (entry == nullptr ? u"" : za::Utf8ToUtf16(" (" + std::to_string(entry->UnpackedSize()) + " bytes)")));
  }
  {
    std::lock_guard lock(m_reportMutex);
    ++m_report.FilesWritten;
  }
  // Steps wait for the UI thread in one counter, and a task carries them
  // at most kGaugeInterval apart, one at a time: a window message per file
  // costs more than the file itself where messages go through a server
  // (Wine). The steps left at the end go before the done notice.
  m_gaugeSteps->pending.fetch_add(1);
  const auto now = std::chrono::steady_clock::now();
  if (now - m_lastGaugePost < kGaugeInterval) return;
  m_lastGaugePost = now;
  PostGaugeSteps();
}

void TInstaller::PostGaugeSteps() {
  if (m_gaugeSteps->pending.load() == 0 || m_gaugeSteps->posted.exchange(true)) return;
  GaugeControl& gauge = m_job.Gauge;
  try {
    m_job.Form.PostToUiThread([&gauge, steps = m_gaugeSteps] {
      steps->posted = false;
      const std::int32_t count = steps->pending.exchange(0);
      if (count > 0) gauge.AddProgress(count);
    });
  } catch (...) {
    // A lost gauge step is no reason to stop installing.
    m_gaugeSteps->posted = false;
  }
}

void TInstaller::HandleProcessFileFailure(za::TZAComponent*, const std::u16string& FileName, za::TZAProcessOperation,
                                          std::int32_t NativeError, std::int32_t ErrorCode,
                                          const std::u16string& ErrorMessage, std::uint32_t SystemError,
                                          za::TZAAction& Action) {
  // The engine's message names only its raise site; the system's reason is
  // what tells rights, a full disk and a file in use apart.
  const std::u16string reason = SystemError != 0 ? za::WideFsSystemErrorText(SystemError) : u"";
  const bool inUse = IsFileInUseError(SystemError);
  const std::u16string path = ItemPath(m_currentFolder, FileName);
  std::vector<std::u16string> holders;
  if (inUse && m_job.FileHolders) {
    try {
      holders = m_job.FileHolders(path);
    } catch (...) {
      // Not knowing who holds the file changes nothing else.
    }
  }
  if (m_job.Log != nullptr) {
    m_job.Log->WriteWide(
        u"Failed: " + FileName + u": " + ErrorMessage +
        za::Utf8ToUtf16(" (error code " + std::to_string(ErrorCode) + ", raised at " + std::to_string(NativeError)) +
        (SystemError != 0 ? za::Utf8ToUtf16("; system error " + std::to_string(SystemError) + ": ") + reason : u"") +
        u")");
    if (inUse) {
      m_job.Log->WriteWide(
          u"In use by another program: " + path + u" (" + reason + u"); " +
          (holders.empty() ? u"the system does not say which program holds it" : u"held by " + JoinedNames(holders)));
    }
  }
  if (RecordFailure(FileName, ErrorCode, ErrorMessage)) {
    std::lock_guard lock(m_reportMutex);
    m_report.SystemError = SystemError;
    m_report.SystemReason = reason;
    m_report.FileInUse = inUse;
    if (inUse) {
      m_report.InUsePath = path;
      m_report.Holders = std::move(holders);
    }
  }
  ArchiveErrorCode = ErrorCode;
  Action = za::TZAAction::fxaAbort;
  m_succeeded = false;
}

void TInstaller::HandleDiskFull(za::TZAUserInteraction& person, const std::string& folder, const std::u16string& item,
                                bool& cancel) {
  const std::u16string path = za::AnsiToWide(folder) + u"\\" + item;
  // Nobody frees space while an unattended run waits; a person may, and is
  // asked each time the write fails.
  if (!m_job.NobodyToAsk &&
      person.AskFailureAction(za::Utf8ToUtf16("Cannot write \"") + path +
                                  u"\". The disk is full or cannot be written.\r\n\r\n"
                                  u"Free some space and choose Retry, or choose Abort to stop the installation.",
                              true) == za::TZAAction::fxaRetry) {
    Log("Writing " + za::WideToAnsi(path) + " failed; trying again");
    cancel = false;
    return;
  }
  if (m_job.Log != nullptr) {
    m_job.Log->WriteWide(u"Failed: " + item + u": the file cannot be written, the disk is full or failed (error code " +
                         za::Utf8ToUtf16(std::to_string(za::code::kWriteFailed)) + u")");
  }
  RecordFailure(item, za::code::kWriteFailed, u"the file cannot be written, the disk is full or failed");
  ArchiveErrorCode = za::code::kWriteFailed;
  m_succeeded = false;
  cancel = true;
}

bool TInstaller::RecordFailure(const std::u16string& item, std::int32_t code, const std::u16string& message) {
  std::lock_guard lock(m_reportMutex);
  // The first failure is the one that stopped the installation.
  if (m_report.HasFailure()) return false;
  m_report.FailedItem = item;
  m_report.FailedCode = code;
  m_report.FailedMessage = message;
  return true;
}

void TInstaller::HandleEncryptedItem(const std::u16string& name, bool& skip) {
  // A package carries no password and nobody is asked for one: the item
  // cannot be installed, and a package without it is not installed.
  skip = true;
  m_itemSkipped = true;
  const std::u16string reason = u"the item is encrypted, and a package carries no password to unpack it";
  if (m_job.Log != nullptr) m_job.Log->WriteWide(u"Failed: " + Backslashed(name) + u": " + reason);
  RecordFailure(Backslashed(name), 0, reason);
  m_succeeded = false;
}

WorkerFactory InstallerWorkerFactory(FileHoldersLookup fileHolders) {
  return [fileHolders = std::move(fileHolders)](const InstallationJob& job) -> std::unique_ptr<InstallationWorker> {
    InstallationJob withHolders = job;
    if (!withHolders.FileHolders) withHolders.FileHolders = fileHolders;
    return std::make_unique<TInstaller>(withHolders);
  };
}

}  // namespace installer
