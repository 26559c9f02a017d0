#include "ZaExtractOptions.h"

#include "WideStrUtils.h"

namespace za::tool {

const char* const kUsageText =
    "Usage: zaextract -l ARCHIVE [--json] [--mask MASK]... [--exclude MASK]...\n"
    "       zaextract --help\n"
    "\n"
    "Lists the items of a ZIP archive, in the order of its central directory.\n"
    "\n"
    "  -l, --list ARCHIVE   list every item: size, packed size, ratio, modification\n"
    "                       date and time, CRC-32, attributes and name; a '*' before\n"
    "                       the name marks an encrypted item\n"
    "  --json               print the list as a JSON array, one object per item:\n"
    "                       path (with \\ separators), folder, name, size, packed,\n"
    "                       crc32 (8 hex digits), attributes (the external attribute\n"
    "                       word), encrypted, modified (ISO date-time, or null when\n"
    "                       the stored MS-DOS date is not a real date)\n"
    "  --mask MASK          take only items whose whole stored path matches MASK\n"
    "                       (* any run of characters, ? one character, \\ as the\n"
    "                       separator, no case); repeatable; default *.*\n"
    "  --exclude MASK       leave out items whose path matches MASK; repeatable\n"
    "  -h, --help           show this text\n"
    "\n"
    "Attributes: R read-only, H hidden, S system, V volume label, D folder,\n"
    "A archive; '-' where the bit is clear.\n"
    "\n"
    "A damaged central directory is rebuilt from the local headers; zaextract\n"
    "then says so on standard error.\n"
    "\n"
    "Exit codes:\n"
    "  0  success\n"
    "  1  the archive could not be opened or read (the engine's message is shown)\n"
    "  2  the command line is wrong\n";

std::optional<Options> ParseOptions(const std::vector<std::u16string>& args, std::string& error) {
  Options options;
  bool listGiven = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::u16string& a = args[i];
    auto value = [&](const char* name) -> std::optional<std::u16string> {
      if (i + 1 >= args.size()) {
        error = std::string(name) + " needs a value";
        return std::nullopt;
      }
      return args[++i];
    };
    if (a == u"-h" || a == u"--help") {
      options.command = Command::Help;
      return options;
    }
    if (a == u"-l" || a == u"--list") {
      auto v = value("-l");
      if (!v) return std::nullopt;
      if (listGiven) {
        error = "only one archive can be listed";
        return std::nullopt;
      }
      options.archive = *v;
      listGiven = true;
    } else if (a == u"--json") {
      options.json = true;
    } else if (a == u"--mask") {
      auto v = value("--mask");
      if (!v) return std::nullopt;
      options.masks.push_back(*v);
    } else if (a == u"--exclude") {
      auto v = value("--exclude");
      if (!v) return std::nullopt;
      options.exclusions.push_back(*v);
    } else {
      error = "unknown argument '" + Utf16ToUtf8(a) + "'";
      return std::nullopt;
    }
  }
  if (!listGiven) {
    error = args.empty() ? "nothing to do" : "no archive given (-l ARCHIVE)";
    return std::nullopt;
  }
  options.command = Command::List;
  return options;
}

}  // namespace za::tool
