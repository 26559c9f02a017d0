#pragma once
// zapack's whole run, with its streams given, so that tests can drive it.
//
//   zapack build MANIFEST -o PACKAGE [--stub INSTALLER] [--codepage N]
//                [--level N | --best] [--jobs N]
//   zapack inspect PACKAGE [--codepage N]
//   zapack --help, zapack COMMAND --help

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace za::pack {

// Process exit codes of zapack.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;  // a bad manifest, an I/O error, a damaged package, a failing archive
inline constexpr int kExitUsage = 2;    // the command line is wrong

enum class Command { Help, Version, Build, Inspect };

struct Options {
  Command command = Command::Help;
  Command helpFor = Command::Help;  // the command whose help is asked for
  std::u16string input;             // the manifest (build) or the package (inspect), as given
  std::u16string output;            // -o
  std::optional<std::u16string> stub;
  unsigned codePage = 1252;
  std::optional<int> level;  // --level, --best; the build's default without
  unsigned jobs = 0;         // --jobs; 0: one per core
};

inline constexpr unsigned kMaxJobs = 1024;

// Parses the arguments after the program name; on a mistake returns nothing
// and sets error to a one-line reason.
std::optional<Options> ParseOptions(const std::vector<std::u16string>& args, std::string& error);

extern const char* const kUsageText;
extern const char* const kBuildUsageText;
extern const char* const kInspectUsageText;

// Where build draws its progress line (files and bytes done, redrawn in
// place): standard error when it is a terminal, with the terminal's width.
// Without a stream no line is drawn.
struct ProgressTerminal {
  std::ostream* stream = nullptr;
  int columns = 80;
};

// Runs zapack; writes UTF-8 to out and err and returns the exit code.
// Without --stub, build takes defaultStub (the first form: installer.exe in
// the folder of the running program).
int RunZaPack(const std::vector<std::u16string>& args, std::ostream& out, std::ostream& err);
int RunZaPack(const std::vector<std::u16string>& args, std::ostream& out, std::ostream& err,
              const std::u16string& defaultStub, const ProgressTerminal& terminal = {});

// installer.exe in the folder of the running program; empty when that
// folder is unknown.
std::u16string DefaultStubPath();

}  // namespace za::pack
