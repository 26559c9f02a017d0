#pragma once
// zapack's whole run, with its streams given, so that tests can drive it.
//
//   zapack build MANIFEST -o PACKAGE [--stub INSTALLER] [--codepage N]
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

enum class Command { Help, Build, Inspect };

struct Options {
  Command command = Command::Help;
  Command helpFor = Command::Help;  // the command whose help is asked for
  std::u16string input;             // the manifest (build) or the package (inspect), as given
  std::u16string output;            // -o
  std::optional<std::u16string> stub;
  unsigned codePage = 1252;
};

// Parses the arguments after the program name; on a mistake returns nothing
// and sets error to a one-line reason.
std::optional<Options> ParseOptions(const std::vector<std::u16string>& args, std::string& error);

extern const char* const kUsageText;
extern const char* const kBuildUsageText;
extern const char* const kInspectUsageText;

// Runs zapack; writes UTF-8 to out and err and returns the exit code.
// Without --stub, build takes defaultStub (the first form: installer.exe in
// the folder of the running program).
int RunZaPack(const std::vector<std::u16string>& args, std::ostream& out, std::ostream& err);
int RunZaPack(const std::vector<std::u16string>& args, std::ostream& out, std::ostream& err,
              const std::u16string& defaultStub);

// installer.exe in the folder of the running program; empty when that
// folder is unknown.
std::u16string DefaultStubPath();

}  // namespace za::pack
