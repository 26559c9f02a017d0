#include "ZaExtractOptions.h"

#include <array>
#include <utility>

#include "WideStrUtils.h"

namespace za::tool {

const char* const kUsageText =
    "Usage: zaextract -l ARCHIVE [--json] [SELECTION]\n"
    "       zaextract -x ARCHIVE [-d DIR] [-o MODE] [-p PASSWORD] [--flat]\n"
    "                 [--keep-broken] [--no-attributes] [-q] [SELECTION]\n"
    "       zaextract -t ARCHIVE [-p PASSWORD] [-q] [SELECTION]\n"
    "       zaextract --help\n"
    "\n"
    "Lists, extracts or tests the items of a ZIP archive, in the order of its\n"
    "central directory.\n"
    "\n"
    "  -l, --list ARCHIVE   list every item: size, packed size, ratio, modification\n"
    "                       date and time, CRC-32, attributes, method (with the AES\n"
    "                       key size of an AES-encrypted item) and name; a '*'\n"
    "                       before the name marks an encrypted item\n"
    "  -x, --extract ARCHIVE\n"
    "                       extract the items with their folders\n"
    "  -t, --test ARCHIVE   unpack every item and check its size and CRC-32 without\n"
    "                       writing anything\n"
    "  -h, --help           show this text\n"
    "\n"
    "Selection (every command):\n"
    "  --mask MASK          take only items whose whole stored path matches MASK\n"
    "                       (* any run of characters, ? one character, \\ as the\n"
    "                       separator, no case); repeatable; default *.*\n"
    "  --exclude MASK       leave out items whose path matches MASK; repeatable\n"
    "\n"
    "Listing:\n"
    "  --json               print the list as a JSON array, one object per item:\n"
    "                       path (with \\ separators), folder, name, size, packed,\n"
    "                       crc32 (8 hex digits), attributes (the external attribute\n"
    "                       word), encrypted, modified (ISO date-time, or null when\n"
    "                       the stored MS-DOS date is not a real date), method (its\n"
    "                       name), methodNumber, aes (128, 192, 256 or null)\n"
    "\n"
    "Extraction:\n"
    "  -d, --dir DIR        destination folder, made when missing (default: the\n"
    "                       current folder)\n"
    "  -o, --overwrite MODE what to do when a file of that name exists already:\n"
    "                         prompt  ask on the terminal (the default); with no\n"
    "                                 terminal to ask, keep the file and report it\n"
    "                         always  replace it\n"
    "                         never   keep it\n"
    "                         newer   replace it when the item is newer than it\n"
    "                         older   replace it when the item is older than it\n"
    "  --flat               put every file into DIR itself, without its folders\n"
    "  --keep-broken        keep what an item that fails its checks unpacks to (it\n"
    "                       is still reported as failed)\n"
    "  --no-attributes      do not give the files the attributes stored with them\n"
    "\n"
    "Extraction and testing:\n"
    "  -p, --password PASSWORD\n"
    "                       password of encrypted items (as ANSI code page text);\n"
    "                       when it does not fit an item, or none is given, the\n"
    "                       password is asked on the terminal; with no terminal the\n"
    "                       item is skipped and reported\n"
    "  -q, --quiet          no progress line and no summary; failures are still\n"
    "                       reported\n"
    "\n"
    "Attributes: R read-only, H hidden, S system, V volume label, D folder,\n"
    "A archive; '-' where the bit is clear.\n"
    "\n"
#if ZA_HAVE_METHOD_LIBRARIES
    "Methods: Stored, Deflate, Deflate64, bzip2, LZMA, xz and Zstandard, each\n"
    "also inside AES-128, -192 or -256 encryption or the traditional one; any\n"
    "other method (PPMd, say) fails with its number and name.\n"
#else
    "Methods: Stored, Deflate and Deflate64, each also inside AES-128, -192 or\n"
    "-256 encryption or the traditional one; any other method (bzip2, LZMA, xz,\n"
    "Zstandard, PPMd) fails with its number and name.\n"
#endif
    "\n"
    "Output: on a terminal a progress line on standard error shows the items and\n"
    "bytes done; it is redrawn in place and removed at the end. Each item that\n"
    "fails or is skipped gets a line on standard error with the reason, and the\n"
    "run goes on with the next item; a summary line on standard output closes it.\n"
    "A damaged central directory is rebuilt from the local headers; zaextract\n"
    "then says so on standard error.\n"
    "\n"
    "Exit codes:\n"
    "  0  success: every selected item was listed, extracted or tested\n"
    "  1  the archive could not be opened or read, or the destination folder could\n"
    "     not be made (the engine's message is shown)\n"
    "  2  the command line is wrong\n"
    "  3  some items failed or were skipped (a failed check, an unsafe name, no\n"
    "     fitting password, an existing file kept because nobody could be asked)\n";

namespace {

std::optional<TZAOverwriteMode> OverwriteModeNamed(const std::u16string& name) {
  static constexpr std::array<std::pair<std::u16string_view, TZAOverwriteMode>, 5> kModes = {{
      {u"prompt", TZAOverwriteMode::omPrompt},
      {u"always", TZAOverwriteMode::omAlways},
      {u"never", TZAOverwriteMode::omNever},
      {u"newer", TZAOverwriteMode::omIfNewer},
      {u"older", TZAOverwriteMode::omIfOlder},
  }};
  for (const auto& [text, mode] : kModes)
    if (name == text) return mode;
  return std::nullopt;
}

const char* CommandOption(Command command) {
  switch (command) {
    case Command::List:
      return "-l";
    case Command::Extract:
      return "-x";
    case Command::Test:
      return "-t";
    case Command::Help:
      break;
  }
  return "--help";
}

}  // namespace

std::optional<Options> ParseOptions(const std::vector<std::u16string>& args, std::string& error) {
  Options options;
  bool commandGiven = false;
  // Options that belong to some commands only, by the option's name, for the
  // check once the command is known.
  std::vector<std::pair<std::string, std::vector<Command>>> restricted;
  const std::vector<Command> kExtractOnly = {Command::Extract};
  const std::vector<Command> kUnpacking = {Command::Extract, Command::Test};

  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::u16string& a = args[i];
    const std::string name = Utf16ToUtf8(a);
    auto value = [&]() -> std::optional<std::u16string> {
      if (i + 1 >= args.size()) {
        error = name + " needs a value";
        return std::nullopt;
      }
      return args[++i];
    };
    auto command = [&](Command c) {
      auto v = value();
      if (!v) return false;
      if (commandGiven) {
        error = options.command == c ? "only one archive can be given" : std::string("choose one of -l, -x and -t");
        return false;
      }
      options.command = c;
      options.archive = *v;
      commandGiven = true;
      return true;
    };
    if (a == u"-h" || a == u"--help") {
      options.command = Command::Help;
      return options;
    }
    if (a == u"-l" || a == u"--list") {
      if (!command(Command::List)) return std::nullopt;
    } else if (a == u"-x" || a == u"--extract") {
      if (!command(Command::Extract)) return std::nullopt;
    } else if (a == u"-t" || a == u"--test") {
      if (!command(Command::Test)) return std::nullopt;
    } else if (a == u"--json") {
      options.json = true;
      restricted.push_back({name, {Command::List}});
    } else if (a == u"--mask" || a == u"--exclude") {
      auto v = value();
      if (!v) return std::nullopt;
      (a == u"--mask" ? options.masks : options.exclusions).push_back(*v);
    } else if (a == u"-d" || a == u"--dir") {
      auto v = value();
      if (!v) return std::nullopt;
      if (v->empty()) {
        error = name + " needs a folder";
        return std::nullopt;
      }
      options.destination = *v;
      restricted.push_back({name, kExtractOnly});
    } else if (a == u"-o" || a == u"--overwrite") {
      auto v = value();
      if (!v) return std::nullopt;
      const auto mode = OverwriteModeNamed(*v);
      if (!mode) {
        error = "unknown overwrite mode '" + Utf16ToUtf8(*v) + "' (prompt, always, never, newer or older)";
        return std::nullopt;
      }
      options.overwrite = *mode;
      restricted.push_back({name, kExtractOnly});
    } else if (a == u"-p" || a == u"--password") {
      auto v = value();
      if (!v) return std::nullopt;
      options.password = *v;
      restricted.push_back({name, kUnpacking});
    } else if (a == u"--flat") {
      options.flat = true;
      restricted.push_back({name, kExtractOnly});
    } else if (a == u"--keep-broken") {
      options.keepBroken = true;
      restricted.push_back({name, kExtractOnly});
    } else if (a == u"--no-attributes") {
      options.setAttributes = false;
      restricted.push_back({name, kExtractOnly});
    } else if (a == u"-q" || a == u"--quiet") {
      options.quiet = true;
      restricted.push_back({name, kUnpacking});
    } else {
      error = "unknown argument '" + name + "'";
      return std::nullopt;
    }
  }
  if (!commandGiven) {
    error = args.empty() ? "nothing to do" : "no archive given (-l, -x or -t ARCHIVE)";
    return std::nullopt;
  }
  for (const auto& [name, commands] : restricted) {
    bool allowed = false;
    for (Command c : commands) allowed = allowed || c == options.command;
    if (!allowed) {
      error = name + " does not go with " + CommandOption(options.command);
      return std::nullopt;
    }
  }
  return options;
}

}  // namespace za::tool
