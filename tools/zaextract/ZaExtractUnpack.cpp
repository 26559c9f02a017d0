// zaextract -x and -t: the engine's events turned into the progress line,
// questions, reports and the summary.

#include "ZaExtractUnpack.h"

#include <optional>
#include <string>

#include "ProgressLine.h"
#include "WideStrUtils.h"
#include "WideSysUtils.h"
#include "WideSystem.h"
#include "ZaExtract.h"
#include "ZaExtractArchive.h"

namespace za::tool {

namespace {

// Message text on one line: the engine's table has a message with a line
// break inside.
std::string OneLine(const std::u16string& text) {
  std::u16string line;
  for (char16_t c : text) {
    if (c == u'\r') continue;
    line.push_back(c == u'\n' ? u' ' : c);
  }
  return Printable(line);
}

// An item's name as the reports show it: backslashes, and a folder
// without its last one.
std::u16string ShownName(const std::u16string& name) {
  std::u16string shown = SlashesToBackslashes(name);
  if (!shown.empty() && shown.back() == u'\\') shown.pop_back();
  return shown;
}

class UnpackRun {
 public:
  UnpackRun(const Options& options, std::ostream& out, std::ostream& err, Terminal& terminal)
      : m_options(options),
        m_extract(options.command == Command::Extract),
        m_out(out),
        m_err(err),
        m_terminal(terminal),
        m_archive(options, err) {}
  UnpackRun(const UnpackRun&) = delete;
  UnpackRun& operator=(const UnpackRun&) = delete;
  // The line goes also when an exception leaves the run, before its message.
  ~UnpackRun() { ClearProgress(); }

  int Run();

 private:
  bool PrepareDestination();
  void CountSelection();
  void ConnectEvents();
  void PrintSummary();

  // The item in hand is the entry the engine processes: a start begins it,
  // and any other event joins it, which begins it when the start was not
  // seen.
  void BeginItem();
  void JoinItem();
  // Adds the item in hand to the progress counts, and to the extracted (or
  // tested) items when nothing else became of it.
  void FinishItem();
  void DrawProgress(bool force);
  void ClearProgress();

  // Files that the overwrite rule keeps raise no event; whether one was kept
  // is told by the rule the engine applies (DecideOverwrite).
  void NoteExistingFile();
  bool KeptByTheRule() const;

  void Report(const std::u16string& name, const std::string& reason);
  void Failed(const std::u16string& name, const std::u16string& message, TZAAction& action);
  void AskPassword(const std::u16string& name, std::string& password, bool& skip);
  void ConfirmOverwrite(bool& confirm);
  std::optional<std::u16string> Ask(const std::string& question, bool echo);

  const Options& m_options;
  const bool m_extract;
  std::ostream& m_out;
  std::ostream& m_err;
  Terminal& m_terminal;
  OpenedArchive m_archive;
  TZANoInteraction m_nobody;
  std::optional<ProgressLine> m_progress;

  ProgressCounts m_counts;
  const TDirItem* m_entry = nullptr;  // the item in hand, while m_inItem
  std::u16string m_current;           // its ShownName
  bool m_inItem = false;
  bool m_settled = false;                     // the item in hand failed, was skipped or kept a file
  std::int64_t m_itemBytesShown = 0;          // of the item in hand, already in m_counts
  std::optional<std::int32_t> m_existingAge;  // of the file the item in hand would replace

  int m_succeeded = 0;
  int m_failed = 0;
  int m_skipped = 0;
  int m_kept = 0;  // existing files kept by the overwrite rule or the user's answer
  bool m_diskFull = false;
  enum class Standing { Ask, ReplaceAll, KeepAll } m_overwriteStanding = Standing::Ask;
};

int UnpackRun::Run() {
  TZipArchiver& archiver = m_archive.Archiver();
  // Questions the handlers below do not answer get the answers of nobody, so
  // that the run never opens a dialog or waits for a person it did not ask.
  archiver.UserInteraction = &m_nobody;
  if (m_extract) {
    if (!PrepareDestination()) return kExitArchiveError;
    archiver.Options.OverwriteMode = m_options.overwrite;
    archiver.Options.CreateDirs = !m_options.flat;
    archiver.Options.SetAttributes = m_options.setAttributes;
    archiver.ExtractCorruptedFiles = m_options.keepBroken;
  }
  if (m_options.password) archiver.Password = WideToAnsi(*m_options.password);
  CountSelection();
  ConnectEvents();
  if (!m_options.quiet && m_terminal.ShowsErrorStream()) m_progress.emplace(m_err, m_terminal.Columns());
  DrawProgress(true);
  if (m_extract)
    archiver.ExtractMatchingFiles();
  else
    archiver.TestMatchingFiles();
  FinishItem();
  DrawProgress(true);
  ClearProgress();
  if (archiver.OperationCancelled() && !m_diskFull) m_err << "zaextract: the run was cancelled\n";
  if (!m_options.quiet) PrintSummary();
  // What the local headers gave may be less than the archive held: even a
  // run in which every recovered item went well did not extract the archive.
  if (archiver.DirectoryRebuilt()) {
    m_err << "zaextract: " << Printable(m_options.archive) << ": the archive is damaged; "
          << (m_extract ? "extracted" : "tested") << " what could be recovered, items may be missing\n";
    return kExitArchiveDamaged;
  }
  return m_failed > 0 || m_skipped > 0 || archiver.OperationCancelled() ? kExitItemsFailed : kExitOk;
}

bool UnpackRun::PrepareDestination() {
  std::u16string folder;
  if (m_options.destination.empty()) {
    folder = WideFsCurrentFolder();
  } else {
    folder = WideFsFullPath(m_options.destination);
    if (folder.empty()) folder = SlashesToBackslashes(m_options.destination);
    if (!WideFsForceFolders(folder)) {
      m_err << "zaextract: " << Printable(m_options.destination) << ": cannot create the folder\n";
      return false;
    }
  }
  if (folder.empty() || folder.back() != u'\\') folder.push_back(u'\\');
  m_archive.Archiver().BaseDir = folder;
  return true;
}

void UnpackRun::CountSelection() {
  TZipArchiver& archiver = m_archive.Archiver();
  TZAArchiveItem item;
  for (bool found = archiver.FindFirstItem(item); found; found = archiver.FindNextItem(item)) {
    ++m_counts.itemsTotal;
    m_counts.bytesTotal += item.UnpackedSize;
  }
}

void UnpackRun::ConnectEvents() {
  TZipArchiver& archiver = m_archive.Archiver();
  archiver.OnFileProgress = [this](TZAComponent*, const std::u16string&, double, TZAProcessOperation,
                                   TZAProgressPhase phase, bool&) {
    if (phase == TZAProgressPhase::ppStart) {
      BeginItem();
      NoteExistingFile();
    } else if (phase == TZAProgressPhase::ppProcess) {
      JoinItem();
      const std::int64_t done = m_archive.Archiver().CurrentItemWritten();
      m_counts.bytesDone += done - m_itemBytesShown;
      m_itemBytesShown = done;
    } else {
      JoinItem();
      if (!m_settled && KeptByTheRule()) {
        ++m_kept;
        m_settled = true;
      }
      FinishItem();
    }
    DrawProgress(false);
  };
  archiver.OnProcessFileFailure = [this](TZAComponent*, const std::u16string& name, TZAProcessOperation, std::int32_t,
                                         std::int32_t, const std::u16string& message,
                                         TZAAction& action) { Failed(name, message, action); };
  // Nobody can free space while the run waits, so a write that fails (a
  // full disk, a file too large, a device error) ends it; the engine removes
  // the partial file and keeps any file it would have replaced.
  archiver.OnDiskFull = [this](TZAComponent*, std::int32_t, const std::u16string&, bool& cancel) {
    cancel = true;
    m_diskFull = true;
    m_settled = true;
    ++m_failed;
    Report(m_current, "cannot be written, the disk is full or failed; the run stops here");
  };
  archiver.OnPassword = [this](TZAComponent*, const std::u16string& name, std::string& password, bool& skip) {
    AskPassword(name, password, skip);
  };
  archiver.OnConfirmOverwrite = [this](TZAComponent*, const std::u16string&, std::u16string&, bool& confirm) {
    ConfirmOverwrite(confirm);
  };
}

void UnpackRun::BeginItem() {
  FinishItem();
  m_entry = m_archive.Archiver().CurrentEntry();
  m_current = ShownName(m_entry->EntryName);
  m_inItem = true;
  m_settled = false;
  m_itemBytesShown = 0;
  m_existingAge.reset();
}

void UnpackRun::JoinItem() {
  if (!m_inItem || m_archive.Archiver().CurrentEntry() != m_entry) BeginItem();
}

void UnpackRun::FinishItem() {
  if (!m_inItem) return;
  ++m_counts.itemsDone;
  m_counts.bytesDone += m_entry->UnpackedSize() - m_itemBytesShown;
  if (!m_settled) ++m_succeeded;
  m_inItem = false;
}

void UnpackRun::NoteExistingFile() {
  const TZAOverwriteMode mode = m_options.overwrite;
  if (!m_extract || mode == TZAOverwriteMode::omAlways || mode == TZAOverwriteMode::omPrompt) return;
  const std::u16string path = m_archive.Archiver().BaseDir + (m_options.flat ? WideFsNamePart(m_current) : m_current);
  if (WideFsFileExists(path)) m_existingAge = WideFsFileAge(path);
}

bool UnpackRun::KeptByTheRule() const {
  return m_existingAge &&
         DecideOverwrite(m_options.overwrite, *m_existingAge, m_entry->DosDateTime()) == TZAOverwriteDecision::odKeep;
}

void UnpackRun::DrawProgress(bool force) {
  if (m_progress) m_progress->Show(m_counts, m_terminal.Now(), force);
}

void UnpackRun::ClearProgress() {
  if (m_progress) m_progress->Clear();
}

void UnpackRun::Report(const std::u16string& name, const std::string& reason) {
  ClearProgress();
  m_err << "zaextract: " << Printable(name) << ": " << reason << "\n" << std::flush;
}

void UnpackRun::Failed(const std::u16string& name, const std::u16string& message, TZAAction& action) {
  JoinItem();
  m_settled = true;
  ++m_failed;
  Report(name, OneLine(message));
  action = TZAAction::fxaIgnore;
}

void UnpackRun::AskPassword(const std::u16string& name, std::string& password, bool& skip) {
  const std::u16string shown = SlashesToBackslashes(name);
  // The engine offers the password it holds: the one given or last typed.
  const bool tried = m_options.password || !password.empty();
  const char* reason = tried ? "skipped: the password does not fit" : "skipped: encrypted, and no password given";
  if (m_terminal.CanAsk()) {
    const auto answer = Ask("zaextract: " + Printable(shown) + (tried ? ": wrong password; " : ": encrypted; ") +
                                "password (empty to skip): ",
                            false);
    if (answer && !answer->empty()) {
      password = WideToAnsi(*answer);
      return;
    }
    reason = "skipped: no password entered";
  }
  skip = true;
  JoinItem();
  m_settled = true;
  ++m_skipped;
  Report(shown, reason);
}

void UnpackRun::ConfirmOverwrite(bool& confirm) {
  while (m_overwriteStanding == Standing::Ask) {
    if (!m_terminal.CanAsk()) {
      confirm = false;
      m_settled = true;
      ++m_skipped;
      Report(m_current, "the file exists and was kept (nobody to ask; -o always replaces, -o never keeps)");
      return;
    }
    const auto answer = Ask("zaextract: replace " + Printable(m_current) + "? [y]es, [n]o, [A]ll, [N]one: ", true);
    if (!answer || *answer == u"N" || *answer == u"none") {
      m_overwriteStanding = Standing::KeepAll;
    } else if (*answer == u"A" || *answer == u"all") {
      m_overwriteStanding = Standing::ReplaceAll;
    } else if (*answer == u"y" || *answer == u"Y" || *answer == u"yes") {
      confirm = true;
      return;
    } else if (*answer == u"n" || *answer == u"no") {
      confirm = false;
      m_settled = true;
      ++m_kept;
      return;
    }
  }
  confirm = m_overwriteStanding == Standing::ReplaceAll;
  if (!confirm) {
    m_settled = true;
    ++m_kept;
  }
}

std::optional<std::u16string> UnpackRun::Ask(const std::string& question, bool echo) {
  ClearProgress();
  m_err << question << std::flush;
  auto answer = m_terminal.ReadLine(echo);
  if (!answer) m_err << "\n";
  return answer;
}

void UnpackRun::PrintSummary() {
  const std::int64_t total = m_counts.itemsTotal;
  const std::int64_t left = total - m_succeeded - m_failed - m_skipped - m_kept;
  m_out << total << (total == 1 ? " item: " : " items: ") << m_succeeded << (m_extract ? " extracted" : " OK");
  if (m_failed > 0) m_out << ", " << m_failed << " failed";
  if (m_skipped > 0) m_out << ", " << m_skipped << " skipped";
  if (m_kept > 0) m_out << ", " << m_kept << " existing kept";
  if (left > 0) m_out << ", " << left << " not reached";
  m_out << "\n";
}

}  // namespace

int Unpack(const Options& options, std::ostream& out, std::ostream& err, Terminal& terminal) {
  UnpackRun run(options, out, err, terminal);
  return run.Run();
}

}  // namespace za::tool
