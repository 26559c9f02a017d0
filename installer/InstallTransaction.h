#pragma once
// An installation as one transaction over every target: the engine stages
// each item under a temporary name beside its destination; only when every
// target has staged does the commit move the staged files into place, each
// file it replaces kept aside until the whole commit is done. Any failure
// rolls back to the installed product as it was, and a journal in the first
// target's folder lets the next start finish the job after a crash.
//
// The journal holds one JSON array per line, appended and flushed at each
// step:
//   ["journal", 1]                         the first line
//   ["target", FOLDER]                     a target folder
//   ["scan", FOLDER]                       a folder items are staged in
//   ["new-folder", FOLDER]                 made by this run (outer first)
//   ["file", DESTINATION, STAGED, ASIDE]   the commit's plan, one per file;
//                                          ASIDE "" when nothing is replaced
//   ["committed"]                          every file is in place
// A line cut short by a crash is ignored. Without "committed" a recovery
// rolls back; with it, it only removes the files kept aside. Staged files
// are named "~za" + 8 hex digits + ".tmp" (the engine's temporary names),
// files kept aside the same with ".old".

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "WideWindows.h"
#include "ZipArchiverTypes.h"

namespace installer {

// The journal's file name in the first target's folder.
inline constexpr char16_t kJournalName[] = u"~zainstall.journal";

// Every file-system call of a transaction goes through here, one call per
// operation: the seam where tests fail them and the crash harness stops the
// process after a given number of them.
class TransactionFiles {
 public:
  virtual ~TransactionFiles() = default;
  virtual bool FileExists(const std::u16string& path);
  virtual bool FolderExists(const std::u16string& path);
  // Makes the folder and the missing ones above it.
  virtual bool MakeFolders(const std::u16string& path);
  // Renames `from` to `to`, replacing a file there that is not read-only.
  virtual bool Move(const std::u16string& from, const std::u16string& to);
  // Deletes a file, read-only or not.
  virtual bool Delete(const std::u16string& path);
  // Removes an empty folder.
  virtual bool RemoveFolder(const std::u16string& path);
  virtual bool SetAttributes(const std::u16string& path, std::uint32_t attributes);
  // The names (not paths) of the files in `folder` that match `pattern`
  // ("*" and "?").
  virtual std::vector<std::u16string> List(const std::u16string& folder, const std::u16string& pattern);
  // Appends text to the file (made when missing) and writes it through to
  // the disk before it returns.
  virtual bool AppendDurably(const std::u16string& path, std::string_view text);
  // The whole file; nothing when it cannot be read.
  virtual std::optional<std::string> Read(const std::u16string& path);
  // The system's reason for the last failure (a Windows error number).
  virtual std::uint32_t LastError();

 private:
  // Runs operation on the file at path; when it is refused and the file is
  // read-only, once more with the attribute cleared (put back when it
  // fails again).
  bool EvenIfReadOnly(const std::u16string& path, const std::function<bool()>& operation);

  // A reason kept by a call that made other calls after its failure.
  std::uint32_t m_lastError = 0;
};

// One file of the commit's plan.
struct PlannedFile {
  std::u16string Destination;
  std::u16string Staged;
  std::u16string Aside;  // empty: no file is replaced
  std::uint32_t Attributes = za::kInvalidFileAttributes;
};

// What a journal says, as read back.
struct JournalState {
  std::vector<std::u16string> Targets;
  std::vector<std::u16string> ScanFolders;
  std::vector<std::u16string> NewFolders;
  std::vector<PlannedFile> Files;
  bool Committed = false;
};
// Reads a journal's text; false when it is no journal of this kind. A text
// without one whole line is an empty journal (a crash while it was made).
bool ParseJournal(std::string_view text, JournalState& state);

// What a rollback, a recovery or a clean-up did.
struct UndoOutcome {
  // Files that could not be put back, and where their copies are.
  struct Unrestored {
    std::u16string Destination;
    std::u16string Copy;
  };
  std::vector<Unrestored> NotRestored;
  // Temporary files and folders that could not be removed.
  std::vector<std::u16string> Left;
  bool Clean() const { return NotRestored.empty() && Left.empty(); }
};

// The failure of one step of the commit: the file and the system's reason.
struct CommitFailure {
  std::u16string Path;
  std::uint32_t SystemError = 0;
};

class InstallTransaction {
 public:
  // folders: the target folders that get files, in order (the first holds
  // the journal). log: one line per step; may be empty.
  InstallTransaction(TransactionFiles& files, std::vector<std::u16string> folders,
                     std::function<void(const std::u16string&)> log);

  // Before a target stages: the folders its items go to (the engine's
  // "~za*.tmp" files there are this run's). Records which of them do not
  // exist yet and appends them to the journal, which the first call makes
  // (with the first target's folder). False, with the reason in Failure(),
  // when the journal cannot be written: the target must not stage then.
  bool Begin(const std::vector<std::u16string>& itemFolders);
  // The files one target staged and the folders it made.
  void AddStaged(std::vector<za::TZAStagedFile> staged, const std::vector<std::u16string>& createdFolders);

  // Moves every staged file into place. False when a step failed: the
  // commit is then rolled back (RollBack need not be called).
  bool Commit();
  // Undoes everything: staged files and files moved into place go, files
  // kept aside come back, new folders go when empty, the journal goes.
  UndoOutcome RollBack();
  // After a successful commit: the files kept aside and the journal go.
  UndoOutcome CleanUp();

  // Announces the journal in `agreedFolder` (made when missing), where the
  // next start of any package finds it, with the lock of the installation
  // that owns it. Call before Begin; empty: nothing is announced.
  void Announce(std::u16string agreedFolder, std::string lockName);

  const CommitFailure& Failure() const { return m_failure; }
  // What the last rollback did (also the one a failed Commit made).
  const UndoOutcome& LastUndo() const { return m_lastUndo; }
  const std::u16string& JournalPath() const { return m_journal; }

 private:
  bool Append(const std::string& lines);
  void WritePointer();
  void RemovePointer();

  TransactionFiles& m_files;
  std::vector<std::u16string> m_folders;
  std::function<void(const std::u16string&)> m_log;
  std::u16string m_journal;
  JournalState m_state;
  std::vector<za::TZAStagedFile> m_staged;
  bool m_began = false;
  CommitFailure m_failure;
  UndoOutcome m_lastUndo;
  std::u16string m_agreedFolder;
  std::u16string m_pointer;
  std::string m_lockName;
};

// What Recover found and did in one folder.
struct RecoveryResult {
  enum class Kind { None, RolledBack, Finished, Unreadable } What = Kind::None;
  std::u16string Journal;
  UndoOutcome Outcome;
};
// Finishes what a journal in `folder` left: a rollback when the commit did
// not reach its end, else the clean-up. Kind::None when there is no
// journal there.
RecoveryResult RecoverFolder(TransactionFiles& files, const std::u16string& folder,
                             const std::function<void(const std::u16string&)>& log);

// Finishes a journal given as its state (the in-process and the recovery
// path share it). committed: clean up, else roll back.
// scanFolders: also remove the staged files that the journal's folders
// still hold ("~za*.tmp"), as a crash leaves them.
UndoOutcome UndoJournal(TransactionFiles& files, const JournalState& state, const std::u16string& journal,
                        const std::vector<za::TZAStagedFile>& staged,
                        const std::function<void(const std::u16string&)>& log, bool scanFolders = true);

// An unfinished journal as the agreed folder announces it.
struct JournalPointer {
  std::u16string File;     // the announcement itself
  std::u16string Journal;  // the journal's path
  std::string LockName;    // the lock its installation held
};
std::vector<JournalPointer> ReadPointers(TransactionFiles& files, const std::u16string& agreedFolder);

// What the start of a package did with the journals announced.
struct AnnouncedRecovery {
  int RolledBack = 0;
  int Finished = 0;
  // Journals that could not be finished, each with why.
  std::vector<std::u16string> Problems;
};
// Finishes every journal announced in agreedFolder whose installation is
// over: its lock is ownLock (this process or the one that started it), or
// tryLock takes it (nobody holds it any more; it is held while the journal
// is finished). A journal whose installation still runs is left alone.
AnnouncedRecovery RecoverAnnounced(TransactionFiles& files, const std::u16string& agreedFolder,
                                   const std::string& ownLock,
                                   const std::function<std::shared_ptr<void>(const std::string&)>& tryLock,
                                   const std::function<void(const std::u16string&)>& log);

}  // namespace installer
