// zapack's command line and its help texts.

#include "CommandLine.h"
#include "WideStrUtils.h"
#include "ZaPack.h"
#include "ZaPackDeflate.h"
#include "ZaPackText.h"

namespace za::pack {

// Option spellings, limits and exit codes are typed by hand in the help texts, not drawn from
// kOptionSpecs or the constants, so a change to either has to be repeated here.
const char* const kUsageText =
    "Usage: zapack build MANIFEST -o PACKAGE [--stub INSTALLER] [--codepage N]\n"
    "                    [--level N | --best] [--jobs N]\n"
    "       zapack inspect PACKAGE [--codepage N]\n"
    "       zapack --help | --version\n"
    "       zapack COMMAND --help\n"
    "\n"
    "Makes and checks installer packages: the installer program followed by one\n"
    "ZIP archive per install target and the package trailer, which describes the\n"
    "package (the text shown in the installer's window, the programs and\n"
    "libraries that must not be in use, and for each target its name, whether it\n"
    "is required, where its destination folder is found and where its archive\n"
    "lies).\n"
    "\n"
    "Commands:\n"
    "  build     pack the folders that MANIFEST names behind the installer program\n"
    "            and write the package PACKAGE\n"
    "  inspect   print the package trailer of PACKAGE as JSON and test every\n"
    "            target's archive\n"
    "\n"
    "'zapack build --help' and 'zapack inspect --help' tell more.\n"
    "\n"
    "Options and operands go in any order. A value follows its option (-o p.exe,\n"
    "-op.exe, --output p.exe, --output=p.exe); -- ends the options, for a name\n"
    "that starts with '-'.\n"
    "\n"
    "Exit codes:\n"
    "  0  success\n"
    "  1  failure: a bad manifest, a file that cannot be read or written, a\n"
    "     damaged package, an archive that fails its test (a line on standard\n"
    "     error says why)\n"
    "  2  the command line is wrong\n";

// Backslashes in the sample manifest are escaped twice, once for C++ and once for JSON: four in
// this source print as two, which a JSON reader takes as one. The sample therefore works when
// copied from the screen. The level and thread limits named here must match the bounds that
// ParseOptions passes to NumberIn.
const char* const kBuildUsageText =
    "Usage: zapack build MANIFEST -o PACKAGE [--stub INSTALLER] [--codepage N]\n"
    "                    [--level N | --best] [--jobs N]\n"
    "\n"
    "Writes PACKAGE: the installer program as it is, then one ZIP archive per\n"
    "target of MANIFEST, then up to 7 zero bytes, then the package trailer. The\n"
    "package size is a multiple of 8, so that a code-signing tool (signtool,\n"
    "osslsigncode) appends its certificate table directly behind the trailer,\n"
    "where the installer looks for it. The same inputs and options give the\n"
    "same bytes, whatever --jobs; the Linux and the Windows builds of zapack\n"
    "compress with different libraries (libdeflate and zlib) and so write\n"
    "different, equally valid archives.\n"
    "PACKAGE is written under a temporary name beside it (PACKAGE.zapack-tmp)\n"
    "and renamed at the end, so a failed build leaves no partial package; an\n"
    "existing PACKAGE is replaced. When standard error is a terminal, a line\n"
    "on it shows the files and folders and the bytes packed so far.\n"
    "\n"
    "  -o, --output PACKAGE  the package to write\n"
    "  --stub INSTALLER      the installer program (default: installer.exe in the\n"
    "                        folder of zapack itself)\n"
    "  --codepage N          the Windows ANSI code page of the computers that run\n"
    "                        the package (default 1252); the trailer's texts are\n"
    "                        stored in it, and characters it lacks are refused\n"
    "  --level N             how hard to compress: 1 (fastest) to 12 (smallest);\n"
    "                        default 6 in the Linux build (libdeflate), 9 in the\n"
    "                        Windows builds, whose zlib stops at 9: there 10 to\n"
    "                        12 act as 9 (files over 32 MiB always stream\n"
    "                        through zlib, so 9 is their highest level too)\n"
    "  --best                the smallest archives, slowest: --level 12\n"
    "  --jobs N              read and compress files on N threads (1 to 1024;\n"
    "                        default: one per processor core)\n"
    "  -h, --help            show this text\n"
    "\n"
    "The manifest is UTF-8 JSON (comments allowed); paths in it count from its\n"
    "own folder, with / or \\ between folders:\n"
    "\n"
    "  {\n"
    "    \"description\": \"Text shown in the window.\\nSecond line.\",\n"
    "    \"watched\": [\"App.exe\", \"C:\\\\Program Files\\\\Vendor\\\\App\\\\Tool.exe\", \"helper.dll\"],\n"
    "    \"targets\": [\n"
    "      { \"name\": \"Program\", \"required\": true, \"folder\": \"payload/program\",\n"
    "        \"lookups\": [ { \"key\": \"SOFTWARE\\\\Vendor\\\\App\", \"value\": \"InstallDir\" } ] },\n"
    "      { \"name\": \"Shared library\", \"required\": false, \"folder\": \"payload/system\",\n"
    "        \"system32\": true }\n"
    "    ]\n"
    "  }\n"
    "\n"
    "  description      the text of the installer's window; line breaks (\\n)\n"
    "                   become CR LF\n"
    "  descriptionFile  instead of description: a UTF-8 text file that holds it\n"
    "                   (exactly one of the two)\n"
    "  watched          programs (names containing .exe) and libraries that must\n"
    "                   not be in use, at most 127 bytes each (may be missing)\n"
    "  targets          the install targets, in order (may be missing); each has:\n"
    "    name           a name for people, at most 255 bytes\n"
    "    required       true (the default): the installation is refused when the\n"
    "                   target's folder is not found; false: the target is skipped\n"
    "    folder         the folder whose content is installed into the target's\n"
    "                   destination folder\n"
    "    system32       true: the destination is the Windows system folder\n"
    "    lookups        otherwise 1 to 32 registry values under HKEY_LOCAL_MACHINE\n"
    "                   that name the destination folder, tried in order: key (the\n"
    "                   key path) and value (the value name), at most 255 bytes each\n"
    "Unknown fields are refused. Every error names its field, such as\n"
    "  targets[1].lookups[3].key: longer than 255 bytes (300 bytes in code page 1252)\n"
    "\n"
    "Archives: every file and folder below a target's folder, sorted by path,\n"
    "with a folder entry for every folder (empty ones too); files deflated, or\n"
    "stored when that is not smaller; the last-write time in local time and the\n"
    "MS-DOS attributes (read-only for files that are not writable). Symbolic\n"
    "links, names that Windows cannot hold, names that differ only in letter\n"
    "case, files of 4 GiB or more, more than 65,535 items in one archive and\n"
    "packages of 2 GiB or more are refused.\n"
    "\n"
    "Exit codes: 0 the package was written; 1 it was not (a bad manifest, a\n"
    "file that cannot be read or written; one line on standard error says why);\n"
    "2 the command line is wrong.\n";

// Names --codepage as the one option besides help, which matches ParseOptions: it refuses the
// options of build for this command. An option added for inspect needs a change in both places.
const char* const kInspectUsageText =
    "Usage: zapack inspect PACKAGE [--codepage N]\n"
    "\n"
    "Reads the package trailer at the end of PACKAGE as the installer does and\n"
    "prints it as JSON on standard output: package, size, imageEnd (where the\n"
    "installer program's image ends; 0 when it is not a Windows program),\n"
    "signature, codePage, description (its lines), watched, and targets, each\n"
    "with name, required, folder (\"System32\" or empty), lookups (key and value,\n"
    "up to the first empty key), archiveOffset, archiveSize, fileCount and test.\n"
    "\n"
    "signature is null for a package that is not signed. A signed package (one\n"
    "whose program headers hold a security entry, as a code-signing tool such as\n"
    "signtool or osslsigncode writes it) has its certificate table at the end of\n"
    "the file, and the installer reads the trailer in front of it, skipping up\n"
    "to 7 zero bytes that the tool may have padded the file with:\n"
    "  {\"certificateTable\": {\"offset\": OFFSET, \"size\": SIZE},\n"
    "   \"trailerEnd\": END}\n"
    "END is where the trailer ends; the package's own bytes lie in front of it.\n"
    "A security entry that does not describe a table behind the program image\n"
    "that ends exactly at the end of the file (bytes appended behind a signed\n"
    "package, say) makes the package damaged, as the installer refuses it.\n"
    "\n"
    "Then it tests every target's archive with the installer's own ZIP engine,\n"
    "inside the package's own bytes: each item is unpacked and checked without\n"
    "being written. test is\n"
    "  {\"result\": \"ok\", \"items\": ITEMS, \"files\": FILES}\n"
    "or\n"
    "  {\"result\": \"failed\", \"error\": \"...\"}\n"
    "An archive fails when the engine cannot open it or an item fails its check,\n"
    "when it does not lie inside the package's own bytes, and when its file\n"
    "count differs from the record's fileCount.\n"
    "\n"
    "  --codepage N   the code page the texts are decoded from (default 1252)\n"
    "  -h, --help     show this text\n"
    "\n"
    "Exit codes: 0 the trailer is intact and every archive passed its test; 1\n"
    "the file cannot be read, the trailer or the security entry is damaged (no\n"
    "JSON is printed) or an archive failed (a line on standard error for each);\n"
    "2 the command line is wrong.\n";

namespace {

// A whole number from low to high, in decimal digits only.
std::optional<unsigned> NumberIn(const std::u16string& text, unsigned low, unsigned high) {
  // Five digits are enough for the largest bound in use, 65535, and keep value at 99999 or less,
  // so the sum below cannot overflow. Leading zeros count as digits: "00012" gives 12, but
  // "000012" is refused.
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (char16_t c : text) {
    // Signs, blanks and hexadecimal prefixes end here too, so "+5" and "0x10" are not numbers.
    if (c < u'0' || c > u'9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - u'0');
  }
  if (value < low || value > high) return std::nullopt;
  return value;
}

// The match is exact and depends on letter case, so "Build" is unknown. The word "help" is not
// listed because ParseOptions removes it before asking.
std::optional<Command> CommandNamed(const std::u16string& name) {
  if (name == u"build") return Command::Build;
  if (name == u"inspect") return Command::Inspect;
  return std::nullopt;
}

// These ids link a row of kOptionSpecs to its case in ParseOptions. None may equal
// tool::Argument::kOperand, by which operands are told apart from options.
enum OptionId { kHelp, kVersion, kOutput, kStub, kCodePage, kLevel, kBest, kJobs };

// Each row holds the id, the short spelling ({} for none), the long spelling and, where true, that
// a value follows. A new option needs a row here, a case in ParseOptions and a line in the help
// text.
constexpr tool::OptionSpec kOptionSpecs[] = {
    {kHelp, u"-h", u"--help"},    {kVersion, {}, u"--version"},         {kOutput, u"-o", u"--output", true},
    {kStub, {}, u"--stub", true}, {kCodePage, {}, u"--codepage", true}, {kLevel, {}, u"--level", true},
    {kBest, {}, u"--best"},       {kJobs, {}, u"--jobs", true},
};

}  // namespace

// Goes over the split arguments twice. The first pass collects the operands and notes --help and
// --version; the second reads the option values once the command is known, because the two
// commands accept different options. Returns nullopt with the reason in error when the command
// line is wrong; otherwise the caller gets options that are complete for the command, or a request
// for help or the version.
std::optional<Options> ParseOptions(const std::vector<std::u16string>& args, std::string& error) {
  // Splitting comes before everything else, so a command line that cannot be split fails even when
  // it holds --help or --version.
  const std::optional<std::vector<tool::Argument>> split = tool::SplitArguments(args, kOptionSpecs, error);
  if (!split) return std::nullopt;
  Options options;
  // The command is the first operand, wherever it stands; --help and
  // --version answer whatever else is there.
  std::vector<std::u16string> operands;
  bool help = false;
  for (const tool::Argument& a : *split) {
    // Returns at once, while help is only noted, so --version wins wherever it stands: "build
    // --help --version" asks for the version.
    if (a.id == kVersion) {
      options.command = Command::Version;
      return options;
    }
    help = help || a.id == kHelp;
    if (a.id == tool::Argument::kOperand) operands.push_back(a.value);
  }
  if (operands.empty()) {
    // Help without a command: command and helpFor keep their defaults from Options.
    if (help) return options;
    error = "nothing to do (zapack build or zapack inspect)";
    return std::nullopt;
  }
  const std::u16string& first = operands[0];
  // Makes "zapack help build" the same as "zapack build --help": the word is removed and the next
  // operand takes its place as the command. The reference first must not be used after the erase,
  // which moves or destroys the element it refers to.
  if (first == u"help") {
    help = true;
    operands.erase(operands.begin());
    if (operands.empty()) return options;
  }
  // There is at least one operand here, since both ways of having none have returned above.
  const std::optional<Command> named = CommandNamed(operands[0]);
  if (!named) {
    // The hint with the two command names is left out when help was asked for.
    error = "unknown command '" + Utf16ToUtf8(operands[0]) + "'" + (help ? "" : " (build or inspect)");
    return std::nullopt;
  }
  // Help for a command comes before the checks on its operands and option values, so "build a b
  // --level 99 --help" still shows the help.
  if (help) {
    options.helpFor = *named;
    return options;
  }
  options.command = *named;
  const bool build = options.command == Command::Build;
  const std::string command = Utf16ToUtf8(operands[0]);
  // The operands behind the command: the manifest or the package.
  if (operands.size() > 2) {
    error = build ? "only one manifest can be given" : "only one package can be given";
    return std::nullopt;
  }
  if (operands.size() == 2) {
    // An operand given as an empty string gets its own message; one not given at all is reported
    // further down, after the options.
    if (operands[1].empty()) {
      error = build ? "the manifest's name is empty" : "the package's name is empty";
      return std::nullopt;
    }
    options.input = operands[1];
  }
  // Needed to refuse a second -o and to notice a missing one. The other options keep no such
  // record: when --stub, --codepage, --level or --jobs is repeated, the last one counts.
  bool outputGiven = false;
  for (const tool::Argument& a : *split) {
    if (a.id == tool::Argument::kOperand) continue;
    // For inspect, anything but --codepage is refused before its value is looked at. Help and
    // version never get this far, as both have returned above, which is why the switch has no
    // cases for them.
    if (!build && a.id != kCodePage) {
      error = "unknown option '" + a.spelling + "' for " + command;
      return std::nullopt;
    }
    switch (a.id) {
      case kOutput:
        if (a.value.empty()) {
          error = a.spelling + " needs a file name";
          return std::nullopt;
        }
        // An empty name is tested first, so a second -o with an empty value is reported as lacking
        // a file name.
        if (outputGiven) {
          error = "only one output can be given";
          return std::nullopt;
        }
        options.output = a.value;
        outputGiven = true;
        break;
      case kStub:
        if (a.value.empty()) {
          error = a.spelling + " needs a file name";
          return std::nullopt;
        }
        options.stub = a.value;
        break;
      case kCodePage: {
        const auto number = NumberIn(a.value, 1, 65535);
        if (!number) {
          error = "--codepage needs a code page number (1 to 65535), not '" + Utf16ToUtf8(a.value) + "'";
          return std::nullopt;
        }
        // A number within range may still be a code page that this system cannot convert to.
        // Finding that out here gives an error that names the option, before any file is opened.
        if (!CodePageUsable(*number)) {
          error = "--codepage " + std::to_string(*number) + ": this system cannot convert text to that code page";
          return std::nullopt;
        }
        options.codePage = *number;
        break;
      }
      // The bounds come from the constants, but the message spells out 1 and 12, so both must
      // change together.
      case kLevel: {
        const auto level = NumberIn(a.value, kMinDeflateLevel, kMaxDeflateLevel);
        if (!level) {
          error = "--level needs a level from 1 (fastest) to 12 (smallest), not '" + Utf16ToUtf8(a.value) + "'";
          return std::nullopt;
        }
        // The cast cannot change the value, which NumberIn has kept within the level bounds.
        options.level = static_cast<int>(*level);
        break;
      }
      // Writes the same field as --level, so the later of the two wins: "--best --level 3" gives
      // 3, and "--level 3 --best" gives the highest level.
      case kBest:
        options.level = kMaxDeflateLevel;
        break;
      // 0 is refused and does not stand for the default; to get that, the option is left out and
      // options.jobs stays as Options sets it.
      case kJobs: {
        const auto jobs = NumberIn(a.value, 1, kMaxJobs);
        if (!jobs) {
          error = "--jobs needs a number of threads from 1 to 1024, not '" + Utf16ToUtf8(a.value) + "'";
          return std::nullopt;
        }
        options.jobs = *jobs;
        break;
      }
    }
  }
  // Comes after the loop, so a wrong option is reported ahead of a missing file name. Only the
  // command is left in operands when this holds.
  if (operands.size() < 2) {
    error =
        build ? "no manifest given (zapack build MANIFEST -o PACKAGE)" : "no package given (zapack inspect PACKAGE)";
    return std::nullopt;
  }
  // Comes last because the message repeats the manifest's name, which the check above has made
  // sure is set.
  if (build && !outputGiven) {
    error = "no output given: zapack build " + Utf16ToUtf8(options.input) + " -o PACKAGE";
    return std::nullopt;
  }
  return options;
}

}  // namespace za::pack
