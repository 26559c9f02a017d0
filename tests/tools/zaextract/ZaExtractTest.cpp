// zaextract run as a user runs it: its command line, the listing in both
// forms, extraction and testing of real archives, and the exit codes.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "CommandLine.h"
#include "TestFiles.h"
#include "TestZipBuilder.h"
#include "WideStrUtils.h"
#include "ZaExtract.h"
#include "ZaExtractListing.h"
#include "ZaExtractOptions.h"
#include "ZipArchiverMethods.h"

namespace za::tool {
namespace {

namespace fs = std::filesystem;

// Runs zaextract inside the test process and checks what a user would meet: the exit code and the
// text on the two output streams. Zaextract packs one call into a RunResult. The fixture gives a
// test a folder, into which Write puts archives from TestZipBuilder or raw bytes, and Write
// returns the path to pass on the command line. JSON listings are parsed and compared by field,
// the table is searched for pieces of its lines. Option parsing, the methods paragraph and date
// formatting are tested by direct calls that need no files.
struct RunResult {
  int code;
  std::string out, err;
};

// The arguments leave out the program's name. Both streams are new for each call, so a test that
// runs the tool twice never sees the first run's text in the second result.
RunResult Zaextract(std::vector<std::u16string> args) {
  std::ostringstream out, err;
  const int code = RunZaExtract(args, out, err);
  return {code, out.str(), err.str()};
}

// A temporary folder for archives written by the tests.
class ZaExtractTest : public ::testing::Test {
 protected:
  // The test's name is part of the folder's name, so tests of this fixture do not share files even
  // when they run at the same time in several processes.
  ZaExtractTest()
      : m_dir(fs::temp_directory_path() /
              ("zaextract-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
    fs::create_directories(m_dir);
  }
  ~ZaExtractTest() override {
    // The overload with an error code reports a failed removal instead of throwing. An exception
    // that left this destructor would end the whole test program.
    std::error_code ignored;
    fs::remove_all(m_dir, ignored);
  }

  std::u16string Write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const fs::path path = m_dir / name;
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the tool opens the file. Binary mode keeps Windows from writing a 0x0A byte as two bytes.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path.u16string();
  }

  static std::u16string Demo() { return Utf8ToUtf16(test::ExamplesDir() + "/demo.zip"); }

  fs::path m_dir;
};

TEST_F(ZaExtractTest, HelpExplainsItself) {
  const RunResult run = Zaextract({u"--help"});
  EXPECT_EQ(run.code, kExitOk);
  EXPECT_NE(run.out.find("Usage: zaextract -l ARCHIVE"), std::string::npos);
  EXPECT_NE(run.out.find("zaextract -x ARCHIVE"), std::string::npos);
  EXPECT_NE(run.out.find("zaextract -t ARCHIVE"), std::string::npos);
  EXPECT_NE(run.out.find("  3  some items failed"), std::string::npos);
  EXPECT_NE(run.out.find("Exit codes"), std::string::npos);
}

// The help names the methods a build extracts, whichever of the libraries
// that decode bzip2, LZMA and xz, and Zstandard items it was made with.
TEST(MethodsTextTest, NamesWhatTheBuildExtractsAndWhatItLacks) {
  using Methods = std::set<std::uint16_t>;
  const Methods all = {kMethodBzip2, kMethodLzma, kMethodXz, kMethodZstd};
  const auto text = [](const Methods& decoded) {
    return MethodsText([&](std::uint16_t method) { return decoded.contains(method); });
  };
  struct Case {
    const char* label;
    Methods decoded;
    const char* expected;
  };
  const Case cases[] = {
      {"every library", all,
       "Methods: Stored, Deflate, Deflate64, bzip2, LZMA, xz and Zstandard, each\n"
       "also inside AES-128, -192 or -256 encryption or the traditional one; any\n"
       "other method (PPMd, say) fails with its number and name.\n"},
      {"without libzstd",
       {kMethodBzip2, kMethodLzma, kMethodXz},
       "Methods: Stored, Deflate, Deflate64, bzip2, LZMA and xz, each also inside\n"
       "AES-128, -192 or -256 encryption or the traditional one; any other method\n"
       "(PPMd, say) fails with its number and name. Zstandard items fail so too:\n"
       "this build was made without their decoder.\n"},
      {"without liblzma",
       {kMethodBzip2, kMethodZstd},
       "Methods: Stored, Deflate, Deflate64, bzip2 and Zstandard, each also inside\n"
       "AES-128, -192 or -256 encryption or the traditional one; any other method\n"
       "(PPMd, say) fails with its number and name. LZMA and xz items fail so too:\n"
       "this build was made without their decoders.\n"},
      {"without any",
       {},
       "Methods: Stored, Deflate and Deflate64, each also inside AES-128, -192 or\n"
       "-256 encryption or the traditional one; any other method (PPMd, say) fails\n"
       "with its number and name. bzip2, LZMA, xz and Zstandard items fail so too:\n"
       "this build was made without their decoders.\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(text(c.decoded), c.expected) << c.label;

  // Every combination names each method once, in lines as wide as the rest
  // of the help.
  for (unsigned mask = 0; mask < 16; ++mask) {
    Methods decoded;
    // Bit n stands for the n-th method in the set's sorted order, so the masks 0 to 15 go through
    // every subset. Mask 5, for instance, takes the first and the third.
    for (unsigned bit = 0; bit < 4; ++bit)
      if (mask & (1u << bit)) decoded.insert(*std::next(all.begin(), bit));
    const std::string paragraph = text(decoded);
    SCOPED_TRACE(paragraph);
    for (const char* name : {"bzip2", "LZMA", "xz", "Zstandard"}) {
      const std::size_t at = paragraph.find(name);
      EXPECT_NE(at, std::string::npos) << name;
      // Searching again from one past the first hit catches a method that is named both among the
      // extracted ones and among those the build lacks.
      EXPECT_EQ(paragraph.find(name, at + 1), std::string::npos) << name;
    }
    std::istringstream lines(paragraph);
    // getline drops the line break, so the limit of 79 applies to the visible characters.
    for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 79u) << line;
  }
}

// zaextract's help names the methods the engine decodes in this build.
TEST(MethodsTextTest, TheHelpFollowsTheEngine) {
  const std::string paragraph = MethodsText([](std::uint16_t number) {
    const TZipMethod* method = FindZipMethod(number);
    // A method can be known to the engine and still have no decoder, so finding its entry is not
    // enough. The null test has to come first, as the second half reads through the pointer.
    return method != nullptr && method->makeDecoder != nullptr;
  });
  // The paragraph ends in a line break of its own. With the breaks added here it has to stand
  // between blank lines, not run into the text around it.
  EXPECT_NE(UsageText().find("\n\n" + paragraph + "\n"), std::string::npos) << UsageText();
}

TEST_F(ZaExtractTest, CommandLineMistakesExitWithUsage) {
  // Some rows fail while the arguments are split, such as --mask without its value. Others split
  // well and fail on their meaning: two commands, an unknown overwrite mode, an empty folder, or
  // an option that does not belong to the command, as -d with -l.
  const std::vector<std::vector<std::u16string>> cases = {{},
                                                          {u"-l"},
                                                          {u"--frobnicate"},
                                                          {u"-l", u"a.zip", u"--mask"},
                                                          {u"-l", u"a.zip", u"-l", u"b.zip"},
                                                          {u"--json"},
                                                          {u"-x"},
                                                          {u"-x", u"a.zip", u"-t", u"a.zip"},
                                                          {u"-l", u"a.zip", u"-x", u"a.zip"},
                                                          {u"-x", u"a.zip", u"-o", u"sometimes"},
                                                          {u"-x", u"a.zip", u"-d", u""},
                                                          {u"-x", u"a.zip", u"-p"},
                                                          {u"-x", u"a.zip", u"--json"},
                                                          {u"-l", u"a.zip", u"-d", u"out"},
                                                          {u"-l", u"a.zip", u"-q"},
                                                          {u"-t", u"a.zip", u"-o", u"always"},
                                                          {u"-t", u"a.zip", u"--flat"},
                                                          {u"-d", u"out", u"-q"}};
  for (const auto& args : cases) {
    const RunResult run = Zaextract(args);
    EXPECT_EQ(run.code, kExitUsage) << args.size();
    EXPECT_NE(run.err.find("Try 'zaextract --help'"), std::string::npos);
    // The hint goes to the error stream alone, so a caller that reads the listing from the other
    // one gets nothing to misread.
    EXPECT_TRUE(run.out.empty());
  }
}

TEST(ParseOptionsTest, ExtractionOptionsReachTheirFields) {
  std::string error;
  const auto plain = ParseOptions({u"-x", u"a.zip"}, error);
  // ASSERT rather than EXPECT, because the lines below dereference the result and must not run
  // when parsing failed.
  ASSERT_TRUE(plain) << error;
  EXPECT_EQ(plain->command, Command::Extract);
  EXPECT_EQ(plain->overwrite, TZAOverwriteMode::omPrompt) << "an extractor asks before it replaces";
  EXPECT_TRUE(plain->destination.empty());
  // Without -p the field stays unset, which is a different state from the empty password given
  // further down.
  EXPECT_FALSE(plain->password);
  EXPECT_FALSE(plain->flat || plain->keepBroken || plain->quiet);
  EXPECT_TRUE(plain->setAttributes);

  // The archive comes last here, behind every option. It is found as the one operand left over:
  // out, newer, the empty string and *.txt are taken as values by the options in front of them,
  // and --extract itself takes none.
  const auto all = ParseOptions({u"--flat", u"-d", u"out", u"--overwrite", u"newer", u"-p", u"", u"--keep-broken",
                                 u"--no-attributes", u"-q", u"--mask", u"*.txt", u"--extract", u"a.zip"},
                                error);
  ASSERT_TRUE(all) << error;
  EXPECT_EQ(all->archive, u"a.zip");
  EXPECT_EQ(all->destination, u"out");
  EXPECT_EQ(all->overwrite, TZAOverwriteMode::omIfNewer);
  EXPECT_EQ(all->password, u"") << "an empty password is a password";
  EXPECT_TRUE(all->flat && all->keepBroken && all->quiet);
  EXPECT_FALSE(all->setAttributes);
  EXPECT_EQ(all->masks, std::vector<std::u16string>{u"*.txt"});

  // The mode newer is covered by the call above, and prompt is also what a command line without
  // the option gives.
  const std::pair<std::u16string, TZAOverwriteMode> modes[] = {{u"prompt", TZAOverwriteMode::omPrompt},
                                                               {u"always", TZAOverwriteMode::omAlways},
                                                               {u"never", TZAOverwriteMode::omNever},
                                                               {u"older", TZAOverwriteMode::omIfOlder}};
  for (const auto& [name, mode] : modes) {
    const auto parsed = ParseOptions({u"-x", u"a.zip", u"-o", name}, error);
    ASSERT_TRUE(parsed) << error;
    EXPECT_EQ(parsed->overwrite, mode);
  }
  // Testing accepts a password and -q, although it refuses the options about writing files, such
  // as -o and --flat.
  const auto test = ParseOptions({u"-t", u"a.zip", u"-p", u"pw", u"-q"}, error);
  ASSERT_TRUE(test) << error;
  EXPECT_EQ(test->command, Command::Test);
  EXPECT_EQ(test->password, u"pw");
}

// Every order people type, and the README's spellings, read the same.
struct OrderCase {
  const char* label;
  std::vector<std::u16string> args;
  Command command;
  std::u16string archive;
  // Holds the values of --mask and the operands that follow the archive in one list; the
  // comparison depends on their order.
  std::vector<std::u16string> masks;
  std::u16string destination;
};

class CommandLineOrderTest : public ::testing::TestWithParam<OrderCase> {};

// Four fields are compared. Other options in the rows, --json and -q, have to be accepted here but
// their fields are not looked at.
TEST_P(CommandLineOrderTest, ReadsTheSameWhateverTheOrder) {
  const OrderCase& c = GetParam();
  std::string error;
  const auto parsed = ParseOptions(c.args, error);
  ASSERT_TRUE(parsed) << error;
  EXPECT_EQ(parsed->command, c.command);
  EXPECT_EQ(parsed->archive, c.archive);
  EXPECT_EQ(parsed->masks, c.masks);
  EXPECT_EQ(parsed->destination, c.destination);
}

// The first operand is the archive, wherever it stands, and later ones are masks. In
// DashNamedArchive the double dash turns -a.zip into the archive and -x into a mask, where it
// would otherwise be a second command.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineOrderTest,
    ::testing::Values(
        OrderCase{"ReadmeList", {u"-l", u"a.zip", u"--json"}, Command::List, u"a.zip", {}, {}},
        OrderCase{"JsonFirst", {u"-l", u"--json", u"a.zip"}, Command::List, u"a.zip", {}, {}},
        OrderCase{"ArchiveFirst", {u"a.zip", u"--json", u"-l"}, Command::List, u"a.zip", {}, {}},
        OrderCase{"ReadmeExtract", {u"-x", u"a.zip", u"-d", u"out"}, Command::Extract, u"a.zip", {}, u"out"},
        OrderCase{"DirFirst", {u"-d", u"out", u"-x", u"a.zip"}, Command::Extract, u"a.zip", {}, u"out"},
        OrderCase{"DirBetween", {u"-x", u"--dir=out", u"a.zip"}, Command::Extract, u"a.zip", {}, u"out"},
        OrderCase{"MasksAsOperands",
                  {u"-x", u"a.zip", u"*.txt", u"docs\\*", u"-dout"},
                  Command::Extract,
                  u"a.zip",
                  {u"*.txt", u"docs\\*"},
                  u"out"},
        OrderCase{"MaskOptionAndOperand",
                  {u"--mask", u"*.ini", u"-t", u"a.zip", u"*.txt"},
                  Command::Test,
                  u"a.zip",
                  {u"*.ini", u"*.txt"},
                  {}},
        OrderCase{"LettersTogether", {u"-tq", u"a.zip"}, Command::Test, u"a.zip", {}, {}},
        OrderCase{"DashNamedArchive", {u"-l", u"--", u"-a.zip", u"-x"}, Command::List, u"-a.zip", {u"-x"}, {}}),
    [](const auto& param) { return std::string(param.param.label); });

// A mistake says what to type instead.
TEST(ParseOptionsTest, MistakesSayWhatToType) {
  // The first message repeats the archive that was typed, so its example can be used as it is;
  // with no operand the word ARCHIVE stands there. In the third row out belongs to -d, which
  // leaves -x without an archive.
  const std::pair<std::vector<std::u16string>, std::string> cases[] = {
      {{u"a.zip"}, "no command given: zaextract -l a.zip lists the items, -x extracts them, -t tests them"},
      {{}, "no command given: zaextract -l ARCHIVE lists the items, -x extracts them, -t tests them"},
      {{u"-x", u"-d", u"out"}, "-x needs an archive: zaextract -x ARCHIVE"},
      {{u"-l", u"a.zip", u"-l", u"b.zip"}, "-l is given twice; one archive at a time: zaextract -l ARCHIVE [MASK...]"},
      {{u"-l", u"a.zip", u"-x"}, "choose one of -l (list), -x (extract) and -t (test)"},
      {{u"-x", u"a.zip", u"-d", u""}, "-d needs a folder: -d DIR"},
      {{u"-l", u"a.zip", u"-q"}, "-q does not go with -l"},
  };
  for (const auto& [args, expected] : cases) {
    std::string error;
    EXPECT_FALSE(ParseOptions(args, error));
    EXPECT_EQ(error, expected);
  }
}

TEST_F(ZaExtractTest, VersionAndHelpWinOverEverythingElse) {
  // The first element names its type because the loop deduces the list's element type from it; a
  // nested pair of braces alone gives nothing to deduce from. The second row names an archive this
  // test never writes, and the run still has to succeed.
  for (const std::vector<std::u16string>& args :
       {std::vector<std::u16string>{u"--version"}, {u"-x", u"a.zip", u"--version"}}) {
    const RunResult run = Zaextract(args);
    EXPECT_EQ(run.code, kExitOk);
    EXPECT_EQ(run.out, "zaextract " + std::string(ToolVersion()) + "\n");
  }
  const RunResult help = Zaextract({u"-l", u"a.zip", u"-h"});
  EXPECT_EQ(help.code, kExitOk);
  EXPECT_EQ(help.out, UsageText());
}

TEST_F(ZaExtractTest, JsonListsEveryItem) {
  const RunResult run = Zaextract({u"-l", Demo(), u"--json"});
  ASSERT_EQ(run.code, kExitOk) << run.err;
  const auto items = nlohmann::json::parse(run.out);
  // Must stop the test on a mismatch: items is const, and indexing a const JSON array past its end
  // is undefined behaviour.
  ASSERT_EQ(items.size(), 5u);
  EXPECT_EQ(items[0]["path"], "readme.txt");
  EXPECT_EQ(items[0]["modified"], "2024-05-17T09:30:00");
  EXPECT_EQ(items[1]["path"], "bin");
  // 0x10 is the DOS directory attribute. It tells the reader that this is a folder, as the path is
  // listed without a separator at its end.
  EXPECT_EQ(items[1]["attributes"], 0x10);
  EXPECT_EQ(items[2]["path"], "bin\\tool.exe");
  EXPECT_EQ(items[2]["folder"], "bin\\");
  EXPECT_EQ(items[2]["name"], "tool.exe");
  EXPECT_EQ(items[2]["size"], 2048);
  EXPECT_EQ(items[2]["packed"], 2048);
  // The checksum is compared as text, eight lowercase hexadecimal digits, while the sizes above
  // are JSON numbers.
  EXPECT_EQ(items[2]["crc32"], "9f5edd58");
  EXPECT_EQ(items[2]["encrypted"], false);
  // The literal is split because a hexadecimal escape takes in every hexadecimal digit that
  // follows. Unsplit, the b and e of the name would become part of \x9C. The next name needs no
  // split, since a dot ends its last escape.
  EXPECT_EQ(items[3]["path"],
            "docs\\\xC3\x9C"
            "bersicht.txt");
  EXPECT_EQ(items[4]["name"], "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.txt");
}

TEST_F(ZaExtractTest, TableShowsAttributesEncryptionAndTotals) {
  test::TestEntry secret;
  secret.name = "locked.bin";
  secret.data = "x";
  // The flag bit alone has to produce the star in front of the name. The entry gets no password,
  // as listing it must work without one.
  secret.flags = 0x0001;
  secret.date = 0;  // no real date
  const auto path = Write("t.zip", test::TestZipBuilder().AddFile("a.txt", "alpha").Add(secret).Build().bytes);
  const RunResult run = Zaextract({u"-l", path});
  ASSERT_EQ(run.code, kExitOk) << run.err;
  EXPECT_NE(run.out.find("-----A Stored          a.txt\n"), std::string::npos) << run.out;
  // The entry keeps its default time of 12:00:00, yet zeros are expected for the time too: a date
  // that does not exist blanks both halves.
  EXPECT_NE(run.out.find("0000-00-00 00:00:00"), std::string::npos) << run.out;
  // The A stands for the archive attribute, 0x20, which is the entry's default externalAttr.
  EXPECT_NE(run.out.find("-----A Stored          *locked.bin\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("  2 items\n"), std::string::npos) << run.out;
}

TEST_F(ZaExtractTest, ListingsNameEachMethodAndAesEncryption) {
  const std::u16string aes = Utf8ToUtf16(test::MethodsDir() + "/7z-aes256-bzip2.zip");
  const RunResult json = Zaextract({u"-l", aes, u"--json"});
  ASSERT_EQ(json.code, kExitOk) << json.err;
  // The parsed value lives as long as the loop because it is the range itself. Looping over
  // something obtained from it, such as its items(), would leave the range dangling before C++23.
  for (const auto& item : nlohmann::json::parse(json.out)) {
    EXPECT_EQ(item["encrypted"], true);
    EXPECT_EQ(item["aes"], 256);
    // 7-Zip stores what does not compress.
    if (item["name"] == "text.txt") {
      // The method is the one inside the encryption, and the key length in bits has a field of its
      // own, so neither hides the other.
      EXPECT_EQ(item["method"], "bzip2");
    }
  }
  const RunResult table = Zaextract({u"-l", aes});
  EXPECT_NE(table.out.find(" AES-256 bzip2   *text.txt\n"), std::string::npos) << table.out;

  const RunResult plain = Zaextract({u"-l", Utf8ToUtf16(test::MethodsDir() + "/7z-deflate64.zip"), u"--json"});
  const auto items = nlohmann::json::parse(plain.out);
  ASSERT_FALSE(items.empty());
  EXPECT_EQ(items[1]["method"], "Deflate64");
  EXPECT_EQ(items[1]["methodNumber"], 9);
  // The key is expected with a null value, not left out, when an item has no AES encryption.
  // Reading a missing key from this const value would be undefined behaviour.
  EXPECT_TRUE(items[1]["aes"].is_null());
}

TEST_F(ZaExtractTest, MasksAndExclusionsSelect) {
  // An item needs to match one of the masks and no exclusion. Of the five items readme.txt matches
  // neither mask, and bin\tool.exe is dropped by *.EXE, which shows that case is ignored; three
  // remain.
  const RunResult run =
      Zaextract({u"-l", Demo(), u"--json", u"--mask", u"docs\\*", u"--mask", u"bin\\*", u"--exclude", u"*.EXE"});
  ASSERT_EQ(run.code, kExitOk) << run.err;
  const auto items = nlohmann::json::parse(run.out);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0]["path"], "bin") << "a folder entry's stored name ends in a separator that bin\\* covers";
  EXPECT_EQ(items[1]["name"],
            "\xC3\x9C"
            "bersicht.txt");
}

TEST_F(ZaExtractTest, ArchiveErrorsShowTheEngineMessage) {
  const RunResult missing = Zaextract({u"-l", (m_dir / "missing.zip").u16string()});
  EXPECT_EQ(missing.code, kExitArchiveError);
  EXPECT_NE(missing.err.find("Cannot open file"), std::string::npos) << missing.err;

  // The parentheses matter: they make 100 bytes of j, while braces would make a vector of two
  // bytes.
  const auto junk = Write("junk.zip", std::vector<std::uint8_t>(100, 'j'));
  const RunResult invalid = Zaextract({u"-l", junk});
  EXPECT_EQ(invalid.code, kExitArchiveError);
  EXPECT_NE(invalid.err.find("Invalid archive file. - Native error: 00035"), std::string::npos) << invalid.err;
  EXPECT_TRUE(invalid.out.empty());
}

TEST_F(ZaExtractTest, RebuiltDirectoryIsReported) {
  const test::BuiltZip zip = test::TestZipBuilder().AddFile("a.txt", "alpha").Build();
  auto bytes = zip.bytes;
  // The flip turns the P of the header's signature, 0x50, into 0x51. The local header and the data
  // of a.txt stay as they were, so the item can still be found.
  bytes[static_cast<std::size_t>(zip.centralOffset)] ^= 0x01;  // no central header where the end record says
  const RunResult run = Zaextract({u"-l", Write("damaged.zip", bytes), u"--json"});
  // Damage that could be worked around is a warning and not a failure: the code stays kExitOk, the
  // message goes to the error stream, and the output must still parse as JSON.
  EXPECT_EQ(run.code, kExitOk);
  EXPECT_NE(run.err.find("central directory is damaged"), std::string::npos);
  EXPECT_EQ(nlohmann::json::parse(run.out).size(), 1u);
}

TEST(DosDateTimeTextTest, RejectsDatesThatDoNotExist) {
  // A DOS date holds the years since 1980 from bit 9 up, the month in bits 5 to 8 and the day in
  // bits 0 to 4. 0x5A8F gives 45, 4 and 15, so 2025-04-15. The last argument is the character
  // between date and time.
  EXPECT_EQ(DosDateTimeText(0x5A8F, 0x6000, 'T'), "2025-04-15T12:00:00");
  EXPECT_EQ(DosDateTimeText((44 << 9) | (2 << 5) | 29, 0, ' '), "2024-02-29 00:00:00");
  // The same day one year later: 45 means 2025, which is no leap year, so a day that fits its five
  // bits is still refused.
  EXPECT_EQ(DosDateTimeText((45 << 9) | (2 << 5) | 29, 0, ' '), std::nullopt);
  EXPECT_EQ(DosDateTimeText(0, 0, ' '), std::nullopt);
  // The latest time a day can have. Seconds are stored in steps of two, so the 29 in the low five
  // bits reads as 58.
  EXPECT_EQ(DosDateTimeText(0x5A8F, 0xBF7D, ' '), "2025-04-15 23:59:58");
  EXPECT_EQ(DosDateTimeText(0x5A8F, 0xC000, ' '), std::nullopt) << "hour 24";
}

}  // namespace
}  // namespace za::tool
