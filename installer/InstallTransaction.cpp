// The installation transaction: journal, commit, rollback and recovery.

#include "InstallTransaction.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>
#include <unordered_set>

#include "WideClasses.h"
#include "WideStrUtils.h"
#include "WideSysUtils.h"
#include "WideWindows.h"

namespace installer {

namespace {

using Log = std::function<void(const std::u16string&)>;

constexpr int kJournalVersion = 1;
constexpr char16_t kStagedPattern[] = u"~za????????.tmp";
constexpr int kAsideNameAttempts = 32;
// The commit's plan is appended to the journal in pieces of about this size.
constexpr std::size_t kPlanPiece = 1 << 20;
constexpr std::uint32_t kNameSpread = 0x9E3779B9;  // odd: steps through every 32-bit value

std::u16string Joined(const std::u16string& folder, const std::u16string& name) {
  if (folder.empty() || folder.back() == u'\\' || folder.back() == u'/') return folder + name;
  return folder + u"\\" + name;
}

std::u16string WithoutTrailingSeparator(std::u16string folder) {
  while (folder.size() > 1 && (folder.back() == u'\\' || folder.back() == u'/')) folder.pop_back();
  return folder;
}

std::string Line(const nlohmann::json& array) { return array.dump() + "\n"; }

std::string Utf8(const std::u16string& text) { return za::Utf16ToUtf8(text); }

void Say(const Log& log, const std::u16string& line) {
  if (log) log(line);
}

// The announcement's name for a journal: the FNV-1a hash of its path, so
// that one journal has one announcement.
std::u16string PointerName(const std::u16string& journal) {
  std::uint64_t hash = 0xcbf29ce484222325u;
  for (const char16_t c : journal) hash = (hash ^ c) * 0x100000001b3u;
  static constexpr char16_t kDigits[] = u"0123456789abcdef";
  std::u16string name;
  for (int shift = 60; shift >= 0; shift -= 4) name += kDigits[(hash >> shift) & 0xF];
  return name + u".journal";
}

// "~za" and eight hexadecimal digits, then the suffix.
std::u16string TemporaryName(std::uint32_t value, const char16_t* suffix) {
  static constexpr char16_t kDigits[] = u"0123456789abcdef";
  std::u16string name = u"~za";
  for (int shift = 28; shift >= 0; shift -= 4) name += kDigits[(value >> shift) & 0xF];
  return name + suffix;
}

// A name beside `destination` that no file has: where the file it
// replaces waits until the commit is done.
std::u16string AsideName(TransactionFiles& files, const std::u16string& destination, std::uint32_t& seed) {
  const std::u16string folder = za::WideFsFolderPart(destination);
  for (int attempt = 0; attempt < kAsideNameAttempts; ++attempt) {
    seed += kNameSpread;
    std::u16string path = folder + TemporaryName(seed, u".old");
    if (!files.FileExists(path)) return path;
  }
  return {};
}

// The staged files the engine leaves in `folder` ("~za*.tmp"): those a
// crash left and any a failed target left behind.
void RemoveStagedLeftovers(TransactionFiles& files, const std::u16string& folder, UndoOutcome& outcome) {
  for (const std::u16string& name : files.List(folder, kStagedPattern)) {
    const std::u16string path = Joined(folder, name);
    if (!files.Delete(path)) outcome.Left.push_back(path);
  }
}

}  // namespace

// ------------------------------------------------------------------- files

bool TransactionFiles::FileExists(const std::u16string& path) { return za::WideFsFileExists(path); }

bool TransactionFiles::FolderExists(const std::u16string& path) { return za::WideFsFolderExists(path); }

bool TransactionFiles::MakeFolders(const std::u16string& path) {
  try {
    return za::WideFsForceFolders(path);
  } catch (const za::EWideFsError&) {
    return false;
  }
}

bool TransactionFiles::EvenIfReadOnly(const std::u16string& path, const std::function<bool()>& operation) {
  // Most files are not read-only: their attributes are asked only when the
  // operation is refused.
  if (operation()) return true;
  // The operation's own reason, before other calls can overwrite it.
  m_lastError = za::WideFsLastError();
  // A read-only file loses the attribute for a second try, and gets it back
  // when that fails too.
  const std::uint32_t attributes = za::WideFsGetAttributes(path);
  if (attributes == za::kInvalidFileAttributes || (attributes & za::kAttrReadOnly) == 0) return false;
  if (!za::WideFsSetAttributes(path, attributes & ~za::kAttrReadOnly)) return false;
  if (operation()) {
    m_lastError = 0;
    return true;
  }
  m_lastError = za::WideFsLastError();
  za::WideFsSetAttributes(path, attributes);
  return false;
}

bool TransactionFiles::Move(const std::u16string& from, const std::u16string& to) {
  return EvenIfReadOnly(to, [&] { return za::WideFsMoveReplace(from, to); });
}

bool TransactionFiles::Delete(const std::u16string& path) {
  return EvenIfReadOnly(path, [&] { return za::WideFsDeleteFile(path); });
}

bool TransactionFiles::RemoveFolder(const std::u16string& path) { return za::WideFsRemoveFolder(path); }

bool TransactionFiles::SetAttributes(const std::u16string& path, std::uint32_t attributes) {
  return za::WideFsSetAttributes(path, attributes);
}

std::vector<std::u16string> TransactionFiles::List(const std::u16string& folder, const std::u16string& pattern) {
  std::vector<std::u16string> names;
  za::TWideFindData data;
  const za::TWideFindHandle search = za::WideFsFindFirst(Joined(folder, pattern), data);
  if (!search) return names;
  do {
    if ((data.Attributes & za::kAttrDirectory) == 0) names.push_back(data.Name);
  } while (za::WideFsFindNext(search, data));
  return names;
}

bool TransactionFiles::AppendDurably(const std::u16string& path, std::string_view text) {
  const za::TWideFsNativeHandle handle =
      za::WideFsCreateFile(path, za::kGenericWrite, za::kFileShareRead, za::kOpenAlways, za::kAttrNormal);
  if (handle == za::kInvalidNativeHandle) return false;
  bool written = za::WideFsHandleSeek(handle, 0, 2) >= 0;
  for (std::size_t done = 0; written && done < text.size();) {
    const std::int64_t n = za::WideFsHandleWrite(handle, text.data() + done, text.size() - done);
    written = n > 0;
    if (written) done += static_cast<std::size_t>(n);
  }
  written = written && za::WideFsHandleFlush(handle);
  za::WideFsHandleClose(handle);
  return written;
}

std::optional<std::string> TransactionFiles::Read(const std::u16string& path) {
  try {
    za::TWideFileStream file(path, za::fmOpenRead | za::fmShareDenyNone);
    std::string text(static_cast<std::size_t>(file.Size()), '\0');
    if (!text.empty()) file.ReadBuffer(text.data(), text.size());
    return text;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::uint32_t TransactionFiles::LastError() {
  const std::uint32_t error = m_lastError != 0 ? m_lastError : za::WideFsLastError();
  m_lastError = 0;
  return error;
}

// ----------------------------------------------------------------- journal

bool ParseJournal(std::string_view text, JournalState& state) {
  state = {};
  // A crash before the first line was complete: nothing was staged yet,
  // since staging waits for that line.
  if (text.find('\n') == std::string_view::npos) return true;
  bool first = true;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    // A line without its end was cut short by a crash: it never happened.
    if (end == std::string_view::npos) break;
    const std::string_view line = text.substr(at, end - at);
    at = end + 1;
    const nlohmann::json entry = nlohmann::json::parse(line, nullptr, false);
    if (!entry.is_array() || entry.empty() || !entry[0].is_string()) return false;
    const std::string kind = entry[0].get<std::string>();
    const auto text16 = [&entry](std::size_t i) {
      return i < entry.size() && entry[i].is_string() ? za::Utf8ToUtf16(entry[i].get<std::string>()) : u"";
    };
    if (first) {
      if (kind != "journal" || entry.size() < 2 || entry[1] != kJournalVersion) return false;
      first = false;
    } else if (kind == "target") {
      state.Targets.push_back(text16(1));
    } else if (kind == "scan") {
      state.ScanFolders.push_back(text16(1));
    } else if (kind == "new-folder") {
      state.NewFolders.push_back(text16(1));
    } else if (kind == "file") {
      state.Files.push_back({text16(1), text16(2), text16(3), za::kInvalidFileAttributes});
    } else if (kind == "committed") {
      state.Committed = true;
    }
  }
  return !first;
}

UndoOutcome UndoJournal(TransactionFiles& files, const JournalState& state, const std::u16string& journal,
                        const std::vector<za::TZAStagedFile>& staged, const Log& log, bool scanFolders) {
  UndoOutcome outcome;
  if (state.Committed) {
    // Every file is in place: only the old copies go.
    for (const PlannedFile& file : state.Files) {
      // A file already gone (a clean-up that ran before) is no failure.
      if (!file.Aside.empty() && !files.Delete(file.Aside) && files.FileExists(file.Aside)) {
        Say(log,
            u"Clean-up: cannot remove " + file.Aside + u" (" + za::WideFsSystemErrorText(files.LastError()) + u")");
        outcome.Left.push_back(file.Aside);
      }
    }
  } else {
    // Backwards, so that a file the plan touched twice ends as it began.
    for (auto it = state.Files.rbegin(); it != state.Files.rend(); ++it) {
      const PlannedFile& file = *it;
      if (!file.Aside.empty()) {
        // The old file was moved aside (else it never left its place).
        if (files.FileExists(file.Aside)) {
          if (!files.Move(file.Aside, file.Destination)) {
            Say(log, u"Rollback: cannot put back " + file.Destination + u"; its copy is " + file.Aside + u" (" +
                         za::WideFsSystemErrorText(files.LastError()) + u")");
            outcome.NotRestored.push_back({file.Destination, file.Aside});
          }
        }
      } else if (!files.FileExists(file.Staged) && files.FileExists(file.Destination)) {
        // A new file that was moved into place.
        if (!files.Delete(file.Destination)) outcome.Left.push_back(file.Destination);
      }
      if (files.FileExists(file.Staged) && !files.Delete(file.Staged)) outcome.Left.push_back(file.Staged);
    }
    for (const za::TZAStagedFile& file : staged) {
      if (files.FileExists(file.Staged) && !files.Delete(file.Staged)) outcome.Left.push_back(file.Staged);
    }
  }
  if (scanFolders) {
    for (const std::u16string& folder : state.ScanFolders) RemoveStagedLeftovers(files, folder, outcome);
  }
  if (!journal.empty() && files.FileExists(journal) && !files.Delete(journal)) outcome.Left.push_back(journal);
  if (!state.Committed) {
    // Innermost first. Every file of a folder this run made is its own
    // (written there under its own name); a folder that still holds
    // anything (a copy that could not be put back) stays.
    for (auto it = state.NewFolders.rbegin(); it != state.NewFolders.rend(); ++it) {
      if (!files.FolderExists(*it)) continue;
      for (const std::u16string& name : files.List(*it, u"*")) {
        const std::u16string path = Joined(*it, name);
        if (!files.Delete(path)) outcome.Left.push_back(path);
      }
      files.RemoveFolder(*it);
    }
  }
  // Entries named twice (a file both staged and planned) count once.
  std::sort(outcome.Left.begin(), outcome.Left.end());
  outcome.Left.erase(std::unique(outcome.Left.begin(), outcome.Left.end()), outcome.Left.end());
  return outcome;
}

// ------------------------------------------------------------- transaction

InstallTransaction::InstallTransaction(TransactionFiles& files, std::vector<std::u16string> folders, Log log)
    : m_files(files), m_folders(std::move(folders)), m_log(std::move(log)) {
  for (std::u16string& folder : m_folders) folder = WithoutTrailingSeparator(folder);
  if (!m_folders.empty()) m_journal = Joined(m_folders.front(), kJournalName);
}

bool InstallTransaction::Append(const std::string& lines) {
  if (m_files.AppendDurably(m_journal, lines)) return true;
  m_failure = {m_journal, m_files.LastError()};
  return false;
}

void InstallTransaction::Announce(std::u16string agreedFolder, std::string lockName) {
  m_agreedFolder = WithoutTrailingSeparator(std::move(agreedFolder));
  m_lockName = std::move(lockName);
}

void InstallTransaction::WritePointer() {
  if (m_agreedFolder.empty() || m_journal.empty()) return;
  m_pointer = Joined(m_agreedFolder, PointerName(m_journal));
  // The lock's name is ASCII ("Global\\ZipInstaller." and hex digits).
  const std::string text = nlohmann::json{{"journal", Utf8(m_journal)}, {"lock", m_lockName}}.dump() + "\n";
  // Best effort: the journal in the target's folder still lets a later run
  // of this package, or `--recover`, finish the job.
  if (!m_files.MakeFolders(m_agreedFolder) || !m_files.AppendDurably(m_pointer, text)) {
    Say(m_log, u"Journal: cannot announce it in " + m_agreedFolder);
    m_pointer.clear();
  }
}

void InstallTransaction::RemovePointer() {
  if (!m_pointer.empty() && m_files.FileExists(m_pointer)) m_files.Delete(m_pointer);
  m_pointer.clear();
}

bool InstallTransaction::Begin(const std::vector<std::u16string>& itemFolders) {
  std::vector<std::u16string> scan;
  const auto add = [this, &scan](const std::u16string& raw) {
    const std::u16string folder = WithoutTrailingSeparator(raw);
    if (std::find(m_state.ScanFolders.begin(), m_state.ScanFolders.end(), folder) != m_state.ScanFolders.end() ||
        std::find(scan.begin(), scan.end(), folder) != scan.end())
      return;
    scan.push_back(folder);
  };
  if (!m_began) {
    for (const std::u16string& folder : m_folders) add(folder);
  }
  for (const std::u16string& folder : itemFolders) add(folder);
  std::set<std::u16string> missing;
  for (const std::u16string& folder : scan) {
    // The folders above that are missing as well.
    for (std::u16string up = folder; !up.empty() && !m_files.FolderExists(up);) {
      if (std::find(m_state.NewFolders.begin(), m_state.NewFolders.end(), up) == m_state.NewFolders.end())
        missing.insert(up);
      const std::size_t cut = up.find_last_of(u"\\/");
      if (cut == std::u16string::npos || cut == 0) break;
      up.resize(cut);
    }
  }
  // Shorter paths first: a folder comes before those inside it.
  std::vector<std::u16string> newFolders(missing.begin(), missing.end());
  std::stable_sort(newFolders.begin(), newFolders.end(),
                   [](const std::u16string& a, const std::u16string& b) { return a.size() < b.size(); });

  std::string lines;
  if (!m_began) {
    if (m_journal.empty() || !m_files.MakeFolders(m_folders.front())) {
      m_failure = {m_folders.empty() ? u"" : m_folders.front(), m_files.LastError()};
      return false;
    }
    lines += Line({"journal", kJournalVersion});
    for (const std::u16string& folder : m_folders) lines += Line({"target", Utf8(folder)});
    m_state.Targets = m_folders;
  }
  for (const std::u16string& folder : scan) lines += Line({"scan", Utf8(folder)});
  for (const std::u16string& folder : newFolders) lines += Line({"new-folder", Utf8(folder)});
  m_state.ScanFolders.insert(m_state.ScanFolders.end(), scan.begin(), scan.end());
  m_state.NewFolders.insert(m_state.NewFolders.end(), newFolders.begin(), newFolders.end());
  if (!Append(lines)) return false;
  if (!m_began) {
    Say(m_log, u"Journal: " + m_journal);
    WritePointer();
  }
  m_began = true;
  return true;
}

void InstallTransaction::AddStaged(std::vector<za::TZAStagedFile> staged,
                                   const std::vector<std::u16string>& createdFolders) {
  if (m_staged.empty())
    m_staged = std::move(staged);
  else
    m_staged.insert(m_staged.end(), std::make_move_iterator(staged.begin()), std::make_move_iterator(staged.end()));
  // Folders the journal did not foresee (an item folder the caller did not
  // name) still go on a rollback in this process.
  for (const std::u16string& folder : createdFolders) {
    const std::u16string plain = WithoutTrailingSeparator(folder);
    if (std::find(m_state.NewFolders.begin(), m_state.NewFolders.end(), plain) == m_state.NewFolders.end())
      m_state.NewFolders.push_back(plain);
  }
}

bool InstallTransaction::Commit() {
  // A destination staged twice (an archive holding a name twice) keeps
  // the later copy, as an extraction would.
  std::vector<std::size_t> plan;  // indexes into m_staged
  plan.reserve(m_staged.size());
  std::unordered_set<std::u16string_view> destinations;
  for (std::size_t i = m_staged.size(); i-- > 0;) {
    if (destinations.insert(m_staged[i].Destination).second)
      plan.push_back(i);
    else
      m_files.Delete(m_staged[i].Staged);
  }
  std::reverse(plan.begin(), plan.end());

  auto seed = static_cast<std::uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  m_state.Files.clear();
  m_state.Files.reserve(plan.size());
  std::string lines;
  for (std::size_t i = 0; i < plan.size(); ++i) {
    const za::TZAStagedFile& file = m_staged[plan[i]];
    PlannedFile planned{file.Destination, file.Staged, {}, file.Attributes};
    // The engine saw whether the destination existed when it staged; the
    // installation's lock keeps other runs of the package away since.
    if (file.Replaces) {
      planned.Aside = AsideName(m_files, file.Destination, seed);
      if (planned.Aside.empty()) {
        m_failure = {file.Destination, m_files.LastError()};
        RollBack();
        return false;
      }
    }
    lines += Line({"file", Utf8(planned.Destination), Utf8(planned.Staged), Utf8(planned.Aside)});
    m_state.Files.push_back(std::move(planned));
    // The plan goes to the disk in pieces, all of it before the first file
    // moves.
    if (lines.size() >= kPlanPiece || i + 1 == plan.size()) {
      if (!Append(lines)) {
        RollBack();
        return false;
      }
      lines.clear();
    }
  }
  Say(m_log, u"Commit: moving " + za::Utf8ToUtf16(std::to_string(m_state.Files.size())) + u" files into place");
  for (const PlannedFile& file : m_state.Files) {
    // Written in place: a file of a folder this run made.
    if (file.Staged == file.Destination) {
      if (file.Attributes != za::kInvalidFileAttributes && !za::PlainFileAttributes(file.Attributes))
        m_files.SetAttributes(file.Destination, file.Attributes);
      continue;
    }
    if (!file.Aside.empty() && !m_files.Move(file.Destination, file.Aside)) {
      m_failure = {file.Destination, m_files.LastError()};
      RollBack();
      return false;
    }
    if (!m_files.Move(file.Staged, file.Destination)) {
      m_failure = {file.Destination, m_files.LastError()};
      RollBack();
      return false;
    }
    // A new file is an archive file already; other attributes are set.
    if (file.Attributes != za::kInvalidFileAttributes && !za::PlainFileAttributes(file.Attributes))
      m_files.SetAttributes(file.Destination, file.Attributes);
  }
  if (!Append(Line({"committed"}))) {
    RollBack();
    return false;
  }
  m_state.Committed = true;
  Say(m_log, u"Commit: done");
  return true;
}

UndoOutcome InstallTransaction::RollBack() {
  m_state.Committed = false;
  const UndoOutcome outcome = UndoJournal(m_files, m_state, m_began ? m_journal : u"", m_staged, m_log);
  m_staged.clear();
  m_lastUndo = outcome;
  RemovePointer();
  Say(m_log, outcome.NotRestored.empty() ? u"Rollback: done; the installed software is unchanged"
                                         : u"Rollback: some files could not be put back");
  return outcome;
}

UndoOutcome InstallTransaction::CleanUp() {
  // Everything staged is in place: only a recovery looks for leftovers.
  const UndoOutcome outcome = UndoJournal(m_files, m_state, m_journal, {}, m_log, false);
  m_staged.clear();
  RemovePointer();
  Say(m_log, outcome.Clean() ? u"Clean-up: done" : u"Clean-up: some temporary files could not be removed");
  return outcome;
}

// ---------------------------------------------------------------- recovery

RecoveryResult RecoverFolder(TransactionFiles& files, const std::u16string& folder, const Log& log) {
  RecoveryResult result;
  result.Journal = Joined(WithoutTrailingSeparator(folder), kJournalName);
  if (!files.FileExists(result.Journal)) return result;
  const std::optional<std::string> text = files.Read(result.Journal);
  JournalState state;
  if (!text || !ParseJournal(*text, state)) {
    result.What = RecoveryResult::Kind::Unreadable;
    Say(log, u"Recovery: the journal " + result.Journal + u" cannot be read");
    return result;
  }
  result.What = state.Committed ? RecoveryResult::Kind::Finished : RecoveryResult::Kind::RolledBack;
  Say(log, state.Committed ? u"Recovery: an interrupted installation had put every file in place; cleaning up"
                           : u"Recovery: an interrupted installation is rolled back");
  result.Outcome = UndoJournal(files, state, result.Journal, {}, log);
  return result;
}

std::vector<JournalPointer> ReadPointers(TransactionFiles& files, const std::u16string& agreedFolder) {
  std::vector<JournalPointer> pointers;
  if (agreedFolder.empty()) return pointers;
  for (const std::u16string& name : files.List(agreedFolder, u"*.journal")) {
    JournalPointer pointer;
    pointer.File = Joined(agreedFolder, name);
    const std::optional<std::string> text = files.Read(pointer.File);
    const nlohmann::json entry = text ? nlohmann::json::parse(*text, nullptr, false) : nlohmann::json();
    if (entry.is_object() && entry.contains("journal") && entry["journal"].is_string()) {
      pointer.Journal = za::Utf8ToUtf16(entry["journal"].get<std::string>());
      if (entry.contains("lock") && entry["lock"].is_string()) pointer.LockName = entry["lock"].get<std::string>();
    }
    pointers.push_back(std::move(pointer));
  }
  return pointers;
}

AnnouncedRecovery RecoverAnnounced(TransactionFiles& files, const std::u16string& agreedFolder,
                                   const std::string& ownLock,
                                   const std::function<std::shared_ptr<void>(const std::string&)>& tryLock,
                                   const Log& log) {
  AnnouncedRecovery done;
  for (const JournalPointer& pointer : ReadPointers(files, agreedFolder)) {
    if (pointer.Journal.empty()) {
      // Cut short by a crash before its journal existed, or not ours.
      files.Delete(pointer.File);
      continue;
    }
    std::shared_ptr<void> held;
    if (pointer.LockName != ownLock && !(tryLock && (held = tryLock(pointer.LockName)))) {
      Say(log, u"Recovery: " + pointer.Journal + u" belongs to an installation that is still running");
      continue;
    }
    const std::u16string folder = za::WideFsFolderPart(pointer.Journal);
    const RecoveryResult result = RecoverFolder(files, folder, log);
    switch (result.What) {
      case RecoveryResult::Kind::None:
        break;
      case RecoveryResult::Kind::Unreadable:
        done.Problems.push_back(pointer.Journal + u": the journal cannot be read");
        continue;
      case RecoveryResult::Kind::RolledBack:
      case RecoveryResult::Kind::Finished:
        (result.What == RecoveryResult::Kind::RolledBack ? done.RolledBack : done.Finished) += 1;
        for (const UndoOutcome::Unrestored& file : result.Outcome.NotRestored)
          done.Problems.push_back(file.Destination + u": not put back; its old copy is " + file.Copy);
        if (!result.Outcome.NotRestored.empty()) continue;  // the announcement stays for the next start
        break;
    }
    files.Delete(pointer.File);
  }
  return done;
}

}  // namespace installer
