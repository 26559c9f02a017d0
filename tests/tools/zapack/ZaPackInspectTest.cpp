// zapack inspect on good and damaged packages, and zapack's command line:
// help, usage errors and exit codes.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "CommandLine.h"
#include "TestPackage.h"
#include "ZaPackTestSupport.h"
#include "myRecord.h"

namespace za::pack {
namespace {

namespace fs = std::filesystem;
using testing::Arg;
using testing::Bytes;
using testing::MinimalPe;
using testing::ReadBytes;
using testing::SetSecurityEntry;
using testing::WriteBytes;
using testing::WriteText;
using testing::Zapack;
using Json = nlohmann::json;

// A package built by zapack: two targets, one with two files in a folder,
// one with a compressible file.
class BuiltPackage {
 public:
  // Builds the package once per object with the real build command, so each test starts from what
  // zapack itself writes and not from a hand-made file. A failed build is only recorded here,
  // because gtest's ASSERT macros cannot be used in a constructor; the test body still runs and
  // then fails on its own checks.
  BuiltPackage() {
    const fs::path root = m_temp.FsPath();
    WriteText(root / "payload" / "one" / "docs" / "a.txt", "alpha\n");
    WriteText(root / "payload" / "one" / "b.txt", "beta\n");
    std::string big;
    // 3000 lines of 33 characters make 99000 bytes. Deflate shrinks by at most about 1032 to 1, so
    // at least some 96 bytes of compressed data remain. DamagedArchiveFailsItsTest relies on that
    // when it changes the byte at offset 40 of the data.
    for (int i = 0; i < 3000; ++i) big += "a line that deflate shrinks well\n";
    WriteText(root / "payload" / "two" / "big.txt", big);
    WriteBytes(root / "installer.exe", MinimalPe());
    WriteText(root / "manifest.json", R"({
      "description": "Caf\u00e9\nLine 2",
      "watched": ["App.exe"],
      "targets": [
        { "name": "One", "folder": "payload/one",
          "lookups": [ { "key": "SOFTWARE\\V", "value": "Dir" }, { "key": "SOFTWARE\\W", "value": "" } ] },
        { "name": "Tw\u00f6", "required": false, "folder": "payload/two", "system32": true }
      ]
    })");
    const testing::RunResult run =
        Zapack({u"build", Arg(root / "manifest.json"), u"-o", Arg(Path()), u"--stub", Arg(root / "installer.exe")});
    // The run's standard error is attached to the failure; without it a broken build would show up
    // only as odd errors in later reads.
    EXPECT_EQ(run.code, kExitOk) << run.err;
  }
  fs::path Path() const { return m_temp.FsPath() / "Setup.exe"; }
  fs::path Root() const { return m_temp.FsPath(); }
  // Reads the file anew on each call, so a test can damage the returned bytes and call Read()
  // again for an intact copy.
  Bytes Read() const { return ReadBytes(Path()); }
  // The changed bytes go to a second file beside Setup.exe, so the built package stays as it was.
  // Each call overwrites the file of the call before. Error messages therefore name changed.exe,
  // which LyingSecurityEntry relies on when it puts together the expected text.
  testing::RunResult Inspect(const Bytes& bytes) const {
    WriteBytes(m_temp.FsPath() / "changed.exe", bytes);
    return Zapack({u"inspect", Arg(m_temp.FsPath() / "changed.exe")});
  }

 private:
  za::test::TempFolder m_temp;
};

// Reads the record with the installer's own parser, so the tests take offsets and counts from the
// same code that reads packages at run time. The index follows the order of the manifest: 0 is
// One. An index past the last target throws from at(), which gtest reports as a failure.
installer::TargetRecord RecordOf(const Bytes& bytes, std::size_t index) {
  za::TZAMemoryStream stream(bytes);
  return installer::ParsePackageTrailer(stream, 0).Contents.TargetRecords.at(index);
}

// Reads four bytes as a little-endian number: 28 01 00 00 gives 0x128, or 296. The top byte is
// widened before its shift, because a value of 0x80 or more shifted as an int would reach the sign
// bit and spoil the 64-bit result. The caller must make sure that four bytes exist at this place.
std::size_t U32At(const Bytes& bytes, std::size_t at) {
  return bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) | (static_cast<std::size_t>(bytes[at + 3]) << 24);
}

// Where record i (0-based) begins inside the package bytes.
std::size_t RecordAt(const Bytes& bytes, std::size_t index) {
  // The trailer is read backwards from the end of the file: the last 4 bytes hold the length l of
  // the description in front of them. This works only while the trailer ends the file, so call
  // RecordAt before Sign appends a table.
  const std::size_t l = U32At(bytes, bytes.size() - 4);
  // Another 4-byte count sits directly in front of the description, hence 8 + l bytes before the
  // end. It tells how many entries of 128 bytes have to be skipped.
  const std::size_t n = U32At(bytes, bytes.size() - 8 - l);
  // The records lie in reverse order, with record 0 nearest to the end of the file. With l = 10
  // and n = 1, record 0 ends 12 + 10 + 128 = 150 bytes before the end and begins one record size
  // earlier; record 1 begins two record sizes earlier. In a package of two targets, index 1 is
  // thus where the records start.
  return bytes.size() - 12 - l - 128 * n - installer::kTargetRecordSize * (index + 1);
}

TEST(ZaPackInspect, PrintsTheTrailerAndTestsEveryArchive) {
  const BuiltPackage package;
  const testing::RunResult run = Zapack({u"inspect", Arg(package.Path())});
  // The check is fatal because the output of a failed run may not be JSON, and parsing it would
  // throw and hide the real message.
  ASSERT_EQ(run.code, kExitOk) << run.err;
  EXPECT_EQ(run.err, "");
  const Json report = Json::parse(run.out);
  EXPECT_EQ(report["size"], package.Read().size());
  // The program image ends where the stub ends; what build adds comes behind it.
  EXPECT_EQ(report["imageEnd"], MinimalPe().size());
  // Neither the command line nor the manifest names a code page, so this is the default. The
  // accented letters in the description and in the second name have to survive the way through it
  // and come back as UTF-8.
  EXPECT_EQ(report["codePage"], 1252);
  // The description is reported line by line, so the \n in the manifest splits it into two array
  // elements.
  EXPECT_EQ(report["description"], Json::array({"Café", "Line 2"}));
  EXPECT_EQ(report["watched"], Json::array({"App.exe"}));
  EXPECT_EQ(report["ok"], true);
  const Json& targets = report["targets"];
  ASSERT_EQ(targets.size(), 2u);
  EXPECT_EQ(targets[0]["name"], "One");
  // The manifest says nothing about "required" for this target, so the default shows here.
  EXPECT_EQ(targets[0]["required"], true);
  // A target located by lookups reports an empty folder; only the one with "system32": true
  // reports System32 below.
  EXPECT_EQ(targets[0]["folder"], "");
  EXPECT_EQ(targets[0]["lookups"],
            Json::parse(R"([{"key": "SOFTWARE\\V", "value": "Dir"}, {"key": "SOFTWARE\\W", "value": ""}])"));
  EXPECT_EQ(targets[0]["archiveOffset"], MinimalPe().size());
  EXPECT_EQ(targets[0]["fileCount"], 2);
  // Items count folders too: docs, docs/a.txt and b.txt make 3 items but 2 files. The second
  // target has no subfolder, so both of its numbers are 1.
  EXPECT_EQ(targets[0]["test"], Json::parse(R"({"result": "ok", "items": 3, "files": 2})"));
  EXPECT_EQ(targets[1]["name"], "Twö");
  EXPECT_EQ(targets[1]["required"], false);
  EXPECT_EQ(targets[1]["folder"], "System32");
  EXPECT_EQ(targets[1]["lookups"], Json::array());
  // The archives lie back to back: the first begins at the end of the image and the second where
  // the first ends, with no gap between them.
  EXPECT_EQ(targets[1]["archiveOffset"],
            targets[0]["archiveOffset"].get<std::int64_t>() + targets[0]["archiveSize"].get<std::int64_t>());
  EXPECT_EQ(targets[1]["test"], Json::parse(R"({"result": "ok", "items": 1, "files": 1})"));
}

// A trailer that cannot be parsed gives no report at all: standard output stays empty and the
// reason goes to standard error. The expected reasons come from TrailerDamageText, so rewording a
// message there does not break this test, but reporting another kind of damage does.
TEST(ZaPackInspect, DamagedTrailerPrintsItsReason) {
  const BuiltPackage package;
  Bytes bytes = package.Read();
  // L negative.
  bytes[bytes.size() - 1] = 0x80;
  // The last byte of the file is the highest byte of the little-endian description length, so 0x80
  // in it sets the sign bit.
  testing::RunResult run = package.Inspect(bytes);
  EXPECT_EQ(run.code, kExitFailure);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find(std::string(installer::TrailerDamageText(installer::TrailerDamage::tdBadDescriptionLength))),
            std::string::npos)
      << run.err;
  // The records reach into the program image.
  // The archives and the last 16 bytes of the image cut out: the records
  // begin in front of the image's end.
  bytes = package.Read();
  // RecordAt(bytes, 1) is the first record in the file, since the records are stored in reverse.
  // With an image of 1536 bytes, the cut starts at 1520, so the records now begin 16 bytes before
  // the place where the headers say the image ends. The trailer itself is unchanged and still
  // parses from the end.
  bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(MinimalPe().size() - 16),
              bytes.begin() + static_cast<std::ptrdiff_t>(RecordAt(bytes, 1)));
  run = package.Inspect(bytes);
  EXPECT_EQ(run.code, kExitFailure);
  EXPECT_NE(run.err.find(std::string(installer::TrailerDamageText(installer::TrailerDamage::tdOverlapsProgram))),
            std::string::npos)
      << run.err;
  // A file that is no package at all.
  run = package.Inspect(Bytes(5, 'x'));
  EXPECT_EQ(run.code, kExitFailure);
  EXPECT_NE(run.err.find(std::string(installer::TrailerDamageText(installer::TrailerDamage::tdTooShort))),
            std::string::npos);
}

// Unlike a damaged trailer, a damaged archive still gives a full JSON report. The failure shows in
// the target's own "test" object, in the overall "ok" and in the exit code.
TEST(ZaPackInspect, DamagedArchiveFailsItsTest) {
  const BuiltPackage package;
  Bytes bytes = package.Read();
  const installer::TargetRecord two = RecordOf(bytes, 1);
  // A byte in the middle of the deflated data of big.txt.
  bytes[static_cast<std::size_t>(two.ArchiveOffset() + 30 + 7 + 40)] ^= 0x55;
  const testing::RunResult run = package.Inspect(bytes);
  EXPECT_EQ(run.code, kExitFailure);
  const Json report = Json::parse(run.out);
  EXPECT_EQ(report["ok"], false);
  EXPECT_EQ(report["targets"][0]["test"]["result"], "ok");
  EXPECT_EQ(report["targets"][1]["test"]["result"], "failed");
  const std::string error = report["targets"][1]["test"]["error"];
  // rfind with position 0 looks only at the start of the string, so this checks that the error
  // begins with the name of the file.
  EXPECT_EQ(error.rfind("big.txt: ", 0), 0u) << error;
  // The message for people counts targets from 1, so "target 2" is targets[1] of the report.
  EXPECT_NE(run.err.find("target 2 (\"Twö\"): big.txt: "), std::string::npos) << run.err;
}

TEST(ZaPackInspect, RecordThatDisagreesWithItsArchiveFails) {
  const BuiltPackage package;
  const Bytes good = package.Read();
  // The offset is taken from the undamaged bytes and holds for each case below, since the cases
  // overwrite fields in place and never move anything. Each case starts again from good, so the
  // damages do not add up.
  const std::size_t record = RecordAt(good, 0);
  // Makes sure the count really is 2 before the next step replaces it with 3; otherwise the
  // expected message would prove nothing.
  ASSERT_EQ(RecordOf(good, 0).FileCount(), 2);

  Bytes bytes = good;
  // Changing the lowest byte is enough: the field is little-endian and its other bytes are zero
  // for a count of 2.
  bytes[record + installer::kFileCountOffset] = 3;
  testing::RunResult run = package.Inspect(bytes);
  EXPECT_EQ(run.code, kExitFailure);
  Json report = Json::parse(run.out);
  EXPECT_EQ(report["targets"][0]["test"]["error"], "the archive holds 2 files, the record's FileCount says 3");

  // An archive that lies partly beyond the end of the file.
  bytes = good;
  // Byte 3 of the little-endian size weighs 2 to the power of 24, so 0x10 there makes the archive
  // at least 268435456 bytes long, far more than the file holds.
  bytes[record + installer::kArchiveSizeOffset + 3] = 0x10;
  run = package.Inspect(bytes);
  EXPECT_EQ(run.code, kExitFailure);
  report = Json::parse(run.out);
  EXPECT_EQ(report["targets"][0]["test"]["result"], "failed");
  EXPECT_NE(report["targets"][0]["test"]["error"].get<std::string>().find("does not lie inside the file"),
            std::string::npos);

  // An offset that points at the stub: the engine finds no archive there
  // (or another one, which then fails its count).
  bytes = good;
  // The offset takes 8 bytes, and clearing them all makes it 0, the first byte of the file.
  for (int i = 0; i < 8; ++i) bytes[record + installer::kArchiveOffsetOffset + i] = 0;
  run = package.Inspect(bytes);
  EXPECT_EQ(run.code, kExitFailure);
  report = Json::parse(run.out);
  EXPECT_EQ(report["targets"][0]["test"]["result"], "failed");
  // A target that fails does not stop the run: the next archive is still tested and reported.
  EXPECT_EQ(report["targets"][1]["test"]["result"], "ok");
}

// Signs a package as a code-signing tool does: zero bytes up to a multiple
// of 8, then a certificate table (stand-in bytes) that the security entry
// records. Returns where the table begins.
std::size_t Sign(Bytes& bytes, std::size_t tableSize = 40) {
  // Rounds up to the next multiple of 8: 21 bytes become 24, while 24 stay 24. The padding has to
  // come first, because the table must begin at the rounded position.
  bytes.resize((bytes.size() + 7) / 8 * 8, 0);
  const std::size_t tableAt = bytes.size();
  bytes.insert(bytes.end(), tableSize, 0xC3);
  // The entry lies in the headers of the image, so it is overwritten in place and tableAt stays
  // valid. Its two fields are 32 bits wide, hence the casts.
  SetSecurityEntry(bytes, static_cast<std::uint32_t>(tableAt), static_cast<std::uint32_t>(tableSize));
  return tableAt;
}

TEST(ZaPackInspect, SignedPackageReportsItsCertificateTable) {
  const BuiltPackage package;
  // The trailing underscore is there because unsigned is a keyword.
  const Bytes unsigned_ = package.Read();
  testing::RunResult run = package.Inspect(unsigned_);
  ASSERT_EQ(run.code, kExitOk) << run.err;
  EXPECT_TRUE(Json::parse(run.out)["signature"].is_null());

  // zapack's package needs no padding: the table follows the trailer.
  Bytes bytes = unsigned_;
  const std::size_t tableAt = Sign(bytes);
  // The later check of trailerEnd needs this: only when the size is already a multiple of 8 do the
  // trailer's end and the table's start fall together.
  ASSERT_EQ(tableAt, unsigned_.size());
  run = package.Inspect(bytes);
  ASSERT_EQ(run.code, kExitOk) << run.err;
  Json report = Json::parse(run.out);
  // The size covers the whole file with its certificate table, while trailerEnd gives the length
  // without it.
  EXPECT_EQ(report["size"], bytes.size());
  // The JSON library turns a braced list into an object when each of its elements is a pair that
  // starts with a string, so this builds nested objects and not arrays.
  EXPECT_EQ(report["signature"],
            Json({{"certificateTable", {{"offset", tableAt}, {"size", 40}}}, {"trailerEnd", unsigned_.size()}}));
  EXPECT_EQ(report["description"], Json::array({"Café", "Line 2"}));
  EXPECT_EQ(report["targets"][0]["test"]["result"], "ok");
  EXPECT_EQ(report["targets"][1]["test"]["result"], "ok");

  // A package of another size: the trailer ends in front of the padding.
  installer::testing::TestPackage odd;
  odd.Image = MinimalPe();
  odd.Description = "odd";
  Bytes oddBytes = odd.Bytes();
  const std::size_t trailerEnd = oddBytes.size();
  // Guards the purpose of this case. If the test package ever came to a multiple of 8, Sign would
  // add no padding and the case would repeat the one above.
  ASSERT_NE(trailerEnd % 8, 0u);
  const std::size_t oddTableAt = Sign(oddBytes, 16);
  run = package.Inspect(oddBytes);
  ASSERT_EQ(run.code, kExitOk) << run.err;
  report = Json::parse(run.out);
  // Here the two positions differ by the 1 to 7 zero bytes of padding, so inspect has to find the
  // trailer's end in front of them and not take the table's start for it.
  EXPECT_EQ(report["signature"],
            Json({{"certificateTable", {{"offset", oddTableAt}, {"size", 16}}}, {"trailerEnd", trailerEnd}}));
  EXPECT_EQ(report["description"], Json::array({"odd"}));
}

TEST(ZaPackInspect, SignedPackageArchivesEndInFrontOfTheTable) {
  const BuiltPackage package;
  Bytes bytes = package.Read();
  const std::size_t packageEnd = bytes.size();
  // The record's place and the archive's offset are taken before Sign runs, because RecordAt
  // counts back from the end of the file.
  const std::size_t record = RecordAt(bytes, 1);
  const installer::TargetRecord two = RecordOf(bytes, 1);
  // The second archive is said to reach one byte into the certificate
  // table: inside the file, but not inside the package's own bytes.
  const std::uint64_t size = packageEnd + 1 - static_cast<std::size_t>(two.ArchiveOffset());
  // Stores the size as 8 little-endian bytes: 0x1234 becomes 34 12 and six zeros.
  for (int i = 0; i < 8; ++i)
    bytes[record + installer::kArchiveSizeOffset + i] = static_cast<std::uint8_t>(size >> (8 * i));
  Sign(bytes);
  const testing::RunResult run = package.Inspect(bytes);
  EXPECT_EQ(run.code, kExitFailure);
  const Json report = Json::parse(run.out);
  EXPECT_EQ(report["targets"][0]["test"]["result"], "ok");
  EXPECT_EQ(report["targets"][1]["test"]["result"], "failed");
  EXPECT_NE(report["targets"][1]["test"]["error"].get<std::string>().find("does not lie inside"), std::string::npos)
      << report["targets"][1]["test"];
}

// One way in which the security entry and the file can contradict each other. The name becomes
// part of the gtest test name, so it must be unique in the table and hold only letters and digits.
// The change is a plain function pointer, which means that the lambdas in the table cannot capture
// anything.
struct LyingEntryCase {
  const char* name;
  // Changes the signed package whose table of 40 bytes begins at tableAt;
  // returns the security entry it leaves.
  installer::CertificateTable (*change)(Bytes& bytes, std::size_t tableAt);
};

class LyingSecurityEntry : public ::testing::TestWithParam<LyingEntryCase> {};

TEST_P(LyingSecurityEntry, IsReportedAsDamage) {
  const BuiltPackage package;
  Bytes bytes = package.Read();
  const std::size_t tableAt = Sign(bytes);
  // The change may alter the headers, the length of the file or both, so bytes.size() in the
  // expected text must be read after this call.
  const installer::CertificateTable entry = GetParam().change(bytes, tableAt);
  const testing::RunResult run = package.Inspect(bytes);
  EXPECT_EQ(run.code, kExitFailure);
  EXPECT_EQ(run.out, "");
  // Compares the whole message, with the numbers of the entry and of the file, since they tell the
  // user what contradicts what. The 1536 is the size of MinimalPe() and has to follow if that
  // image changes.
  const std::string expected =
      "zapack: " + za::Utf16ToUtf8(Arg(package.Root() / "changed.exe")) + ": " +
      std::string(installer::TrailerDamageText(installer::TrailerDamage::tdBadCertificateTable)) +
      " The security entry gives " + std::to_string(entry.Size) + " bytes at " + std::to_string(entry.Offset) +
      "; the program image ends at 1536, the file at " + std::to_string(bytes.size()) + ".\n";
  EXPECT_EQ(run.err, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LyingSecurityEntry,
    ::testing::Values(LyingEntryCase{"InsideTheImage",
                                     [](Bytes& bytes, std::size_t) {
                                       // The size is chosen so that the table ends exactly at the
                                       // end of the file. Only its start is wrong: 0x400 is 1024,
                                       // which lies inside the image of 1536 bytes.
                                       const auto size = static_cast<std::uint32_t>(bytes.size() - 0x400);
                                       SetSecurityEntry(bytes, 0x400, size);
                                       return installer::CertificateTable{0x400, size};
                                     }},
                      LyingEntryCase{"BytesAppendedBehindTheTable",
                                     [](Bytes& bytes, std::size_t tableAt) {
                                       // The entry is left as Sign wrote it, but the table now
                                       // ends 5 bytes before the end of the file. A table has to
                                       // reach the end exactly; ending early counts as damage too.
                                       bytes.insert(bytes.end(), {'e', 'x', 't', 'r', 'a'});
                                       return installer::CertificateTable{static_cast<std::int64_t>(tableAt), 40};
                                     }},
                      LyingEntryCase{"TableReachingBeyondTheFile",
                                     [](Bytes& bytes, std::size_t tableAt) {
                                       // The table really has 40 bytes, so an entry of 48 points 8
                                       // bytes past the end of the file.
                                       SetSecurityEntry(bytes, static_cast<std::uint32_t>(tableAt), 48);
                                       return installer::CertificateTable{static_cast<std::int64_t>(tableAt), 48};
                                     }}),
    [](const auto& param) { return std::string(param.param.name); });

// The package comes from the test writer instead of zapack build, so inspect is checked against a
// second source of the format. It also covers the empty cases: no targets and no program image.
TEST(ZaPackInspect, PackageOfTheTestWriterWithoutTargets) {
  za::test::TempFolder temp;
  installer::testing::TestPackage p;
  // A line break of \r\n splits the description just as a bare \n does, and no \r is left in the
  // lines.
  p.Description = "one\r\ntwo";
  // An empty watched name is kept as an entry of its own and is not dropped from the list.
  p.Watched = {"x.exe", ""};
  WriteBytes(temp.FsPath() / "p.exe", p.Bytes());
  const testing::RunResult run = Zapack({u"inspect", Arg(temp.FsPath() / "p.exe")});
  ASSERT_EQ(run.code, kExitOk) << run.err;
  const Json report = Json::parse(run.out);
  EXPECT_EQ(report["description"], Json::array({"one", "two"}));
  EXPECT_EQ(report["watched"], Json::array({"x.exe", ""}));
  EXPECT_EQ(report["targets"], Json::array());
  // No image was set, so the package's own data begins at the first byte.
  EXPECT_EQ(report["imageEnd"], 0);
}

TEST(ZaPackInspect, MissingPackage) {
  const testing::RunResult run = Zapack({u"inspect", u"no-such-package.exe"});
  EXPECT_EQ(run.code, kExitFailure);
  EXPECT_EQ(run.out, "");
  // Only the start of the message is fixed here; the reason behind the colon is left open.
  EXPECT_EQ(run.err.rfind("zapack: \"no-such-package.exe\" cannot be read: ", 0), 0u) << run.err;
}

// --- The command line ------------------------------------------------------------

TEST(ZaPackCommandLine, Help) {
  // Asking for help is a success: the text goes to standard output and the exit code is that of a
  // good run.
  for (const auto& args : std::vector<std::vector<std::u16string>>{{u"--help"}, {u"-h"}, {u"help"}}) {
    const testing::RunResult run = Zapack(args);
    EXPECT_EQ(run.code, kExitOk);
    EXPECT_EQ(run.out, kUsageText);
    EXPECT_EQ(run.err, "");
  }
  // Help wins over usage errors. "build m.json -h" names no output, which alone would be an error,
  // yet it prints the help of build.
  for (const auto& args : std::vector<std::vector<std::u16string>>{
           {u"build", u"--help"}, {u"help", u"build"}, {u"build", u"m.json", u"-h"}}) {
    EXPECT_EQ(Zapack(args).out, kBuildUsageText);
  }
  EXPECT_EQ(Zapack({u"inspect", u"--help"}).out, kInspectUsageText);
  EXPECT_EQ(Zapack({u"help", u"inspect"}).out, kInspectUsageText);
  // The help tells the exit codes.
  for (const char* text : {kUsageText, kBuildUsageText, kInspectUsageText})
    EXPECT_NE(std::string(text).find("Exit codes"), std::string::npos);
}

TEST(ZaPackCommandLine, OptionsAndOperandsInAnyOrder) {
  // Four spellings that must parse alike. Between them they cover a short option with its value
  // attached (-op.exe), a long one with an equals sign, options in front of the command, and "--"
  // before the operand.
  const std::vector<std::vector<std::u16string>> spellings = {
      {u"build", u"m.json", u"-o", u"p.exe", u"--level", u"9"},
      {u"build", u"-o", u"p.exe", u"--level=9", u"m.json"},
      {u"-op.exe", u"--level", u"9", u"build", u"m.json"},
      {u"build", u"--level", u"9", u"--output=p.exe", u"--", u"m.json"},
  };
  // Calls the parser directly, so no manifest has to exist and the parsed fields can be compared
  // one by one.
  for (const auto& args : spellings) {
    std::string error;
    const auto options = ParseOptions(args, error);
    ASSERT_TRUE(options) << error;
    EXPECT_EQ(options->command, Command::Build);
    EXPECT_EQ(options->input, u"m.json");
    EXPECT_EQ(options->output, u"p.exe");
    EXPECT_EQ(options->level, 9);
  }
  std::string error;
  // After "--" nothing is read as an option, which is the way to name a file that begins with a
  // dash.
  const auto dashed = ParseOptions({u"inspect", u"--", u"-p.exe"}, error);
  ASSERT_TRUE(dashed) << error;
  EXPECT_EQ(dashed->input, u"-p.exe");
}

TEST(ZaPackCommandLine, Version) {
  // Like help, --version is answered even when the command lacks its operands: the second case
  // gives build no manifest.
  for (const auto& args : std::vector<std::vector<std::u16string>>{{u"--version"}, {u"build", u"--version"}}) {
    const testing::RunResult run = Zapack(args);
    EXPECT_EQ(run.code, kExitOk);
    EXPECT_EQ(run.out, "zapack " + std::string(za::tool::ToolVersion()) + "\n");
  }
}

// One wrong command line and its message. The error holds only the middle part; the test adds the
// "zapack: " in front and the hint line behind it.
struct UsageCase {
  const char* name;
  std::vector<std::u16string> args;
  std::string error;
};

class UsageError : public ::testing::TestWithParam<UsageCase> {};

// The files named in the table are never created here. Getting the usage message and not one about
// an unreadable file shows that the arguments are checked before a file is opened.
TEST_P(UsageError, ExitsWithTwo) {
  const UsageCase& c = GetParam();
  const testing::RunResult run = Zapack(c.args);
  EXPECT_EQ(run.code, kExitUsage);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "zapack: " + c.error + "\nTry 'zapack --help' for more information.\n");
}

// Ranges are tested at the nearest refused values: --level takes 1 to 12, so 0 and 13 fail, and
// --jobs takes 1 to 1024, so 0 and 1025 fail. "-3" behind --level is read as its value and not as
// another option. An option that only build knows is refused with "for inspect" added, while one
// that no command knows is refused without a command.
INSTANTIATE_TEST_SUITE_P(
    Table, UsageError,
    ::testing::Values(
        UsageCase{"Nothing", {}, "nothing to do (zapack build or zapack inspect)"},
        UsageCase{"UnknownCommand", {u"pack"}, "unknown command 'pack' (build or inspect)"},
        UsageCase{"UnknownOption", {u"--verbose"}, "unknown option '--verbose'"},
        UsageCase{"HelpForUnknown", {u"help", u"pack"}, "unknown command 'pack'"},
        UsageCase{"NoManifest", {u"build", u"-o", u"p.exe"}, "no manifest given (zapack build MANIFEST -o PACKAGE)"},
        UsageCase{"NoOutput", {u"build", u"m.json"}, "no output given: zapack build m.json -o PACKAGE"},
        UsageCase{"OutputWithoutValue", {u"build", u"m.json", u"-o"}, "-o needs a value"},
        UsageCase{"EmptyOutput", {u"build", u"m.json", u"-o", u""}, "-o needs a file name"},
        UsageCase{"TwoOutputs", {u"build", u"m.json", u"-o", u"a", u"--output", u"b"}, "only one output can be given"},
        UsageCase{"TwoManifests", {u"build", u"m.json", u"n.json", u"-o", u"a"}, "only one manifest can be given"},
        UsageCase{"StubWithoutValue", {u"build", u"m.json", u"-o", u"a", u"--stub"}, "--stub needs a value"},
        UsageCase{"BadOptionForBuild", {u"build", u"m.json", u"-o", u"a", u"-q"}, "unknown option '-q'"},
        UsageCase{"OptionBeforeCommand", {u"--best", u"inspect", u"p.exe"}, "unknown option '--best' for inspect"},
        UsageCase{"FlagWithValue", {u"build", u"m", u"-o", u"a", u"--best=yes"}, "--best takes no value"},
        UsageCase{"OutputForInspect", {u"inspect", u"p.exe", u"-o", u"x"}, "unknown option '-o' for inspect"},
        UsageCase{"StubForInspect", {u"inspect", u"p.exe", u"--stub", u"x"}, "unknown option '--stub' for inspect"},
        UsageCase{"NoPackage", {u"inspect"}, "no package given (zapack inspect PACKAGE)"},
        UsageCase{"TwoPackages", {u"inspect", u"a", u"b"}, "only one package can be given"},
        UsageCase{"CodePageNotANumber",
                  {u"inspect", u"a", u"--codepage", u"latin1"},
                  "--codepage needs a code page number (1 to 65535), not 'latin1'"},
        UsageCase{"CodePageZero",
                  {u"inspect", u"a", u"--codepage", u"0"},
                  "--codepage needs a code page number (1 to 65535), not '0'"},
        UsageCase{"CodePageTooLarge",
                  {u"build", u"m", u"-o", u"a", u"--codepage", u"70000"},
                  "--codepage needs a code page number (1 to 65535), not '70000'"},
        UsageCase{"LevelZero",
                  {u"build", u"m", u"-o", u"a", u"--level", u"0"},
                  "--level needs a level from 1 (fastest) to 12 (smallest), not '0'"},
        UsageCase{"LevelThirteen",
                  {u"build", u"m", u"-o", u"a", u"--level", u"13"},
                  "--level needs a level from 1 (fastest) to 12 (smallest), not '13'"},
        UsageCase{"LevelNotANumber",
                  {u"build", u"m", u"-o", u"a", u"--level", u"max"},
                  "--level needs a level from 1 (fastest) to 12 (smallest), not 'max'"},
        UsageCase{"LevelNegative",
                  {u"build", u"m", u"-o", u"a", u"--level", u"-3"},
                  "--level needs a level from 1 (fastest) to 12 (smallest), not '-3'"},
        UsageCase{"LevelWithoutValue", {u"build", u"m", u"-o", u"a", u"--level"}, "--level needs a value"},
        UsageCase{"LevelForInspect", {u"inspect", u"p.exe", u"--level", u"9"}, "unknown option '--level' for inspect"},
        UsageCase{"BestForInspect", {u"inspect", u"p.exe", u"--best"}, "unknown option '--best' for inspect"},
        UsageCase{"JobsZero",
                  {u"build", u"m", u"-o", u"a", u"--jobs", u"0"},
                  "--jobs needs a number of threads from 1 to 1024, not '0'"},
        UsageCase{"JobsTooMany",
                  {u"build", u"m", u"-o", u"a", u"--jobs", u"1025"},
                  "--jobs needs a number of threads from 1 to 1024, not '1025'"},
        UsageCase{"CodePageUnknown",
                  {u"build", u"m", u"-o", u"a", u"--codepage", u"12345"},
                  "--codepage 12345: this system cannot convert text to that code page"}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(ZaPackCommandLine, BuildFailuresExitWithOne) {
  za::test::TempFolder temp;
  // The default installer program is missing.
  const std::u16string missingStub = Arg(temp.FsPath() / "installer.exe");
  WriteText(temp.FsPath() / "m.json", R"({ "description": "d" })");
  // The second argument of Zapack is the path of the default installer program, used when no
  // --stub is given.
  testing::RunResult run =
      Zapack({u"build", Arg(temp.FsPath() / "m.json"), u"-o", Arg(temp.FsPath() / "p.exe")}, missingStub);
  EXPECT_EQ(run.code, kExitFailure);
  EXPECT_NE(run.err.find("no installer program: "), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("give one with --stub INSTALLER"), std::string::npos) << run.err;
  // Present, it is taken.
  WriteBytes(temp.FsPath() / "installer.exe", MinimalPe());
  // The same command line as before; only the file at the default path is new, so its presence
  // alone decides between failure and success.
  run = Zapack({u"build", Arg(temp.FsPath() / "m.json"), u"-o", Arg(temp.FsPath() / "p.exe")}, missingStub);
  EXPECT_EQ(run.code, kExitOk) << run.err;
  EXPECT_EQ(run.out.substr(run.out.size() - 1), "\n");
  // A manifest that does not exist; a bad one: one line on standard error.
  run = Zapack(
      {u"build", u"none.json", u"-o", Arg(temp.FsPath() / "q.exe"), u"--stub", Arg(temp.FsPath() / "installer.exe")});
  EXPECT_EQ(run.code, kExitFailure);
  EXPECT_EQ(run.err.rfind("zapack: \"none.json\" cannot be read: ", 0), 0u) << run.err;
  // The target has neither "system32" nor "lookups", so nothing tells where it would be installed.
  WriteText(temp.FsPath() / "bad.json", R"({ "description": "d", "targets": [ { "name": "n" } ] })");
  run = Zapack({u"build", Arg(temp.FsPath() / "bad.json"), u"-o", Arg(temp.FsPath() / "q.exe"), u"--stub",
                Arg(temp.FsPath() / "installer.exe")});
  EXPECT_EQ(run.code, kExitFailure);
  // Manifest errors give the JSON path, which counts from 0, unlike the "target 2" in the messages
  // of inspect.
  EXPECT_NE(run.err.find("bad.json: targets[0]: give either \"system32\": true or \"lookups\"\n"), std::string::npos)
      << run.err;
  // One newline means one line: the usage hint does not follow, because the command line itself
  // was right.
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1);
  // A stub that cannot be read.
  run = Zapack({u"build", Arg(temp.FsPath() / "m.json"), u"-o", Arg(temp.FsPath() / "q.exe"), u"--stub",
                Arg(temp.FsPath() / "nothing.exe")});
  EXPECT_EQ(run.code, kExitFailure);
  EXPECT_NE(run.err.find("installer program "), std::string::npos) << run.err;
  // An output folder that does not exist.
  run = Zapack({u"build", Arg(temp.FsPath() / "m.json"), u"-o", Arg(temp.FsPath() / "no" / "q.exe"), u"--stub",
                Arg(temp.FsPath() / "installer.exe")});
  EXPECT_EQ(run.code, kExitFailure);
  EXPECT_NE(run.err.find("cannot be written"), std::string::npos) << run.err;
  // The failed builds above that named q.exe in this folder must not have left a file behind, not
  // even a partial one.
  EXPECT_FALSE(fs::exists(temp.FsPath() / "q.exe"));
}

// Keeps the example manifest in step with the tool: a change that breaks the shipped example fails
// here. The package is written to the temporary folder, so the examples folder gets no output.
TEST(ZaPackCommandLine, BuildsTheDemoPackageOfTheExamples) {
  za::test::TempFolder temp;
  WriteBytes(temp.FsPath() / "installer.exe", MinimalPe());
  const std::u16string manifest = za::Utf8ToUtf16(za::test::ExamplesDir()) + u"\\package\\manifest.json";
  testing::RunResult run = Zapack(
      {u"build", manifest, u"-o", Arg(temp.FsPath() / "Setup.exe"), u"--stub", Arg(temp.FsPath() / "installer.exe")});
  ASSERT_EQ(run.code, kExitOk) << run.err;
  run = Zapack({u"inspect", Arg(temp.FsPath() / "Setup.exe")});
  // Inspect opens and tests each archive, so this exit code also says that the payload of the
  // example was packed whole.
  ASSERT_EQ(run.code, kExitOk) << run.err;
  const Json report = Json::parse(run.out);
  EXPECT_EQ(report["targets"].size(), 2u);
  EXPECT_EQ(report["ok"], true);
}

}  // namespace
}  // namespace za::pack
