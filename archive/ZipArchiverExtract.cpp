// The extraction run: the loop over the selected items with its events and
// failure answers, one item to a file, and one item to a stream.

#include <mutex>
#include <optional>

#include "WideClasses.h"
#include "WideStrUtils.h"
#include "WideSysUtils.h"
#include "WideSystem.h"
#include "ZAConst.h"
#include "ZAExcept.h"
#include "ZipArchiver.h"
#include "ZipArchiverMethods.h"
#include "ZipArchiverNames.h"
#include "ZipArchiverOutput.h"
#include "ZipArchiverUnpack.h"
#include "ZipFormat.h"

namespace za {

std::recursive_mutex ArchiveOperationLock;

namespace {

// A folder entry: the folder attribute, or a stored name ending with "/".
bool IsFolderEntry(const TDirItem& entry) {
  return (entry.ExternalAttr & zipformat::kDosAttrDirectory) != 0 ||
         (!entry.EntryName.empty() && entry.EntryName.back() == u'/');
}

}  // namespace

bool TZABaseArchiver::OnRemovableDrive(const std::u16string& path) {
  if (path.size() < 2 || path[1] != u':') return false;
  // A run asks the system once per drive: the question costs more than
  // writing a small file where system calls go through a server (Wine).
  const std::u16string drive = WideUpperCase(path.substr(0, 2));
  if (drive != m_driveAsked) {
    m_driveAsked = drive;
    m_driveRemovable = drive == u"A:" || drive == u"B:" || WideFsIsRemovableDrive(drive);
  }
  return m_driveRemovable;
}

void TZABaseArchiver::ExtractMatchingFiles() { ProcessMatchingItems(TZAProcessOperation::poExtract); }

void TZABaseArchiver::TestMatchingFiles() { ProcessMatchingItems(TZAProcessOperation::poTest); }

void TZABaseArchiver::ProcessMatchingItems(TZAProcessOperation operation) {
  if (!m_isOpen) throw EZAException::Create(native::kNotOpen, this);
  if (m_updateDepth > 0) throw EZAException::Create(native::kUpdateNotEnded, this);
  SelectMatchingItems();
  ProcessSelectedItems(operation);
}

void TZABaseArchiver::ProcessSelectedItems(TZAProcessOperation operation) {
  std::lock_guard lock(ArchiveOperationLock);
  TZADirArray& entries = m_dirManager->Entries;
  TZABufferedReadStream itemSource(*m_openStream);
  m_itemSource = &itemSource;
  TUnpackWorkspace workspace;
  m_unpackWorkspace = &workspace;
  // What the run keeps between items goes when it ends, however it ends.
  const struct RunScope {
    TZABaseArchiver& archiver;
    ~RunScope() {
      archiver.m_itemSource = nullptr;
      archiver.m_unpackWorkspace = nullptr;
      archiver.m_lastFolderMade.clear();
      archiver.m_lastFolderCreated = false;
      archiver.m_currentIndex = -1;
      archiver.m_driveAsked.clear();
    }
  } runScope{*this};
  m_processedCount = 0;
  m_selectedCount = 0;
  m_stagedFiles.clear();
  m_createdFolders.clear();
  m_createdFolderSet.clear();
  m_operationCancelled = false;
  m_lastFailureSystemError = 0;
  m_reportProgress = true;
  for (std::int32_t i = 0; i < entries.EntryCount(); ++i)
    if (entries.EntryAt(i).Selected) ++m_selectedCount;

  DoOverallProgress(operation, TZAProgressPhase::ppStart, 0, m_operationCancelled);
  if (m_operationCancelled) return;

  // The cancel answer of a closing event cannot undo an earlier cancel.
  const auto keepCancel = [this](auto&& raise) {
    const bool before = m_operationCancelled;
    raise();
    m_operationCancelled = m_operationCancelled || before;
  };

  bool stop = false;
  for (std::int32_t index = 0; !stop && index < entries.EntryCount(); ++index) {
    if (!entries.EntryAt(index).Selected) continue;
    entries.EntryAt(index).ItemOperation = static_cast<std::uint8_t>(operation);
    m_currentIndex = index;
    m_currentItemWritten = 0;
    for (;;) {  // one attempt per pass; fxaRetry goes round again
      TZAAction action = TZAAction::fxaIgnore;
      std::u16string name = SlashesToBackslashes(entries.EntryAt(index).EntryName);
      try {
        bool confirm = true;
        DoConfirmProcessFile(name, operation, confirm);
        if (!confirm) break;
        std::u16string destinationRoot;
        if (operation == TZAProcessOperation::poExtract) {
          if (m_defaultDir.empty()) m_defaultDir = WideFsCurrentFolder();
          destinationRoot = BaseDir.empty() ? m_defaultDir : BaseDir;
          if (destinationRoot.empty() || destinationRoot.back() != u'\\') destinationRoot += u'\\';
        }
        const std::u16string entryName = entries.EntryAt(index).EntryName;
        DoFileProgress(entryName, operation, m_operationCancelled, TZAProgressPhase::ppStart, 0);
        if (m_operationCancelled) {
          stop = true;
          break;
        }
        m_keptBrokenFailure.reset();
        if (operation == TZAProcessOperation::poExtract) {
          ExtractItemToFile(index, name, destinationRoot);
        } else if (!IsFolderEntry(entries.EntryAt(index))) {
          TZANullStream sink;
          ExtractItemToStream(index, sink);
        }
        // A cancel while the item was unpacked (a progress answer, a write
        // the disk refused) left no file: the item did not end, so it gets
        // no closing event, which handlers take as "written".
        if (m_operationCancelled) {
          stop = true;
          break;
        }
        // An item kept as broken failed all the same.
        if (m_keptBrokenFailure) {
          const EZAException failure = *m_keptBrokenFailure;
          m_keptBrokenFailure.reset();
          throw failure;
        }
        keepCancel([&] { DoFileProgress(entryName, operation, m_operationCancelled, TZAProgressPhase::ppEnd, 100); });
        if (m_operationCancelled) {
          stop = true;
          break;
        }
        ++m_processedCount;
        break;
      } catch (const EZAException& e) {
        m_lastFailureSystemError = e.SystemError();
        DoProcessFileFailure(name, operation, e.NativeError(), e.ErrorCode(), AnsiToWide(e.what()), action);
      }
      if (action == TZAAction::fxaRetry) continue;
      if (action == TZAAction::fxaAbort) stop = true;
      break;
    }
  }

  keepCancel([&] { DoOverallProgress(operation, TZAProgressPhase::ppEnd, 100, m_operationCancelled); });
}

namespace {

// The folders on the way to `folder` that do not exist yet, the outermost
// first.
std::vector<std::u16string> MissingFolders(std::u16string folder) {
  std::vector<std::u16string> missing;
  while (!folder.empty() && folder.back() == u'\\') folder.pop_back();
  while (!folder.empty() && !WideFsFolderExists(folder)) {
    missing.push_back(folder);
    const std::size_t cut = folder.find_last_of(u"\\/");
    if (cut == std::u16string::npos) break;
    folder.resize(cut);
  }
  return {missing.rbegin(), missing.rend()};
}

}  // namespace

void TZABaseArchiver::ExtractItemToFile(std::int32_t index, std::u16string name, std::u16string destinationRoot) {
  const TDirItem& entry = m_dirManager->Entries.EntryAt(index);
  std::uint32_t fileAttr = entry.ExternalAttr;
  const std::u16string archiveName = SlashesToBackslashes(entry.EntryName);
  DoExtractFile(name, fileAttr, entry.EntryComment);

  // A complete path is refused when the archive gives it, where it would
  // write wherever the archive says; a handler that chose one is the
  // caller's own code and may.
  const bool fromArchive = name == archiveName;
  // A file needs a name of its own; a folder entry left with none ("./")
  // names the destination folder.
  const std::optional<std::u16string> path = DestinationPathOf(name, fromArchive, WideFsHasDeviceNames());
  if (!path || (path->empty() && !IsFolderEntry(entry)))
    throw EZAException::CreateFmt(native::kUnsafeName, this, {name});
  name = *path;
  if (IsCompletePath(name)) destinationRoot.clear();

  // A file in a folder this staging run made replaces nothing and is
  // written under its own name: the folder goes whole on a rollback.
  bool inCreatedFolder = false;
  if (Options.CreateDirs) {
    const std::u16string folder = destinationRoot + WideFsFolderPart(name);
    if (folder == m_lastFolderMade) {
      inCreatedFolder = m_lastFolderCreated;
    } else {
      // A staging run lists the folders it makes, so that they can go again.
      std::vector<std::u16string> missing;
      if (Options.StageFiles) {
        missing = MissingFolders(folder);
        std::u16string_view plain = folder;
        while (!plain.empty() && plain.back() == u'\\') plain.remove_suffix(1);
        // Made by an earlier item of the run, or by this one below.
        inCreatedFolder = !missing.empty() || m_createdFolderSet.contains(std::u16string(plain));
      }
      bool made = false;
      std::uint32_t systemError = 0;
      try {
        made = WideFsForceFolders(folder);
        if (!made) systemError = WideFsLastError();
      } catch (...) {
        made = false;
      }
      for (std::u16string& created : missing) {
        if (!WideFsFolderExists(created)) continue;
        m_createdFolderSet.insert(created);
        m_createdFolders.push_back(std::move(created));
      }
      if (!made) throw EZAException::CreateFmt(native::kCannotCreateFolder, this, {folder}, systemError);
      m_lastFolderMade = folder;
      m_lastFolderCreated = inCreatedFolder;
    }
  } else {
    name = WideFsNamePart(name);
  }

  if (IsFolderEntry(entry)) return;
  // Nothing is written for an item whose data has no known end, nor is a
  // file of its name asked about or replaced.
  if (entry.DataEndUnknown) throw EZAException::CreateFmt(native::kItemUnreadable, this, {archiveName});

  std::u16string outputPath = destinationRoot + name;
  // A file written under its own name is created right away where none is
  // there: the create's answer is the look, and the common case needs no
  // other. A staged file always gets a temporary name, beside the file it
  // may replace.
  std::optional<TItemOutputFile> file;
  if (!Options.StageFiles || inCreatedFolder) {
    file.emplace(outputPath, TItemOutputFile::kIfNew, this);
    if (!file->Created()) file.reset();
  }
  bool exists = !file && WideFsFileExists(outputPath);
  if (exists) {
    if (!Options.ReplaceReadOnly && (WideFsGetAttributes(outputPath) & kAttrReadOnly) != 0) return;
    // Only the rules that compare times ask for the file's.
    const TZAOverwriteMode mode = Options.OverwriteMode;
    const bool byAge = mode == TZAOverwriteMode::omIfNewer || mode == TZAOverwriteMode::omIfOlder;
    switch (DecideOverwrite(mode, byAge ? WideFsFileAge(outputPath) : 0, entry.DosDateTime())) {
      case TZAOverwriteDecision::odReplace:
        break;
      case TZAOverwriteDecision::odKeep:
        return;
      case TZAOverwriteDecision::odAsk: {
        bool confirm = false;
        DoConfirmOverwrite(name, outputPath, confirm);
        if (!confirm) return;
        exists = WideFsFileExists(outputPath);  // the handler may have chosen another file
        break;
      }
    }
  }

  // A failing, cancelled or skipped item leaves no file of its own, and any
  // old file as it was.
  if (!file) file.emplace(outputPath, exists || (Options.StageFiles && !inCreatedFolder), this);
  ExtractItemToStream(index, file->Stream());
  if (m_skipCurrentFile || m_operationCancelled) return;
  const TWideFsNativeHandle handle = file->Stream().Handle();
  // A UTC time from the extra area is exact; the MS-DOS date and time are
  // local and in 2-second steps, and stand in when there is none or the
  // system refuses it.
  const std::optional<std::uint64_t> written = zipformat::ExtraAreaWriteTime(entry.ExtraFields.Bytes());
  if (!written || !WideFsHandleSetFileTime(handle, *written))
    WideFsHandleSetDosTime(handle, entry.ModDate, entry.ModTime);
  if (Options.FlushBuffers && OnRemovableDrive(outputPath)) WideFsHandleFlush(handle);
  if (Options.StageFiles) {
    m_stagedFiles.push_back(
        {file->WrittenPath(), outputPath, Options.SetAttributes ? fileAttr : kInvalidFileAttributes, exists});
    file->Keep();
    return;
  }
  file->Commit();
  // The file was made by this run, so plain attributes are there already.
  if (Options.SetAttributes && !PlainFileAttributes(fileAttr)) WideFsSetAttributes(outputPath, fileAttr);
}

void TZABaseArchiver::ExtractItemToStream(std::int32_t index, TZAStream& output) {
  if (!m_isOpen) throw EZAException::Create(native::kNotOpen, this);
  TZADirArray& entries = m_dirManager->Entries;
  if (index < 0 || index >= entries.EntryCount()) throw EZAException::Create(native::kExtractIndex, this);
  const TDirItem& entry = entries.EntryAt(index);
  if (entry.DataEndUnknown)
    throw EZAException::CreateFmt(native::kItemUnreadable, this, {SlashesToBackslashes(entry.EntryName)});
  TZAStream& source = m_itemSource != nullptr ? *m_itemSource : *m_openStream;
  if (m_unpackWorkspace != nullptr && m_unpackWorkspace->aesAhead) RequestAesKeysAhead(source, index);
  // The run's side of the unpacking: the password question, the disk-full
  // question and the progress events of each step.
  class Run final : public TUnpackRun {
   public:
    Run(TZABaseArchiver& archiver, const TDirItem& entry) : m_archiver(archiver), m_entry(entry) {}
    const TZAComponent* Component() const override { return &m_archiver; }
    std::string& Password() override { return m_archiver.Password; }
    bool AskPassword(const std::u16string& itemName) override {
      bool skip = false;
      m_archiver.DoPassword(itemName, m_archiver.Password, skip);
      return !skip;
    }
    bool RetryFailedWrite() override {
      bool cancel = true;
      try {
        m_archiver.DoDiskFull(-1, m_archiver.FileName, cancel);
      } catch (...) {
        // A failing disk-full handler counts as its answer: cancel stays as
        // it was when it raised.
      }
      return !cancel;
    }
    bool StepProgress(double itemShare, std::int64_t written) override {
      TZABaseArchiver& a = m_archiver;
      a.m_currentItemWritten = written;
      if (!a.m_reportProgress) return false;
      const auto operation = static_cast<TZAProcessOperation>(m_entry.ItemOperation);
      a.DoFileProgress(m_entry.EntryName, operation, a.m_operationCancelled, TZAProgressPhase::ppProcess,
                       itemShare * 100.0);
      if (a.m_operationCancelled) return true;
      const double overall = a.m_selectedCount > 0
                                 ? (itemShare + a.m_processedCount) / static_cast<double>(a.m_selectedCount) * 100.0
                                 : 0.0;
      a.DoOverallProgress(operation, TZAProgressPhase::ppProcess, overall, a.m_operationCancelled);
      return a.m_operationCancelled;
    }

   private:
    TZABaseArchiver& m_archiver;
    const TDirItem& m_entry;
  } run(*this, entry);
  // Packed data never reaches into the central directory of a single-file
  // archive.
  const std::optional<std::int64_t> dataLimit =
      SpanningMode() == TZASpanningMode::smNone ? std::optional(m_dirManager->DirectoryOffset) : std::nullopt;
  TItemUnpacker unpacker(run, m_unpackWorkspace, source, output, entry, dataLimit);
  m_skipCurrentFile = false;
  TUnpackOutcome outcome = TUnpackOutcome::Failed;
  try {
    source.SetPosition(entry.HeaderOffset());
    outcome = unpacker.DecompressItem();
  } catch (const EStreamError&) {
    // The archive failed us (output failures take the disk-full path): a
    // local header past the end, a position the stream refuses, a read
    // error. The item is named, as every other failure of an item is.
    throw EZAException::CreateFmt(native::kItemUnreadable, this, {SlashesToBackslashes(entry.EntryName)});
  }
  if (outcome == TUnpackOutcome::Cancelled) m_operationCancelled = true;
  if (outcome == TUnpackOutcome::Skipped) m_skipCurrentFile = true;
  if (outcome == TUnpackOutcome::Failed) {
    EZAException failure = unpacker.DataDamaged()
                               ? EZAException::CreateFmt(native::kItemDataDamaged, this,
                                                         {std::string(ZipMethodName(unpacker.Method())),
                                                          SlashesToBackslashes(entry.EntryName)})
                               : EZAException::Create(native::kItemCorrupt, this);
    if (!ExtractCorruptedFiles) throw failure;
    // The output stays the caller's; a run reports the failure once the
    // item's file is kept.
    m_keptBrokenFailure = std::move(failure);
  }
}

void TZABaseArchiver::RequestAesKeysAhead(TZAStream& source, std::int32_t index) {
  TAesKeysAhead& ahead = *m_unpackWorkspace->aesAhead;
  const TZADirArray& entries = m_dirManager->Entries;
  const auto end = static_cast<std::int32_t>(std::min<std::int64_t>(
      entries.EntryCount(), static_cast<std::int64_t>(index) + static_cast<std::int64_t>(ahead.Depth()) + 1));
  const auto password = std::span(reinterpret_cast<const std::uint8_t*>(Password.data()), Password.size());
  for (std::int32_t i = std::max(index, ahead.NextIndex()); i < end; ++i) {
    const TDirItem& entry = entries.EntryAt(i);
    if (!entry.Selected || entry.DataEndUnknown || entry.CompressMethod != kMethodAes) continue;
    const std::optional<TAesExtra> aes = AesExtraOf(entry);
    if (!aes) continue;
    // The salt opens the item's data, behind its local header. A header
    // that cannot be read is the item's own failure, met when its turn comes.
    std::uint8_t salt[kAesMaxSaltLen];
    const std::size_t saltLen = AesSaltLen(aes->Strength);
    try {
      std::uint8_t bytes[zipformat::kLocalHeaderLen];
      source.SetPosition(entry.HeaderOffset());
      source.ReadBuffer(bytes, sizeof bytes);
      const zipformat::LocalHeader header = zipformat::ParseLocalHeader(bytes);
      if (header.signature != zipformat::kLocalHeaderSig) continue;
      source.Seek(static_cast<std::int64_t>(header.nameLength) + header.extraLength, TSeekOrigin::soCurrent);
      source.ReadBuffer(salt, saltLen);
    } catch (const EStreamError&) {
      continue;
    }
    ahead.Request(password, aes->Strength, std::span(salt, saltLen));
  }
  ahead.SetNextIndex(std::max(end, ahead.NextIndex()));
}

}  // namespace za
