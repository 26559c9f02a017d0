// The exit code, its log line and the result file at the end of a run.

#include "RunResult.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

#include "WideClasses.h"
#include "WideStrUtils.h"
#include "WideSysUtils.h"
#include "WideSystem.h"
#include "main.h"

namespace installer {

namespace {

// Every text in the JSON document has to be UTF-8: wide texts convert directly, ANSI ones go
// through UTF-16 first.
std::string Utf8(std::u16string_view text) { return za::Utf16ToUtf8(text); }
std::string AnsiToUtf8(std::string_view text) { return za::Utf16ToUtf8(za::AnsiToWide(text)); }

std::string StateText(TargetState state) {
  switch (state) {
    case TargetState::tsInstalled:
      return "installed";
    case TargetState::tsFailed:
      return "failed";
    // Shares the return after the switch, so a value outside the three enumerators also reads
    // "skipped".
    case TargetState::tsSkipped:
      break;
  }
  return "skipped";
}

}  // namespace

// Fills only what the form and its worker know. Program, Scheme, OwnCode, UnknownOptions and
// DurationMs keep their defaults until the caller sets them; EndRun derives ExitCode.
RunResult CollectRunResult(const TForm2& form) {
  RunResult result;
  result.CheckOnly = form.CheckOnly();
  const InstallationWorker* worker = form.Worker();
  // A null worker means that no installation was started; an empty report stands in, so the code
  // below needs no second path.
  const InstallReport report = worker != nullptr ? worker->Report() : InstallReport{};
  const std::vector<TargetRecord>& records = form.TargetRecords();
  const std::vector<std::string>& folders = form.DestinationFolders();
  // The index t ties records, folders and report entries together. The other two lists may be
  // shorter than the records, hence the bounds checks.
  for (std::size_t t = 0; t < records.size(); ++t) {
    TargetResult target;
    target.Name = records[t].TargetName();
    target.Required = records[t].Required() != 0;
    target.Folder = t < folders.size() ? folders[t] : std::string();
    const bool lookedFor = t < form.TargetsLookedFor();
    // The worker's verdict comes first, unless it is tsSkipped; then the folder and the search
    // decide. For example, a skipped target that was looked for but has no folder becomes "not
    // found", while one with a folder stays "skipped". Without a worker, a folder gives "found"
    // once the target was looked for.
    if (worker != nullptr && t < report.Targets.size() && report.Targets[t] != TargetState::tsSkipped) {
      target.State = StateText(report.Targets[t]);
    } else if (target.Folder.empty()) {
      target.State = lookedFor ? "not found" : (worker != nullptr ? "skipped" : "not checked");
    } else {
      target.State = worker != nullptr ? "skipped" : (lookedFor ? "found" : "not checked");
    }
    result.Targets.push_back(std::move(target));
  }
  result.FilesWritten = report.FilesWritten;
  result.Failed = report.HasFailure();
  result.FailedItem = report.FailedItem;
  result.FailedCode = report.FailedCode;
  result.FailedMessage = report.FailedMessage;
  return result;
}

std::string ResultJson(const RunResult& result, std::string_view installerVersion) {
  // The ordered variant keeps keys in the order they are assigned here, so moving an assignment
  // changes the file's layout.
  nlohmann::ordered_json document;
  document["installer"] = std::string(installerVersion);
  document["package"] = AnsiToUtf8(result.Program);
  document["mode"] = result.CheckOnly ? "check" : "install";
  // Taken from OwnCode, not ExitCode, so the wording is the same under either scheme.
  document["outcome"] = ExitCodeMeaning(result.OwnCode, result.CheckOnly);
  document["exitCode"] = result.ExitCode;
  document["ownExitCode"] = result.OwnCode;
  document["exitCodes"] = result.Scheme == ExitCodeScheme::ecMsi ? "msi" : "own";
  nlohmann::ordered_json targets = nlohmann::ordered_json::array();
  for (const TargetResult& target : result.Targets) {
    nlohmann::ordered_json entry;
    entry["name"] = AnsiToUtf8(target.Name);
    entry["required"] = target.Required;
    // Both branches are wrapped in the JSON type because the conditional needs one common type; no
    // folder is written as null, not as "".
    entry["folder"] =
        target.Folder.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(AnsiToUtf8(target.Folder));
    entry["state"] = target.State;
    targets.push_back(std::move(entry));
  }
  document["targets"] = std::move(targets);
  document["filesWritten"] = result.FilesWritten;
  if (result.Failed) {
    nlohmann::ordered_json failure;
    failure["item"] = Utf8(result.FailedItem);
    failure["code"] = result.FailedCode;
    failure["message"] = Utf8(result.FailedMessage);
    document["failure"] = std::move(failure);
  } else {
    // The key is written on success too, so a reader can test for null instead of a missing key.
    document["failure"] = nullptr;
  }
  // Made an array explicitly: a default-constructed value would be written as null, not [], when
  // there are no unknown options.
  nlohmann::ordered_json unknown = nlohmann::ordered_json::array();
  for (const std::u16string& option : result.UnknownOptions) unknown.push_back(Utf8(option));
  document["unknownOptions"] = std::move(unknown);
  document["durationMs"] = result.DurationMs;
  // Texts from a damaged trailer may hold anything: replace what is not
  // UTF-8 rather than fail at the very end of the run.
  return document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

// For "C:\run.json" the folder is reduced to "C:", and a bare file name leaves it empty; both
// count as success with nothing created.
bool MakeParentFolders(const std::u16string& path) {
  std::u16string folder = za::WideFsFolderPart(path);
  while (!folder.empty() && (folder.back() == u'\\' || folder.back() == u'/')) folder.pop_back();
  // "C:" and "\\server\share" are no folders to make.
  if (folder.empty() || folder.back() == u':' || za::WideFsFolderExists(folder)) return true;
  return za::WideFsForceFolders(folder);
}

void WriteResultFile(const std::u16string& path, std::string_view document) {
  if (path.empty()) throw std::runtime_error("Cannot write the result file: no file name was given");
  // The result is ignored on purpose, since opening the file below reports the failure.
  MakeParentFolders(path);
  try {
    za::TWideFileStream file(path, za::fmCreate);
    file.WriteBuffer(document.data(), document.size());
  } catch (const std::exception& e) {
    throw std::runtime_error("Cannot write the result file: " + AnsiToUtf8(e.what()));
  }
}

std::int32_t EndRun(RunResult& result, InstallLog& log, const std::optional<std::u16string>& resultPath,
                    std::string_view installerVersion) {
  // Must come before ResultJson, which writes ExitCode; OwnCode, Scheme and CheckOnly must already
  // be set.
  result.ExitCode = SchemeExitCode(result.OwnCode, result.Scheme, result.CheckOnly);
  std::string line =
      "Exit code " + std::to_string(result.OwnCode) + ": " + ExitCodeMeaning(result.OwnCode, result.CheckOnly);
  if (result.Scheme == ExitCodeScheme::ecMsi) line += "; ends with " + std::to_string(result.ExitCode) + " (msi)";
  log.Write(line);
  // No value means no file was asked for. An empty name still enters, and WriteResultFile's
  // exception for it ends up in the log.
  if (resultPath) {
    // Covers building the document as well as writing it.
    try {
      WriteResultFile(*resultPath, ResultJson(result, installerVersion));
      log.WriteWide(u"Result written to " + *resultPath);
    } catch (const std::exception& e) {
      log.Write(e.what());
    }
  }
  return result.ExitCode;
}

}  // namespace installer
