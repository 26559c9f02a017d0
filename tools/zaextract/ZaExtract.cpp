// zaextract's run: the command line read, then the listing, extraction or
// test of one archive, with the exit code that tells how it went.

#include "ZaExtract.h"

#include "CommandLine.h"
#include "WideStrUtils.h"
#include "WideSystem.h"
#include "ZAExcept.h"
#include "ZaExtractArchive.h"
#include "ZaExtractListing.h"
#include "ZaExtractOptions.h"
#include "ZaExtractUnpack.h"

namespace za::tool {

namespace {

// The engine's messages are ANSI text; the tool writes UTF-8.
std::string AnsiMessage(const char* message) { return Utf16ToUtf8(AnsiToWide(message)); }

int List(const Options& options, std::ostream& out, std::ostream& err) {
  OpenedArchive archive(options, err);
  if (options.json)
    PrintJson(archive.Archiver(), out);
  else
    PrintTable(archive.Archiver(), out);
  return kExitOk;
}

}  // namespace

int RunZaExtract(const std::vector<std::u16string>& args, std::ostream& out, std::ostream& err) {
  Terminal none;
  return RunZaExtract(args, out, err, none);
}

int RunZaExtract(const std::vector<std::u16string>& args, std::ostream& out, std::ostream& err, Terminal& terminal) {
  std::string error;
  const std::optional<Options> options = ParseOptions(args, error);
  if (!options) {
    err << "zaextract: " << error << "\n"
        << "Try 'zaextract --help' for more information.\n";
    return kExitUsage;
  }
  if (options->command == Command::Help) {
    out << UsageText();
    return kExitOk;
  }
  if (options->command == Command::Version) {
    out << "zaextract " << ToolVersion() << "\n";
    return kExitOk;
  }
  try {
    if (options->command == Command::List) return List(*options, out, err);
    return Unpack(*options, out, err, terminal);
  } catch (const EZAException& e) {
    err << "zaextract: " << Printable(options->archive) << ": " << AnsiMessage(e.what()) << "\n";
  } catch (const std::exception& e) {
    err << "zaextract: " << AnsiMessage(e.what()) << "\n";
  }
  return kExitArchiveError;
}

}  // namespace za::tool
