#pragma once
// The archiver component: opens a ZIP archive held in a caller-owned stream,
// finds its items by masks and (in the extraction files) extracts them.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "WideClasses.h"
#include "ZAComponent.h"
#include "ZAExcept.h"
#include "ZAStream.h"
#include "ZAUserInteraction.h"
#include "ZipArchiverDir.h"
#include "ZipArchiverTypes.h"

namespace za {

struct TUnpackWorkspace;

// Held by every extraction or test run of every archiver for its whole
// length, so that runs on different threads go one after another.
extern std::recursive_mutex ArchiveOperationLock;

class TZABaseArchiver : public TZAComponent {
 public:
  explicit TZABaseArchiver(TZAComponent* owner = nullptr);
  // Closes the archive (CloseArchiveStream) first.
  ~TZABaseArchiver() override;

  // --- Published properties -------------------------------------------
  // Keeps what an item that fails its size or CRC check unpacks to (never
  // the output of an AES item that fails its authentication, nor anything of
  // an item whose data cannot be read). A run still reports such an item
  // through OnProcessFileFailure, after its file was kept.
  bool ExtractCorruptedFiles = false;
  TZACompressionLevel CompressionLevel() const { return m_compressionLevel; }
  // Also sets CompressionMode (clNone 0, clFastest 1, clNormal 6, clMax 9).
  void SetCompressionLevel(TZACompressionLevel level);
  std::uint8_t CompressionMode() const { return m_compressionMode; }
  // 0..9; also sets CompressionLevel. Above 9 raises native error 5.
  void SetCompressionMode(std::uint8_t mode);
  // The engine's version and edition; assigning it changes nothing.
  std::u16string CurrentVersion() const;
  void SetCurrentVersion(const std::u16string&) {}
  std::string Password;  // bytes, for traditionally encrypted items
  std::u16string FileName;
  std::u16string BaseDir;  // destination root of extraction
  std::u16string TempDir;
  TZASpanningMode SpanningMode() const { return m_spanningMode; }
  // Raises std::runtime_error("Cannot set spanning mode on open archive")
  // while an archive is open.
  void SetSpanningMode(TZASpanningMode mode);
  TZASpanningOptions SpanningOptions;
  std::u16string SFXStub;
  TZAOptions Options;
  TWideStringList& FileMasks() { return m_fileMasks; }
  const TWideStringList& FileMasks() const { return m_fileMasks; }
  void SetFileMasks(const TWideStringList& masks) { m_fileMasks.Assign(masks); }
  TWideStringList& ExclusionMasks() { return m_exclusionMasks; }
  const TWideStringList& ExclusionMasks() const { return m_exclusionMasks; }
  void SetExclusionMasks(const TWideStringList& masks) { m_exclusionMasks.Assign(masks); }
  TWideStringList& NoCompressionMasks() { return m_noCompressionMasks; }
  void SetNoCompressionMasks(const TWideStringList& masks) { m_noCompressionMasks.Assign(masks); }
  bool InMemory = false;

  TZAFileProgressEvent OnFileProgress;
  TZAProgressEvent OnOverallProgress;
  TZACopyTempFileProgressEvent OnCopyTempFileProgress;
  TZAConfirmOverwriteEvent OnConfirmOverwrite;
  TZAConfirmProcessFileEvent OnConfirmProcessFile;
  TNotifyEvent AfterOpen;
  TZAOnPasswordEvent OnPassword;
  TZAProcessFileFailureEvent OnProcessFileFailure;
  TZAOnRequestBlankVolumeEvent OnRequestBlankVolume;
  TZAOnRequestFirstVolumeEvent OnRequestFirstVolume;
  TZAOnRequestLastVolumeEvent OnRequestLastVolume;
  TZAOnRequestMiddleVolumeEvent OnRequestMiddleVolume;
  TZAOnDiskFullEvent OnDiskFull;
  TZAOnStoreFileEvent OnStoreFile;
  TZAOnExtractFileEvent OnExtractFile;

  TZip64Mode Zip64Mode = TZip64Mode::zmAuto;  // writing only; Zip64 records are always read
  bool UnicodeFilenames = true;               // writing only; Unicode name blocks are always read

  // --- Operations --------------------------------------------------------
  // Attaches the archive held in stream, which stays the caller's and must
  // live until CloseArchiveStream. With create, the stream is emptied and an
  // empty directory written. Raises native error 51 when SpanningMode is not
  // smNone, and the directory reader's errors (native errors 35, 40) and
  // stream errors; after a failed read the manager stays attached until
  // CloseArchiveStream.
  void OpenArchiveStream(TZAStream& stream, bool create);
  // Detaches the archive; never raises.
  void CloseArchiveStream();
  // Fills item with the first item that passes the search; false when none
  // does. Raises native error 13 when no archive is open.
  bool FindFirstItem(TZAArchiveItem& item);
  // Fills item with the next passing item after the one it last returned.
  bool FindNextItem(TZAArchiveItem& item);
  // Marks (Selected) every directory entry that the search finds.
  void SelectMatchingItems();

  // Extracts every item that the masks select into BaseDir (or the current
  // folder), one after another in directory order, with the events of the
  // run. Raises native error 13 when no archive is open and 26 while a batch
  // update is open; afterwards a failed item goes to OnProcessFileFailure and
  // the call returns normally, also after an abort or a cancel. Exceptions
  // of other types (stream read errors, out of memory, a handler's own)
  // reach the caller.
  void ExtractMatchingFiles();
  // Unpacks and checks every selected item without writing it anywhere, with
  // the same events and failure answers as an extraction (operation poTest).
  void TestMatchingFiles();
  // The run over the entries marked Selected (poExtract or poTest), holding
  // ArchiveOperationLock throughout.
  void ProcessSelectedItems(TZAProcessOperation operation);
  // Extracts entry index to destinationRoot + name: folders, overwrite rules,
  // time and attributes. Raises EZAException (native errors 19, 20, 8, 55,
  // and kUnsafeName for a name that would leave the destination).
  void ExtractItemToFile(std::int32_t index, std::u16string name, std::u16string destinationRoot);
  // Unpacks entry index into output from its current position and checks
  // size and CRC-32. Raises native error 16 for an index out of range, 64
  // (naming the item) for an item of a rebuilt directory whose data has no
  // known end, before any output, and 8 or 66 for an item that fails its
  // checks (unless ExtractCorruptedFiles, a cancel or a skipped password);
  // stream read errors pass unchanged.
  void ExtractItemToStream(std::int32_t index, TZAStream& output);
  // Once a password has opened an AES item of a run, queues the key
  // derivation of the AES items from index to the look-ahead depth (their
  // salts read from source), so that worker threads derive them meanwhile.
  void RequestAesKeysAhead(TZAStream& source, std::int32_t index);

  // Who answers the default questions; not owned, never null.
  TZAUserInteraction* UserInteraction = &PlatformUserInteraction();

  // --- State -----------------------------------------------------------------
  bool IsOpen() const { return m_isOpen; }
  TZADirManager* DirManager() const { return m_dirManager.get(); }
  TZAStream* OpenStream() const { return m_openStream; }
  std::int32_t UpdateDepth() const { return m_updateDepth; }
  std::uint16_t MethodCode() const { return m_methodCode; }
  bool StandardSignatures() const { return m_standardSignatures; }
  bool RebuildDamagedDirectory() const { return m_rebuildDamagedDirectory; }
  // True when the open archive's central directory could not be read and
  // its items were listed from their local headers instead: the archive is
  // damaged, even when every item listed extracts, as items may be missing.
  // False when no directory was read.
  bool DirectoryRebuilt() const { return m_dirManager && m_dirManager->Rebuilt; }
  // How many local headers that rebuild found but could not list (cut off
  // by the end of the archive); 0 when the directory was read, not rebuilt.
  std::int32_t DroppedItems() const { return m_dirManager ? m_dirManager->DroppedItems : 0; }
  const TZAVolumeNumberInfo& VolumeInfo() const { return m_volumeInfo; }
  // The directory entry of the item the run is processing: its name, sizes,
  // time and method, for an event handler to read. Null outside a run.
  const TDirItem* CurrentEntry() const {
    return m_currentIndex >= 0 && m_dirManager ? &m_dirManager->Entries.EntryAt(m_currentIndex) : nullptr;
  }
  // The bytes of that item's output written so far, as its last progress
  // event (ppProcess) saw them; 0 at its start.
  std::int64_t CurrentItemWritten() const { return m_currentItemWritten; }
  // Run state of the last or current run.
  bool OperationCancelled() const { return m_operationCancelled; }
  std::int32_t ProcessedCount() const { return m_processedCount; }
  std::int32_t SelectedCount() const { return m_selectedCount; }
  // The system's reason for the item failure being reported (a Windows
  // error number, see WideWindows.h): set right before OnProcessFileFailure
  // is raised, so its handler can read it; 0 when the engine itself refused
  // the item. Kept until the next failure or run.
  std::uint32_t LastFailureSystemError() const { return m_lastFailureSystemError; }
  const std::u16string& DefaultDir() const { return m_defaultDir; }
  // With Options.StageFiles: the files the last extraction run staged, in
  // the order written (a later item of the same name comes later), and the
  // folders it created, each after the folder above it. Staged files stay
  // the caller's to move or delete. A file in a folder the run created is
  // written under its own name (Staged equals Destination).
  const std::vector<TZAStagedFile>& StagedFiles() const { return m_stagedFiles; }
  // The list of StagedFiles, handed over: the archiver's is empty after.
  std::vector<TZAStagedFile> TakeStagedFiles() { return std::exchange(m_stagedFiles, {}); }
  const std::vector<std::u16string>& CreatedFolders() const { return m_createdFolders; }

 protected:
  virtual void UpdateMethodCode();

  // Event dispatchers: each raises its event, with the default answer when
  // no handler is assigned.
  virtual void DoOverallProgress(TZAProcessOperation operation, TZAProgressPhase phase, double progress, bool& cancel);
  virtual void DoFileProgress(const std::u16string& fileName, TZAProcessOperation operation, bool& cancel,
                              TZAProgressPhase phase, double progress);
  virtual void DoConfirmOverwrite(const std::u16string& sourceFileName, std::u16string& destFileName, bool& confirm);
  virtual void DoConfirmProcessFile(const std::u16string& fileName, TZAProcessOperation operation, bool& confirm);
  virtual void DoPassword(const std::u16string& fileName, std::string& password, bool& skipFile);
  virtual void DoProcessFileFailure(const std::u16string& fileName, TZAProcessOperation operation,
                                    std::int32_t nativeError, std::int32_t errorCode,
                                    const std::u16string& errorMessage, TZAAction& action);
  virtual void DoDiskFull(std::int32_t volumeNumber, const std::u16string& volumeFileName, bool& cancel);
  virtual void DoExtractFile(std::u16string& fileName, std::uint32_t& fileAttr, const std::string& comment);

  bool m_standardSignatures = false;
  std::uint16_t m_methodCode = 0xFFFF;

 private:
  // Checks that a run may start, selects and runs the operation over the
  // selection.
  void ProcessMatchingItems(TZAProcessOperation operation);
  // Whether path lies on a removable drive (its writes are flushed), asked
  // once per drive and run.
  bool OnRemovableDrive(const std::u16string& path);
  // The search walk from entry start; the public callers have checked IsOpen.
  bool SearchFrom(TZAArchiveItem& item, std::int32_t start);
  void WriteEmptyDirectory();

  TZACompressionLevel m_compressionLevel = TZACompressionLevel::clNone;
  std::uint8_t m_compressionMode = 0;
  TZASpanningMode m_spanningMode = TZASpanningMode::smNone;
  TWideStringList m_fileMasks;
  TWideStringList m_exclusionMasks;
  TWideStringList m_noCompressionMasks;
  TZAVolumeNumberInfo m_volumeInfo;

  std::int32_t m_updateDepth = 0;
  bool m_isOpen = false;
  bool m_streamIsExternal = false;
  bool m_rebuildDamagedDirectory = false;
  std::unique_ptr<TZADirManager> m_dirManager;
  TZAStream* m_openStream = nullptr;

  // Run state.
  bool m_operationCancelled = false;
  bool m_reportProgress = false;
  bool m_skipCurrentFile = false;
  std::int32_t m_processedCount = 0;
  std::int32_t m_currentIndex = -1;  // see CurrentEntry
  std::int64_t m_currentItemWritten = 0;
  // The drive OnRemovableDrive asked about last ("C:"), and its answer.
  std::u16string m_driveAsked;
  bool m_driveRemovable = false;
  std::int32_t m_selectedCount = 0;
  std::uint32_t m_lastFailureSystemError = 0;
  // The failure of the item in hand whose output ExtractCorruptedFiles kept;
  // the run reports it once the item is done.
  std::optional<EZAException> m_keptBrokenFailure;
  std::u16string m_defaultDir;
  // The folder the run's last extracted item went into, known to exist:
  // items of one folder usually follow each other, so most need no look.
  std::u16string m_lastFolderMade;
  // Whether a staging run made that folder (or one above it): its files
  // replace nothing.
  bool m_lastFolderCreated = false;
  std::vector<TZAStagedFile> m_stagedFiles;
  std::vector<std::u16string> m_createdFolders;
  std::unordered_set<std::u16string> m_createdFolderSet;  // the same, to look up
  // The buffers and decoder a run's items share; null outside a run.
  TUnpackWorkspace* m_unpackWorkspace = nullptr;
  // Where a run reads item data: a buffered view of the archive stream while
  // a run lasts, so that small items cost few calls to it; else null.
  TZAStream* m_itemSource = nullptr;
};

class TZipArchiver : public TZABaseArchiver {
 public:
  explicit TZipArchiver(TZAComponent* owner = nullptr);

 protected:
  void UpdateMethodCode() override;
};

}  // namespace za
