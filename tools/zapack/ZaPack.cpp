// zapack's run: the command line read, then build or inspect, with the exit
// code that tells how it went.

#include "ZaPack.h"

#include <optional>

#include "CommandLine.h"
#include "ProgressLine.h"
#include "WideStrUtils.h"
#include "WideSystem.h"
#include "ZaPackBuild.h"
#include "ZaPackInspect.h"
#include "ZaPackPlatform.h"
#include "ZaPackText.h"

namespace za::pack {

namespace {

// Help and Version have no usage text of their own and fall through to the general one. With no
// default label, a compiler that warns about unhandled enumerators points here when a command is
// added.
const char* HelpText(Command command) {
  switch (command) {
    case Command::Build:
      return kBuildUsageText;
    case Command::Inspect:
      return kInspectUsageText;
    case Command::Help:
    case Command::Version:
      break;
  }
  return kUsageText;
}

// A number with thousands separators: 1,234,567.
std::string Grouped(std::int64_t n) {
  std::string digits = std::to_string(n);
  // Works from the right, so an insertion does not shift the places still to come: 1234567 gets
  // its commas at 4 and then at 1. Three digits or fewer start at i <= 0 and stay as they are.
  for (std::ptrdiff_t i = static_cast<std::ptrdiff_t>(digits.size()) - 3; i > 0; i -= 3)
    digits.insert(static_cast<std::size_t>(i), ",");
  return digits;
}

// Turns the options into a BuildRequest, runs BuildPackage and reports the result as one summary
// line on out or one error line on err.
int Build(const Options& options, std::ostream& out, std::ostream& err, const std::u16string& defaultStub,
          const ProgressTerminal& terminal) {
  BuildRequest request;
  // Without a level the request keeps its own default, which depends on the deflate backend of the
  // build.
  if (options.level) request.Level = *options.level;
  request.Jobs = options.jobs;
  // Each path is passed twice: the engine form opens the file, the UTF-8 form appears in messages.
  request.Manifest = EnginePath(options.input);
  request.ManifestShown = Utf16ToUtf8(options.input);
  request.Output = EnginePath(options.output);
  request.OutputShown = Utf16ToUtf8(options.output);
  request.CodePage = options.codePage;
  if (options.stub) {
    request.Stub = EnginePath(*options.stub);
    request.StubShown = Utf16ToUtf8(*options.stub);
  } else {
    request.Stub = defaultStub;
    request.StubShown = ShownPath(defaultStub);
    // Only the default stub is checked here, so that the message can point to --stub. A stub the
    // user named is left to BuildPackage, which reports it when it cannot be opened.
    if (defaultStub.empty() || KindOfPath(defaultStub) != PathKind::File) {
      err << "zapack: no installer program: "
          << (defaultStub.empty() ? std::string("installer.exe") : Quoted(request.StubShown))
          << " does not exist beside zapack; give one with --stub INSTALLER\n";
      return kExitFailure;
    }
  }
  // Declared outside the try block, so that the handlers can clear it and it outlives the callback
  // that refers to it.
  std::optional<za::tool::ProgressLine> line;
  if (terminal.stream != nullptr) {
    line.emplace(*terminal.stream, terminal.columns);
    request.Progress = [&line](const BuildProgress& progress) {
      const za::tool::ProgressCounts counts{progress.ItemsDone, progress.ItemsTotal, progress.BytesDone,
                                            progress.BytesTotal};
      line->Show(counts, za::tool::ProgressLine::Clock::now());
    };
  }
  // The line is cleared before the summary or the error is written.
  try {
    const BuildSummary summary = BuildPackage(request);
    if (line) line->Clear();
    out << request.OutputShown << ": " << summary.Targets << (summary.Targets == 1 ? " target, " : " targets, ")
        << Grouped(summary.Files) << (summary.Files == 1 ? " file, " : " files, ") << Grouped(summary.Size)
        << " bytes\n";
    return kExitOk;
  } catch (const ZaPackError& e) {
    // The message is put together from UTF-8 parts and goes out as it is; the general handler
    // below would convert it again as if it were ANSI text.
    if (line) line->Clear();
    err << "zapack: " << e.what() << "\n";
  } catch (const std::exception& e) {
    if (line) line->Clear();
    err << "zapack: " << Utf16ToUtf8(za::AnsiToWide(e.what())) << "\n";
  }
  return kExitFailure;
}

}  // namespace

std::u16string DefaultStubPath() {
  const std::u16string program = ProgramFilePath();
  // An unknown program path stays empty instead of becoming a file name without its folder; Build
  // then reports that there is no installer program.
  if (program.empty()) return {};
  return WideFsFolderPart(program) + u"installer.exe";
}

// Passes no ProgressTerminal, so this form draws no progress line.
int RunZaPack(const std::vector<std::u16string>& args, std::ostream& out, std::ostream& err) {
  return RunZaPack(args, out, err, DefaultStubPath());
}

int RunZaPack(const std::vector<std::u16string>& args, std::ostream& out, std::ostream& err,
              const std::u16string& defaultStub, const ProgressTerminal& terminal) {
  std::string error;
  const std::optional<Options> options = ParseOptions(args, error);
  if (!options) {
    err << "zapack: " << error << "\n"
        << "Try 'zapack --help' for more information.\n";
    return kExitUsage;
  }
  switch (options->command) {
    case Command::Help:
      out << HelpText(options->helpFor);
      return kExitOk;
    case Command::Version:
      out << "zapack " << tool::ToolVersion() << "\n";
      return kExitOk;
    case Command::Build:
      return Build(*options, out, err, defaultStub, terminal);
    case Command::Inspect:
      try {
        // The 0 or 1 from InspectPackage is returned unchanged and matches kExitOk and
        // kExitFailure. It reports an unreadable package itself; the handler below takes what is
        // raised later, such as while the report is put together.
        return InspectPackage(EnginePath(options->input), Utf16ToUtf8(options->input), options->codePage, out, err);
      } catch (const std::exception& e) {
        err << "zapack: " << Utf16ToUtf8(za::AnsiToWide(e.what())) << "\n";
        return kExitFailure;
      }
  }
  // Reached only when command holds none of the enumerators, since each case above returns.
  return kExitFailure;
}

}  // namespace za::pack
