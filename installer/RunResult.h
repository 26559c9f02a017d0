#pragma once
// The end of every run, windowed or silent: the exit code under the scheme
// the command line chose, its line in the log, and the result file
// (/RESULT=FILE), a small JSON document a deployment script can read.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "InstallLog.h"
#include "InstallerOptions.h"

namespace installer {

class TForm2;

// One target as the result file tells it. State: "installed", "failed",
// "skipped" (no destination, or not reached after an earlier failure),
// "not found", "found" (a check found it and nothing installed it) or "not
// checked" (the run ended before the target was looked for).
struct TargetResult {
  std::string Name;  // ANSI, as the trailer keeps it
  bool Required = false;
  std::string Folder;  // ANSI; empty: none
  std::string State;
};

struct RunResult {
  std::string Program;  // ANSI path of the package
  bool CheckOnly = false;
  ExitCodeScheme Scheme = ExitCodeScheme::ecOwn;
  // The installer's own code, and the one the process ends with.
  std::int32_t OwnCode = 0;
  std::int32_t ExitCode = 0;
  std::vector<TargetResult> Targets;
  std::int64_t FilesWritten = 0;
  // The failure that stopped the installation: the item (empty for a whole
  // archive) and the engine's code and message.
  bool Failed = false;
  std::u16string FailedItem;
  std::int32_t FailedCode = 0;
  std::u16string FailedMessage;
  std::vector<std::u16string> UnknownOptions;
  std::int64_t DurationMs = 0;
};

// What `form` found and did; the codes and the duration are the caller's.
RunResult CollectRunResult(const TForm2& form);

// The document, UTF-8 JSON:
// {"installer", "package", "mode" ("install"/"check"), "outcome" (the code's
//  meaning), "exitCode", "ownExitCode", "exitCodes" ("own"/"msi"),
//  "targets": [{"name", "required", "folder" (or null), "state"}],
//  "filesWritten", "failure" (null or {"item", "code", "message"}),
//  "unknownOptions", "durationMs"}
std::string ResultJson(const RunResult& result, std::string_view installerVersion);

// Writes `document` to `path` (replacing it; missing folders above it are
// made). Raises std::runtime_error naming the path and the system's reason.
void WriteResultFile(const std::u16string& path, std::string_view document);

// Creates the folders above the file `path` that are missing. False when
// one of them cannot be made (the caller's open then fails with its own
// reason).
bool MakeParentFolders(const std::u16string& path);

// The last step of a run: sets result.ExitCode from OwnCode and the scheme,
// logs "Exit code N: meaning" (and what it stands for under msi), writes
// the result file when `resultPath` is given (a failure to write it is
// logged; it does not change the code) and gives the code to end with.
std::int32_t EndRun(RunResult& result, InstallLog& log, const std::optional<std::u16string>& resultPath,
                    std::string_view installerVersion);

}  // namespace installer
