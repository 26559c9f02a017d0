#include "ZaExtract.h"

#include "WideClasses.h"
#include "WideStrUtils.h"
#include "WideSystem.h"
#include "ZAExcept.h"
#include "ZaExtractListing.h"
#include "ZaExtractOptions.h"
#include "ZipArchiver.h"

namespace za::tool {

namespace {

// The engine's messages are ANSI text; the tool writes UTF-8.
std::string AnsiMessage(const char* message) { return Utf16ToUtf8(AnsiToWide(message)); }

int List(const Options& options, std::ostream& out, std::ostream& err) {
  TWideFileStream file(options.archive, fmOpenRead | fmShareDenyWrite);
  TZipArchiver archiver;
  if (options.masks.empty()) {
    archiver.FileMasks().Add(u"*.*");
  } else {
    for (const auto& mask : options.masks) archiver.FileMasks().Add(mask);
  }
  for (const auto& mask : options.exclusions) archiver.ExclusionMasks().Add(mask);
  archiver.OpenArchiveStream(file, false);
  if (archiver.DirManager()->Rebuilt)
    err << "zaextract: " << Utf16ToUtf8(options.archive)
        << ": the central directory is damaged; items were recovered from the local headers\n";
  const std::vector<ListedItem> items = CollectItems(archiver);
  archiver.CloseArchiveStream();
  if (options.json)
    PrintJson(items, out);
  else
    PrintTable(items, out);
  return kExitOk;
}

}  // namespace

int RunZaExtract(const std::vector<std::u16string>& args, std::ostream& out, std::ostream& err) {
  std::string error;
  const std::optional<Options> options = ParseOptions(args, error);
  if (!options) {
    err << "zaextract: " << error << "\n"
        << "Try 'zaextract --help' for more information.\n";
    return kExitUsage;
  }
  if (options->command == Command::Help) {
    out << kUsageText;
    return kExitOk;
  }
  try {
    return List(*options, out, err);
  } catch (const EZAException& e) {
    err << "zaextract: " << Utf16ToUtf8(options->archive) << ": " << AnsiMessage(e.what()) << "\n";
  } catch (const std::exception& e) {
    err << "zaextract: " << AnsiMessage(e.what()) << "\n";
  }
  return kExitArchiveError;
}

}  // namespace za::tool
