// zaextract's command line: its help text and the reading of its options.

#include "ZaExtractOptions.h"

#include <array>
#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

#include "CommandLine.h"
#include "WideStrUtils.h"
#include "ZipArchiverMethods.h"

namespace za::tool {

namespace {

// The help up to its paragraph on methods, and after it.
constexpr std::string_view kUsageHead =
    "Usage: zaextract -l ARCHIVE [MASK...] [--json] [SELECTION]\n"
    "       zaextract -x ARCHIVE [MASK...] [-d DIR] [-o MODE] [-p PASSWORD] [--flat]\n"
    "                 [--keep-broken] [--no-attributes] [-q] [SELECTION]\n"
    "       zaextract -t ARCHIVE [MASK...] [-p PASSWORD] [-q] [SELECTION]\n"
    "       zaextract --help | --version\n"
    "\n"
    "Lists, extracts or tests the items of a ZIP archive, in the order of its\n"
    "central directory.\n"
    "\n"
    "Options and operands go in any order: ARCHIVE is the first operand, and each\n"
    "further MASK selects items as --mask does. A value follows its option\n"
    "(-d out, -dout, --dir out, --dir=out); one-letter options go together (-tq);\n"
    "-- ends the options, for a name that starts with '-'.\n"
    "\n"
    "  -l, --list           list every item: size, packed size, ratio, modification\n"
    "                       date and time, CRC-32, attributes, method (with the AES\n"
    "                       key size of an AES-encrypted item) and name; a '*'\n"
    "                       before the name marks an encrypted item\n"
    "  -x, --extract        extract the items with their folders\n"
    "  -t, --test           unpack every item and check its size and CRC-32 without\n"
    "                       writing anything\n"
    "  -h, --help           show this text\n"
    "  --version            show the version\n"
    "\n"
    "Selection (every command):\n"
    "  MASK, --mask MASK    take only items whose whole stored path matches MASK\n"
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
    "\n";
// The leading blank line parts this text from the methods paragraph, which Wrapped ends with a
// single line end; kUsageHead ends in a blank line for the same reason. The exit codes listed here
// have to agree with what UnpackRun::Run returns: it tests for a rebuilt directory before it looks
// at failed or skipped items, which is why 4 wins over 3.
constexpr std::string_view kUsageTail =
    "\n"
    "Output: on a terminal a progress line on standard error shows the items and\n"
    "bytes done; it is redrawn in place and removed at the end. Each item that\n"
    "fails or is skipped gets a line on standard error with the reason, and the\n"
    "run goes on with the next item; a summary line on standard output closes it.\n"
    "A damaged central directory is rebuilt from the local headers: zaextract\n"
    "then says so on standard error and extracts or tests what it recovers; an\n"
    "item whose data has no known end fails, and nothing is written for it.\n"
    "\n"
    "Exit codes:\n"
    "  0  success: every selected item was listed, extracted or tested\n"
    "  1  the archive could not be opened or read, or the destination folder could\n"
    "     not be made (the engine's message is shown)\n"
    "  2  the command line is wrong\n"
    "  3  some items failed or were skipped (a failed check, also of an item kept\n"
    "     with --keep-broken, an unsafe name, no fitting password, an existing\n"
    "     file kept because nobody could be asked)\n"
    "  4  -x, -t: the archive is damaged: its central directory had to be rebuilt\n"
    "     from the local headers, so items may be missing (also when every item\n"
    "     recovered went well; 4 wins over 3)\n";

// The help's width: its text is broken into lines of at most this many
// characters.
constexpr std::size_t kHelpWidth = 76;

// "a", "a and b", "a, b and c".
std::string JoinedWithAnd(const std::vector<std::string_view>& words) {
  std::string text;
  for (std::size_t i = 0; i < words.size(); ++i) {
    // The conditional picks the separator before it is appended: for three words, i = 1 puts ", "
    // before the second and i = 2, the last, puts " and " before the third. A single word gets no
    // separator, and an empty list gives an empty string.
    if (i > 0) text += i + 1 == words.size() ? " and " : ", ";
    text += words[i];
  }
  return text;
}

// The text broken at its spaces into lines of at most kHelpWidth characters
// (a longer word gets a line of its own), each line ended.
std::string Wrapped(std::string_view text) {
  std::string out;
  std::size_t lineLength = 0;
  while (!text.empty()) {
    // Without a further space, find returns npos, so substr takes the whole rest as the word and
    // the next line empties text, which ends the loop.
    const std::size_t space = text.find(' ');
    const std::string_view word = text.substr(0, space);
    text = space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
    // The 1 stands for the space before the word. With 70 characters on the line, a word of 5
    // makes exactly 76 and stays, while one of 6 makes 77 and starts a new line. The test for a
    // non-empty line keeps a word longer than the limit from leaving an empty line above it.
    if (lineLength > 0 && lineLength + 1 + word.size() > kHelpWidth) {
      out += '\n';
      lineLength = 0;
    } else if (lineLength > 0) {
      out += ' ';
      ++lineLength;
    }
    out += word;
    lineLength += word.size();
  }
  return out + '\n';
}

}  // namespace

// The decoder question comes in as a function, so the wording for any mix of decoders can be
// produced without touching the engine's method table; UsageText passes the lookup in the real
// one. The names are collected as views of string literals, so they stay valid while the text is
// put together.
std::string MethodsText(const std::function<bool(std::uint16_t method)>& decodes) {
  struct LibraryMethod {
    std::uint16_t number;
    std::string_view name;
  };
  // The order here is the order of the names in the text. A method missing from this list falls
  // under "any other method" in the sentence below, even when the build has a decoder for it.
  static constexpr std::array<LibraryMethod, 4> kLibraryMethods = {{
      {kMethodBzip2, "bzip2"},
      {kMethodLzma, "LZMA"},
      {kMethodXz, "xz"},
      {kMethodZstd, "Zstandard"},
  }};
  // These three are named without asking decodes, so the first list is never empty and the
  // sentence always has a subject.
  std::vector<std::string_view> extracted = {"Stored", "Deflate", "Deflate64"};
  std::vector<std::string_view> lacking;
  // Each name goes into exactly one of the two lists. When decodes accepts all four numbers,
  // extracted holds seven names and lacking stays empty, which drops the second sentence.
  for (const LibraryMethod& method : kLibraryMethods)
    (decodes(method.number) ? extracted : lacking).push_back(method.name);
  std::string text = "Methods: " + JoinedWithAnd(extracted) +
                     ", each also inside AES-128, -192 or -256 encryption or the traditional one; any other method "
                     "(PPMd, say) fails with its number and name.";
  if (!lacking.empty()) {
    // The ending follows the number of names: xz alone gives "xz items fail so too: this build was
    // made without their decoder.", and xz with Zstandard gives "decoders.".
    text += " " + JoinedWithAnd(lacking) + " items fail so too: this build was made without their decoder" +
            (lacking.size() > 1 ? "s." : ".");
  }
  return Wrapped(text);
}

// The text is put together on the first call and kept in a function-local static, so the returned
// reference stays valid for later calls.
const std::string& UsageText() {
  static const std::string text = std::string(kUsageHead) + MethodsText([](std::uint16_t number) {
                                    // A number can be absent from the table, or present with no
                                    // makeDecoder; both count as not decoded, and the null test
                                    // has to come first.
                                    const TZipMethod* method = FindZipMethod(number);
                                    return method != nullptr && method->makeDecoder != nullptr;
                                  }) +
                                  std::string(kUsageTail);
  return text;
}

namespace {

// The comparison is exact and case-sensitive, so "Always" finds nothing and ParseOptions reports
// it as an unknown mode.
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

// Gives the one-letter spelling for messages whichever form was typed, so --test is shown as -t.
// ParseOptions calls it only with List, Extract or Test, because Help and Version return before
// any message is built.
const char* CommandOption(Command command) {
  switch (command) {
    case Command::List:
      return "-l";
    case Command::Extract:
      return "-x";
    case Command::Test:
      return "-t";
    case Command::Help:
    case Command::Version:
      break;
  }
  return "--help";
}

// Unscoped, so that the values can be compared with Argument's id and stand as case labels beside
// Argument::kOperand. None may equal kOperand: the switch in ParseOptions would then have a
// duplicate case and not compile.
enum OptionId {
  kList,
  kExtract,
  kTest,
  kHelp,
  kVersion,
  kJson,
  kMask,
  kExclude,
  kDir,
  kOverwrite,
  kPassword,
  kFlat,
  kKeepBroken,
  kNoAttributes,
  kQuiet
};

// The rows ending in true are the ones whose case in ParseOptions reads the argument's value, and
// {} stands where there is no one-letter form. A new row also needs a case there: that switch has
// no default, so an option without one would be passed over silently.
constexpr OptionSpec kOptionSpecs[] = {
    {kList, u"-l", u"--list"},
    {kExtract, u"-x", u"--extract"},
    {kTest, u"-t", u"--test"},
    {kHelp, u"-h", u"--help"},
    {kVersion, {}, u"--version"},
    {kJson, {}, u"--json"},
    {kMask, {}, u"--mask", true},
    {kExclude, {}, u"--exclude", true},
    {kDir, u"-d", u"--dir", true},
    {kOverwrite, u"-o", u"--overwrite", true},
    {kPassword, u"-p", u"--password", true},
    {kFlat, {}, u"--flat"},
    {kKeepBroken, {}, u"--keep-broken"},
    {kNoAttributes, {}, u"--no-attributes"},
    {kQuiet, u"-q", u"--quiet"},
};

}  // namespace

std::optional<Options> ParseOptions(const std::vector<std::u16string>& args, std::string& error) {
  // This comes before the search for --help, so a command line that cannot be split gives an error
  // even when it also asks for help.
  const std::optional<std::vector<Argument>> split = SplitArguments(args, kOptionSpecs, error);
  if (!split) return std::nullopt;
  Options options;
  for (const Argument& a : *split) {
    // Help and version are looked for in a pass of their own, ahead of the other checks: "-l -x
    // --help" shows the help instead of complaining about two commands. The first of the two wins,
    // and the remaining fields keep their defaults.
    if (a.id == kHelp || a.id == kVersion) {
      options.command = a.id == kHelp ? Command::Help : Command::Version;
      return options;
    }
  }

  // Kept apart from options.command, whose default is Help, so that a missing command can be told
  // from a chosen one.
  std::optional<Command> command;
  std::string commandSpelling;
  // A flag rather than a test for an empty name: an empty first operand still counts as the
  // archive, and the next one becomes a mask.
  bool archiveGiven = false;
  // Options that belong to some commands only, by the option as typed, for
  // the check once the command is known.
  std::vector<std::pair<std::string, std::vector<Command>>> restricted;
  const std::vector<Command> kExtractOnly = {Command::Extract};
  const std::vector<Command> kUnpacking = {Command::Extract, Command::Test};

  for (const Argument& a : *split) {
    switch (a.id) {
      case Argument::kOperand:
        // The archive first, as unzip takes it; then masks.
        if (archiveGiven) {
          // Operands and --mask values share one list in the order typed, so "-l a.zip *.txt
          // --mask *.c" gives the masks *.txt and *.c.
          options.masks.push_back(a.value);
        } else {
          options.archive = a.value;
          archiveGiven = true;
        }
        break;
      case kList:
      case kExtract:
      case kTest: {
        const Command c = a.id == kList ? Command::List : a.id == kExtract ? Command::Extract : Command::Test;
        if (command) {
          // Repeating the same command suggests a second archive, so it gets a message of its own:
          // "-x --extract" reports that --extract is given twice and shows the -x usage. Two
          // different commands get the request to choose one.
          error = *command == c ? a.spelling + " is given twice; one archive at a time: zaextract " + CommandOption(c) +
                                      " ARCHIVE [MASK...]"
                                : std::string("choose one of -l (list), -x (extract) and -t (test)");
          return std::nullopt;
        }
        command = c;
        commandSpelling = a.spelling;
        break;
      }
      case kJson:
        options.json = true;
        restricted.push_back({a.spelling, {Command::List}});
        break;
      case kMask:
        options.masks.push_back(a.value);
        break;
      case kExclude:
        options.exclusions.push_back(a.value);
        break;
      case kDir:
        // An empty destination means the current folder to PrepareDestination, so an empty value
        // has to be refused here or the files would land there unasked.
        if (a.value.empty()) {
          error = a.spelling + " needs a folder: " + a.spelling + " DIR";
          return std::nullopt;
        }
        // A repeated option overwrites the earlier value: "-d a -d b" extracts into b. The same
        // holds for the overwrite mode and the password.
        options.destination = a.value;
        restricted.push_back({a.spelling, kExtractOnly});
        break;
      case kOverwrite: {
        const auto mode = OverwriteModeNamed(a.value);
        if (!mode) {
          error = "unknown overwrite mode '" + Utf16ToUtf8(a.value) + "' (prompt, always, never, newer or older)";
          return std::nullopt;
        }
        options.overwrite = *mode;
        restricted.push_back({a.spelling, kExtractOnly});
        break;
      }
      case kPassword:
        // An empty password still sets the optional, so it differs from no password: AskPassword
        // then speaks of a password that does not fit rather than of none given.
        options.password = a.value;
        restricted.push_back({a.spelling, kUnpacking});
        break;
      case kFlat:
        options.flat = true;
        restricted.push_back({a.spelling, kExtractOnly});
        break;
      case kKeepBroken:
        options.keepBroken = true;
        restricted.push_back({a.spelling, kExtractOnly});
        break;
      case kNoAttributes:
        // The one switch that turns a setting off; Options has it on by default.
        options.setAttributes = false;
        restricted.push_back({a.spelling, kExtractOnly});
        break;
      case kQuiet:
        options.quiet = true;
        restricted.push_back({a.spelling, kUnpacking});
        break;
    }
  }
  // Tested before the archive, so an empty command line is told about the missing command. The
  // message repeats the archive when there is one: "zaextract a.zip" suggests "zaextract -l
  // a.zip".
  if (!command) {
    const std::string archive = archiveGiven ? Utf16ToUtf8(options.archive) : std::string("ARCHIVE");
    error = "no command given: zaextract -l " + archive + " lists the items, -x extracts them, -t tests them";
    return std::nullopt;
  }
  options.command = *command;
  if (!archiveGiven) {
    error = commandSpelling + " needs an archive: zaextract " + CommandOption(*command) + " ARCHIVE";
    return std::nullopt;
  }
  // The entries are in the order typed and the first misfit ends the parse: "-l a.zip --flat -q"
  // names only --flat. Masks and exclusions are never entered here, since they go with every
  // command that takes an archive.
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
