// The installation worker's thread: every target's archive extracted in
// turn, the gauge counted on, the result reported once.

#include "mainprocess.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "WideStrUtils.h"
#include "WideSysUtils.h"
#include "WideSystem.h"
#include "ZAExcept.h"
#include "ZipArchiver.h"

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
  for (std::size_t t = 0; t < m_job.DestinationFolders.size(); ++t) {
    const std::string& folder = m_job.DestinationFolders[t];
    const std::string target = "Target " + std::to_string(t + 1);
    if (folder.empty()) {
      Log(target + ": no destination, skipped");
      continue;
    }
    Log(target + ": installing into " + folder);
    const std::unique_ptr<za::TZAStream> archive = LoadArchiveSlice(t);
    if (!archive) Log(target + ": its archive does not lie inside the package");
    if (!archive || !ExtractTarget(*archive, folder, target)) {
      SetTargetState(t, TargetState::tsFailed);
      Log(target + ": failed; later targets are not installed");
      return;
    }
    SetTargetState(t, TargetState::tsInstalled);
    Log(target + ": done");
  }
}

std::unique_ptr<za::TZAStream> TInstaller::LoadArchiveSlice(std::size_t t) {
  const TargetRecord& record = m_job.TargetRecords.at(t);
  if (!SliceInsideFile(record.ArchiveOffset(), record.ArchiveSize(), m_job.PackageFile.Size())) {
    ArchiveErrorCode = kDamagedArchiveErrorCode;
    RecordFailure(u"", kDamagedArchiveErrorCode, u"the archive does not lie inside the package");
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
      HandleDiskFull(*archiver.UserInteraction, folder, cancel);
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
      ArchiveErrorCode = kDamagedArchiveErrorCode;
      RecordFailure(u"", kDamagedArchiveErrorCode, u"the archive's directory is damaged");
      m_succeeded = false;
      return false;
    }
    m_itemSizes.clear();
    if (m_job.Log != nullptr && m_job.Log->Enabled()) {
      const za::TZADirArray& entries = archiver.DirManager()->Entries;
      for (std::int32_t i = 0; i < entries.EntryCount(); ++i)
        m_itemSizes[Backslashed(entries.EntryAt(i).EntryName)] = entries.EntryAt(i).UnpackedSize();
    }
    archiver.FileMasks().Add(u"*.*");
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

void TInstaller::HandleFileProgress(za::TZAComponent*, const std::u16string& FileName, double, za::TZAProcessOperation,
                                    za::TZAProgressPhase ProgressPhase, bool& Cancel) {
  if (ProgressPhase == za::TZAProgressPhase::ppStart) {
    m_currentItem = FileName;
    m_itemSkipped = false;
  }
  // A skipped item wrote nothing: it is no "Written" file, and the
  // installation stops at it.
  if (ProgressPhase == za::TZAProgressPhase::ppEnd && m_itemSkipped) {
    Cancel = true;
    return;
  }
  // A name ending in a backslash is a folder: only files count.
  if (ProgressPhase != za::TZAProgressPhase::ppEnd || (!FileName.empty() && FileName.back() == u'\\')) return;
  if (m_job.Log != nullptr) {
    const std::u16string name = Backslashed(FileName);
    const auto size = m_itemSizes.find(name);
    m_job.Log->WriteWide(
        u"Written: " + name +
        (size == m_itemSizes.end() ? u"" : za::Utf8ToUtf16(" (" + std::to_string(size->second) + " bytes)")));
  }
  {
    std::lock_guard lock(m_reportMutex);
    ++m_report.FilesWritten;
  }
  GaugeControl& gauge = m_job.Gauge;
  try {
    m_job.Form.PostToUiThread([&gauge] { gauge.AddProgress(1); });
  } catch (...) {
    // A lost gauge step is no reason to stop installing.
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

void TInstaller::HandleDiskFull(za::TZAUserInteraction& person, const std::string& folder, bool& cancel) {
  const std::u16string path = za::AnsiToWide(folder) + u"\\" + Backslashed(m_currentItem);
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
    m_job.Log->WriteWide(u"Failed: " + Backslashed(m_currentItem) +
                         u": the file cannot be written, the disk is full or failed (error code " +
                         za::Utf8ToUtf16(std::to_string(kWriteFailedErrorCode)) + u")");
  }
  RecordFailure(Backslashed(m_currentItem), kWriteFailedErrorCode,
                u"the file cannot be written, the disk is full or failed");
  ArchiveErrorCode = kWriteFailedErrorCode;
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
