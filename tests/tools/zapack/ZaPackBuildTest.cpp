// zapack build: packages made from folder trees, read back with the
// installer's trailer reader and extracted with the engine; the byte layout
// against the independent test writer; the size a multiple of 8 for
// signing; determinism; the code page; the limits and what a failed build
// leaves behind.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <random>
#include <set>

#include "TestPackage.h"
#include "WideSysUtils.h"
#include "ZAStream.h"
#include "ZaPackBuild.h"
#include "ZaPackInspect.h"
#include "ZaPackTestSupport.h"
#include "ZaPackText.h"
#include "ZaPackTree.h"
#include "ZaPackZip.h"
#include "ZipArchiver.h"
#include "myRecord.h"

namespace za::pack {
namespace {

namespace fs = std::filesystem;
using testing::Arg;
using testing::Below;
using testing::Bytes;
using testing::MinimalPe;
using testing::ReadBytes;
using testing::WriteBytes;
using testing::WriteText;
using testing::Zapack;

// The C++ standard fixes the sequence of mt19937, so a seed gives the same bytes on every
// platform. A shorter request with the same seed yields the beginning of a longer one. Such bytes
// do not deflate, which makes the packed size predictable.
Bytes RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 random(seed);
  Bytes b(n);
  for (auto& x : b) x = static_cast<std::uint8_t>(random());
  return b;
}

// Zero times gives an empty string; the loops that multiply by their index use that to get an
// empty first file.
std::string Repeated(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// A package source: a manifest, two payload folders and a stub, below a
// temporary folder.
class PackageSource {
 public:
  PackageSource() {
    const fs::path app = Root() / "payload" / "app";
    // 48 bytes a line, 96,000 in all: enough repetition for the test that wants the packed size
    // below a tenth.
    WriteText(app / "readme.txt", Repeated("Read me, I am a very compressible line of text.\n", 2000));
    WriteBytes(app / "bin" / "tool.dat", RandomBytes(70000, 1));  // does not shrink: stored
    WriteText(app / "empty.txt", "");
    fs::create_directories(app / "empty");
    WriteText(app / "nested" / "deeper" / "deepest" / "file.txt", "deep\n");
    fs::create_directories(app / "nested" / "deeper" / "empty too");
    WriteText(Below(app, "Ünïcödé/ß-é €.txt"), "non-ASCII names\n");
    WriteText(Below(app, "日本語.txt"), "CJK\n");
    WriteText(app / "readonly.txt", "do not change me\n");
    // Write permission is taken away after the text is written, since the file could not be opened
    // for writing afterwards.
    fs::permissions(app / "readonly.txt", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    WriteText(Root() / "payload" / "sys" / "lib.dll", "MZ not really a library");
    WriteBytes(Root() / "installer.exe", MinimalPe());
    // A raw string, so that the backslashes reach the JSON parser as escapes. The description
    // mixes \n with \r\n and has an empty line, one folder is written with a slash and the other
    // with a backslash, and one key begins with a backslash; the tests follow these forms into the
    // package.
    WriteText(Root() / "manifest.json", R"({
      "description": "Caf\u00e9 update\nSecond line\r\n\nAfter an empty line",
      "watched": ["App.exe", "C:\\Program Files\\Vendor\\App\\Tool.exe", "helper.dll"],
      "targets": [
        { "name": "Program", "required": true, "folder": "payload/app",
          "lookups": [ { "key": "SOFTWARE\\Vendor\\App", "value": "InstallDir" },
                       { "key": "\\SOFTWARE\\Vendor\\Old", "value": "" } ] },
        { "name": "Shared library", "required": false, "folder": "payload\\sys", "system32": true }
      ]
    })");
  }
  ~PackageSource() {
    // Makes the file writable again, because Windows refuses to delete a read-only file. This body
    // runs before m_temp is destroyed, so the folder can then be removed. The error code keeps a
    // failed change from throwing out of a destructor.
    std::error_code ignored;
    fs::permissions(Root() / "payload" / "app" / "readonly.txt", fs::perms::owner_write, fs::perm_options::add,
                    ignored);
  }

  fs::path Root() const { return m_temp.FsPath(); }
  fs::path Manifest() const { return Root() / "manifest.json"; }
  fs::path Stub() const { return Root() / "installer.exe"; }

  // Runs the command line as a user would give it. extra goes behind the fixed arguments, so a
  // test can add a level or a number of jobs.
  testing::RunResult Build(const fs::path& output, std::vector<std::u16string> extra = {}) const {
    std::vector<std::u16string> args = {u"build", Arg(Manifest()), u"-o", Arg(output), u"--stub", Arg(Stub())};
    args.insert(args.end(), extra.begin(), extra.end());
    return Zapack(args);
  }

 private:
  za::test::TempFolder m_temp;
};

// Finds the end of the program image first and hands it to the parser together with the stream. A
// caller that also wants to compare that position with the size of the stub passes imageEnd; null
// leaves it out.
installer::TrailerResult ParseBytes(const Bytes& bytes, std::int64_t* imageEnd = nullptr) {
  za::TZAMemoryStream stream(bytes);
  const std::int64_t end = installer::ProgramImageEnd(stream);
  if (imageEnd != nullptr) *imageEnd = end;
  return installer::ParsePackageTrailer(stream, end);
}

// Every file and folder below root as "/"-separated UTF-8 paths (folders
// ending with "/"), with the contents of the files.
std::map<std::string, std::string> Tree(const fs::path& root) {
  // Folders get a trailing slash and an empty text, which keeps an empty folder distinct from an
  // empty file. The map orders names by their UTF-8 bytes, so "empty.txt" comes before "empty/"
  // because '.' is below '/'. The round trip test expects the archive in this same order.
  std::map<std::string, std::string> tree;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    const std::u16string relative = item.path().lexically_relative(root).generic_u16string();
    const std::string name = za::Utf16ToUtf8(relative);
    if (item.is_directory())
      tree[name + "/"] = "";
    else
      tree[name] = za::test::ReadFileText(item.path());
  }
  return tree;
}

struct Extracted {
  std::vector<std::u16string> names;  // as the engine decoded them
  int failures = 0;
  std::string firstFailure;
};

// Extracts the archive in stream into folder, with the engine as the
// installer's worker runs it.
Extracted ExtractArchive(za::TZAStream& stream, const std::u16string& folder) {
  // Declared before the archiver, which holds its address; locals are destroyed in reverse order,
  // so it outlives the archiver.
  za::TZANoInteraction nobody;
  za::TZipArchiver archiver;
  archiver.UserInteraction = &nobody;
  archiver.Options.OverwriteMode = za::TZAOverwriteMode::omAlways;
  archiver.BaseDir = folder;
  // Has to match names without a dot as well, such as the folder entry "empty/", or the compared
  // trees would differ.
  archiver.FileMasks().Add(u"*.*");
  Extracted result;
  // Counts every failure but keeps the text of the first, which is usually the one that explains
  // the rest. fxaIgnore lets extraction continue, so one bad item does not hide the state of the
  // others. Set before the archive is opened, so that failures in opening items reach it too.
  archiver.OnProcessFileFailure = [&](za::TZAComponent*, const std::u16string& name, za::TZAProcessOperation,
                                      std::int32_t, std::int32_t, const std::u16string& message,
                                      za::TZAAction& action) {
    if (result.failures++ == 0) result.firstFailure = za::Utf16ToUtf8(name + u": " + message);
    action = za::TZAAction::fxaIgnore;
  };
  archiver.OpenArchiveStream(stream, false);
  // A directory recovered from local headers could still extract correctly; this makes sure that
  // the one written by the builder was readable.
  EXPECT_FALSE(archiver.DirManager()->Rebuilt);
  for (std::int32_t i = 0; i < archiver.DirManager()->Entries.EntryCount(); ++i)
    result.names.push_back(archiver.DirManager()->Entries.EntryAt(i).EntryName);
  archiver.ExtractMatchingFiles();
  archiver.CloseArchiveStream();
  return result;
}

// The archive that record places inside bytes, extracted into folder.
Extracted ExtractTarget(const Bytes& bytes, const installer::TargetRecord& record, const std::u16string& folder) {
  // The slice makes the archive appear to start at position 0, so the offsets inside it are right
  // although it lies in the middle of the package. It reads through file, which therefore has to
  // stay alive until the extraction is over.
  za::TZAMemoryStream file(bytes);
  za::TZASliceStream slice(file, record.ArchiveOffset(), record.ArchiveSize());
  return ExtractArchive(slice, folder);
}

// Counts the keys without a trailing slash, as folders do not count as files in a target record.
std::int32_t FileCountOf(const std::map<std::string, std::string>& tree) {
  return static_cast<std::int32_t>(
      std::count_if(tree.begin(), tree.end(), [](const auto& item) { return item.first.back() != '/'; }));
}

TEST(ZaPackBuild, RoundTripThroughTheTrailerReaderAndTheEngine) {
  const PackageSource source;
  za::test::TempFolder out;
  const fs::path package = out.FsPath() / "Setup.exe";
  const testing::RunResult run = source.Build(package);
  ASSERT_EQ(run.code, kExitOk) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_NE(run.out.find("2 targets, 8 files"), std::string::npos) << run.out;
  EXPECT_FALSE(fs::exists(out.FsPath() / "Setup.exe.zapack-tmp"));

  const Bytes bytes = ReadBytes(package);
  const Bytes stub = MinimalPe();
  ASSERT_GT(bytes.size(), stub.size());
  // The stub must stand unchanged at the start, since it is the program that Windows runs.
  EXPECT_TRUE(std::equal(stub.begin(), stub.end(), bytes.begin()));

  std::int64_t imageEnd = 0;
  const installer::TrailerResult trailer = ParseBytes(bytes, &imageEnd);
  EXPECT_EQ(imageEnd, static_cast<std::int64_t>(stub.size()));
  ASSERT_EQ(trailer.Damage, installer::TrailerDamage::tdNone);
  const installer::PackageContents& c = trailer.Contents;
  // \n and \r\n both end a line, so "\r\n\n" leaves one empty line between the texts. The é has
  // become the single byte 0xE9 of code page 1252.
  EXPECT_EQ(c.DescriptionLines, (std::vector<std::string>{"Caf\xE9 update", "Second line", "", "After an empty line"}));
  EXPECT_EQ(c.WatchedModules,
            (std::vector<std::string>{"App.exe", "C:\\Program Files\\Vendor\\App\\Tool.exe", "helper.dll"}));
  ASSERT_EQ(c.TargetRecords.size(), 2u);
  const installer::TargetRecord& program = c.TargetRecords[0];
  const installer::TargetRecord& shared = c.TargetRecords[1];
  EXPECT_EQ(program.TargetName(), "Program");
  EXPECT_EQ(program.Required(), 1);
  // This target finds its folder through registry lookups, so the fixed folder stays empty; the
  // second target is the reverse, with a folder and no lookups.
  EXPECT_EQ(program.TargetFolder(), "");
  EXPECT_EQ(program.KeyPath(0), "SOFTWARE\\Vendor\\App");
  EXPECT_EQ(program.ValueName(0), "InstallDir");
  EXPECT_EQ(program.KeyPath(1), "\\SOFTWARE\\Vendor\\Old");
  EXPECT_EQ(program.ValueName(1), "");
  // Two lookups were given, so the third place is empty.
  EXPECT_EQ(program.KeyPath(2), "");
  // The first archive begins directly behind the stub and the second directly behind the first.
  // Padding for the multiple of 8 must not come between them.
  EXPECT_EQ(program.ArchiveOffset(), static_cast<std::int64_t>(stub.size()));
  EXPECT_EQ(shared.TargetName(), "Shared library");
  EXPECT_EQ(shared.Required(), 0);
  EXPECT_EQ(shared.TargetFolder(), installer::kSystemFolderTarget);
  EXPECT_EQ(shared.KeyPath(0), "");
  EXPECT_EQ(shared.ArchiveOffset(), program.ArchiveOffset() + program.ArchiveSize());

  const std::pair<const installer::TargetRecord*, fs::path> targets[] = {{&program, source.Root() / "payload" / "app"},
                                                                         {&shared, source.Root() / "payload" / "sys"}};
  int index = 0;
  for (const auto& [record, folder] : targets) {
    SCOPED_TRACE(index++);
    za::test::TempFolder destination;
    const Extracted extracted = ExtractTarget(bytes, *record, destination.Path());
    EXPECT_EQ(extracted.failures, 0) << extracted.firstFailure;
    const auto expected = Tree(folder);
    const auto actual = Tree(destination.FsPath());
    // Comparing whole maps finds missing and surplus items as well as changed contents, empty
    // folders included.
    EXPECT_EQ(actual, expected);
    EXPECT_EQ(record->FileCount(), FileCountOf(expected));
    // The engine reads every name back exactly, in sorted order.
    std::vector<std::u16string> expectedNames;
    for (const auto& item : expected) expectedNames.push_back(za::Utf8ToUtf16(item.first));
    // Compares a sequence, so the order of the entries counts, not just their names.
    EXPECT_EQ(extracted.names, expectedNames);
    // Read-only stays read-only; times survive within the two seconds of
    // an MS-DOS time.
    for (const auto& item : expected) {
      if (item.first.back() == '/') continue;
      const fs::path from = Below(folder, item.first);
      const fs::path to = Below(destination.FsPath(), item.first);
      // The source loses write permission for its owner on one file, readonly.txt. On the
      // extracted side bit 0x01 of the Windows attributes is read, so a flag that is wrongly set
      // on another file would be noticed too.
      const bool readOnly = (fs::status(from).permissions() & fs::perms::owner_write) == fs::perms::none;
      EXPECT_EQ((za::WideFsGetAttributes(testing::Arg(to)) & 0x01) != 0, readOnly) << item.first;
      const auto delta = fs::last_write_time(from) - fs::last_write_time(to);
      EXPECT_LE(std::chrono::abs(delta), std::chrono::seconds(2)) << item.first;
    }
  }
  EXPECT_EQ(program.FileCount(), 7);
  EXPECT_EQ(shared.FileCount(), 1);
}

TEST(ZaPackBuild, ArchivesDeflateWhatShrinksAndStoreTheRest) {
  const PackageSource source;
  za::test::TempFolder out;
  ASSERT_EQ(source.Build(out.FsPath() / "p.exe").code, kExitOk);
  const Bytes bytes = ReadBytes(out.FsPath() / "p.exe");
  const installer::TargetRecord record = ParseBytes(bytes).Contents.TargetRecords.at(0);
  za::TZAMemoryStream file(bytes);
  za::TZASliceStream slice(file, record.ArchiveOffset(), record.ArchiveSize());
  za::TZipArchiver archiver;
  archiver.OpenArchiveStream(slice, false);
  // Holds pointers into the list of the archiver, so they are used before the archive is closed.
  std::map<std::u16string, const za::TDirItem*> byName;
  const auto& entries = archiver.DirManager()->Entries;
  for (std::int32_t i = 0; i < entries.EntryCount(); ++i) byName[entries.EntryAt(i).EntryName] = &entries.EntryAt(i);
  const za::TDirItem& readme = *byName.at(u"readme.txt");
  EXPECT_EQ(readme.CompressMethod, 8);
  EXPECT_LT(readme.PackedSize32, readme.UnpackedSize32 / 10);
  // Random bytes would grow a little under deflate, so the file has to be stored, with the packed
  // size equal to its 70,000 bytes.
  const za::TDirItem& tool = *byName.at(u"bin/tool.dat");
  EXPECT_EQ(tool.CompressMethod, 0);
  EXPECT_EQ(tool.PackedSize32, 70000u);
  EXPECT_EQ(byName.at(u"empty.txt")->CompressMethod, 0);
  EXPECT_EQ(byName.at(u"empty/")->ExternalAttr, 0x10u);
  EXPECT_EQ(byName.at(u"nested/deeper/empty too/")->ExternalAttr, 0x10u);
  // The MS-DOS attributes are 0x10 for a folder, 0x20 for archive and 0x01 for read-only;
  // readonly.txt therefore has 0x20 + 0x01 = 0x21.
  EXPECT_EQ(readme.ExternalAttr, 0x20u);
  EXPECT_EQ(byName.at(u"readonly.txt")->ExternalAttr, 0x21u);
  for (const auto& [name, entry] : byName) {
    const bool ascii = std::all_of(name.begin(), name.end(), [](char16_t ch) { return ch < 0x80; });
    // Bit 11 of the general purpose flags says that a name is UTF-8. Pure ASCII names read the
    // same either way and go without it; names such as 日本語.txt would be decoded wrongly if it were
    // absent.
    EXPECT_EQ(entry->PurposeFlags, ascii ? 0 : 0x0800) << za::Utf16ToUtf8(name);
    EXPECT_EQ(entry->MadeByVersion, 20);
    EXPECT_EQ(entry->ExtraLength, 0);
  }
  archiver.CloseArchiveStream();
}

TEST(ZaPackBuild, SameInputsGiveTheSameBytes) {
  const PackageSource source;
  za::test::TempFolder out;
  // Both builds read the same source, so contents and file times are equal and any difference
  // would come from the builder itself, such as the time of the build.
  ASSERT_EQ(source.Build(out.FsPath() / "first.exe").code, kExitOk);
  ASSERT_EQ(source.Build(out.FsPath() / "second.exe").code, kExitOk);
  EXPECT_EQ(ReadBytes(out.FsPath() / "first.exe"), ReadBytes(out.FsPath() / "second.exe"));
  // A second build over an existing package replaces it.
  const testing::RunResult again = source.Build(out.FsPath() / "first.exe");
  ASSERT_EQ(again.code, kExitOk) << again.err;
  EXPECT_EQ(ReadBytes(out.FsPath() / "first.exe"), ReadBytes(out.FsPath() / "second.exe"));
}

// Each file is deflated on its own by whichever worker takes it; the
// writer puts them in the archive's order.
TEST(ZaPackBuild, SameBytesWhateverTheNumberOfThreads) {
  const PackageSource source;
  za::test::TempFolder out;
  for (int i = 0; i < 12; ++i)
    WriteText(source.Root() / "payload" / "app" / "many" / ("f" + std::to_string(i) + ".txt"),
              Repeated("file " + std::to_string(i) + " of many\n", 100 * i));
  // One worker gives the reference order. With four, or with the default number, files of very
  // different lengths, from empty to 1,100 lines, can be finished out of order, and the package
  // must not show it.
  ASSERT_EQ(source.Build(out.FsPath() / "one.exe", {u"--jobs", u"1"}).code, kExitOk);
  ASSERT_EQ(source.Build(out.FsPath() / "four.exe", {u"--jobs", u"4"}).code, kExitOk);
  ASSERT_EQ(source.Build(out.FsPath() / "cores.exe").code, kExitOk);
  const Bytes one = ReadBytes(out.FsPath() / "one.exe");
  EXPECT_EQ(ReadBytes(out.FsPath() / "four.exe"), one);
  EXPECT_EQ(ReadBytes(out.FsPath() / "cores.exe"), one);
}

// Every level gives archives that the engine extracts to the payload.
class LevelRoundTrip : public ::testing::TestWithParam<int> {};

TEST_P(LevelRoundTrip, ExtractsToThePayload) {
  const PackageSource source;
  za::test::TempFolder out;
  const fs::path package = out.FsPath() / "p.exe";
  // The parameter goes through the command line as text, so parsing of the option is covered along
  // with the compressor.
  const testing::RunResult run = source.Build(package, {u"--level", za::Utf8ToUtf16(std::to_string(GetParam()))});
  ASSERT_EQ(run.code, kExitOk) << run.err;
  const Bytes bytes = ReadBytes(package);
  const installer::TrailerResult trailer = ParseBytes(bytes);
  ASSERT_EQ(trailer.Damage, installer::TrailerDamage::tdNone);
  za::test::TempFolder destination;
  const Extracted extracted = ExtractTarget(bytes, trailer.Contents.TargetRecords.at(0), destination.Path());
  EXPECT_EQ(extracted.failures, 0) << extracted.firstFailure;
  EXPECT_EQ(Tree(destination.FsPath()), Tree(source.Root() / "payload" / "app"));
}

// The end of Range is exclusive, hence the + 1 to include kMaxDeflateLevel.
INSTANTIATE_TEST_SUITE_P(Levels, LevelRoundTrip, ::testing::Range(kMinDeflateLevel, kMaxDeflateLevel + 1));

TEST(ZaPackBuild, LevelReachesTheCompressor) {
  const PackageSource source;
  za::test::TempFolder out;
  // Lines that differ: a repeated line deflates the same at every level.
  std::mt19937 random(5);
  // Row numbers and random values make the lines similar but not equal, which leaves something to
  // gain from a longer search for matches. The fixed seed keeps the sizes the same from run to
  // run.
  std::string table;
  for (int i = 0; i < 3000; ++i)
    table += "row " + std::to_string(i) + ": " + std::to_string(random() % 1000) + " units\n";
  WriteText(source.Root() / "payload" / "app" / "table.txt", table);
  ASSERT_EQ(source.Build(out.FsPath() / "fast.exe", {u"--level", u"1"}).code, kExitOk);
  ASSERT_EQ(source.Build(out.FsPath() / "twelve.exe", {u"--level", u"12"}).code, kExitOk);
  ASSERT_EQ(source.Build(out.FsPath() / "best.exe", {u"--best"}).code, kExitOk);
  ASSERT_EQ(source.Build(out.FsPath() / "default.exe").code, kExitOk);
  ASSERT_EQ(
      source.Build(out.FsPath() / "named.exe", {u"--level", za::Utf8ToUtf16(std::to_string(kDefaultDeflateLevel))})
          .code,
      kExitOk);
  const Bytes twelve = ReadBytes(out.FsPath() / "twelve.exe");
  // Equal bytes show that --best means level 12, and a larger package at level 1 shows that the
  // level is not ignored. Likewise the default must equal kDefaultDeflateLevel given by name.
  EXPECT_EQ(ReadBytes(out.FsPath() / "best.exe"), twelve);
  EXPECT_GT(ReadBytes(out.FsPath() / "fast.exe").size(), twelve.size());
  EXPECT_EQ(ReadBytes(out.FsPath() / "default.exe"), ReadBytes(out.FsPath() / "named.exe"));
}

// Files above the whole-file limit stream through zlib in chunks; the test
// lowers the limit instead of writing 32 MiB files.
TEST(ZaPackBuild, FilesAboveTheWholeFileLimitStream) {
  za::test::TempFolder temp;
  const fs::path root = temp.FsPath() / "payload";
  const std::string text = Repeated("a line that deflates well, over and over\n", 4000);  // 168,000 bytes
  WriteText(root / "a-big-text.txt", text);
  WriteBytes(root / "b-big-random.bin", RandomBytes(150000, 3));  // streamed, then stored
  WriteText(root / "c-small.txt", "small\n");
  WriteText(root / "d-grown.txt", text);  // listed smaller than it has become
  std::vector<ZipItem> items = CollectFolder(Arg(root), "targets[0].folder", "payload");
  // The edits and checks below go by index, which rests on the sorted names: a-, b-, c- and d- are
  // items 0 to 3.
  ASSERT_EQ(items.size(), 4u);
  // With a listed size of 100 this item counts as below the limit of 1000, while the file on disk
  // is far above it. The writer must go by what it really reads, so the entry is expected to carry
  // the full length of the text.
  items[3].Size = 100;

  for (const unsigned jobs : {1u, 3u}) {
    SCOPED_TRACE(jobs);
    ZipOptions options;
    options.WholeFileLimit = 1000;
    options.Jobs = jobs;
    za::TZAMemoryStream streamed;
    const ZipSummary summary = WriteZipArchive(items, streamed, 1 << 30, "targets[0].folder", options);
    EXPECT_EQ(summary.Files, 4);
    // Writing left the position at the end; the archiver reads from the start. The same is done
    // again before the second opening.
    streamed.SetPosition(0);
    za::TZipArchiver archiver;
    archiver.OpenArchiveStream(streamed, false);
    const auto& entries = archiver.DirManager()->Entries;
    ASSERT_EQ(entries.EntryCount(), 4);
    EXPECT_EQ(entries.EntryAt(0).CompressMethod, 8);
    EXPECT_EQ(entries.EntryAt(1).CompressMethod, 0);
    EXPECT_EQ(entries.EntryAt(1).PackedSize32, 150000u);
    EXPECT_EQ(entries.EntryAt(3).UnpackedSize32, text.size());
    archiver.CloseArchiveStream();
    streamed.SetPosition(0);
    za::test::TempFolder destination;
    const Extracted extracted = ExtractArchive(streamed, destination.Path());
    EXPECT_EQ(extracted.failures, 0) << extracted.firstFailure;
    EXPECT_EQ(Tree(destination.FsPath()), Tree(root));
  }
}

// Workers read ahead of the writer, but of several files that cannot be
// read the first in the archive's order is reported.
TEST(ZaPackBuild, FirstUnreadableFileInOrderIsReported) {
  za::test::TempFolder temp;
  const fs::path root = temp.FsPath() / "payload";
  for (int i = 0; i < 8; ++i) WriteText(root / ("f" + std::to_string(i) + ".txt"), Repeated("text\n", 1000 * i));
  std::vector<ZipItem> items = CollectFolder(Arg(root), "targets[1].folder", "payload");
  ASSERT_EQ(items.size(), 8u);
  // Removed after the folder was collected, so the list still names both files and the failure
  // comes when they are read. With four workers f6.txt may well fail before f3.txt does, yet the
  // report must name items[3] just as with one.
  fs::remove(root / "f3.txt");
  fs::remove(root / "f6.txt");
  for (const unsigned jobs : {1u, 4u}) {
    SCOPED_TRACE(jobs);
    ZipOptions options;
    options.Jobs = jobs;
    za::TZAMemoryStream out;
    try {
      WriteZipArchive(items, out, 1 << 30, "targets[1].folder", options);
      ADD_FAILURE() << "no error";
    } catch (const ZaPackError& e) {
      // rfind with position 0 succeeds only at the start of the text. The cause after "cannot be
      // read: " comes from the system and is left open.
      EXPECT_EQ(std::string(e.what()).rfind("targets[1].folder: " + Quoted(items[3].Shown) + " cannot be read: ", 0),
                0u)
          << e.what();
    }
  }
}

TEST(ZaPackBuild, ProgressCountsEveryItemAndByte) {
  const PackageSource source;
  za::test::TempFolder out;
  BuildRequest request;
  request.Manifest = Arg(source.Manifest());
  request.Output = Arg(out.FsPath() / "p.exe");
  request.Stub = Arg(source.Stub());
  std::vector<BuildProgress> seen;
  // Copies every report into a vector without a lock, so it depends on the reports coming one at a
  // time. seen has to outlive BuildPackage, since it is captured by reference.
  request.Progress = [&seen](const BuildProgress& progress) { seen.push_back(progress); };
  BuildPackage(request);
  // The files and folders of both targets, and the files' bytes.
  std::int64_t items = 0, bytes = 0;
  for (const char* folder : {"app", "sys"}) {
    for (const auto& [name, content] : Tree(source.Root() / "payload" / folder)) {
      ++items;
      bytes += static_cast<std::int64_t>(content.size());
    }
  }
  // One report for each item, folders included. This must stop the test on a mismatch, because
  // seen.back() below needs at least one report.
  ASSERT_EQ(static_cast<std::int64_t>(seen.size()), items);
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].ItemsDone, static_cast<std::int64_t>(i + 1));
    EXPECT_EQ(seen[i].ItemsTotal, items);
    EXPECT_EQ(seen[i].BytesTotal, bytes);
    if (i > 0) {
      // Equal values are allowed: a folder or an empty file finishes an item without adding bytes.
      EXPECT_GE(seen[i].BytesDone, seen[i - 1].BytesDone);
    }
  }
  EXPECT_EQ(seen.back().BytesDone, bytes);
}

TEST(ZaPackBuild, TrailerMatchesTheIndependentTestWriter) {
  const PackageSource source;
  za::test::TempFolder out;
  ASSERT_EQ(source.Build(out.FsPath() / "p.exe").code, kExitOk);
  const Bytes bytes = ReadBytes(out.FsPath() / "p.exe");
  const installer::TrailerResult trailer = ParseBytes(bytes);
  ASSERT_EQ(trailer.Damage, installer::TrailerDamage::tdNone);
  const auto& records = trailer.Contents.TargetRecords;

  // Puts the package together a second time with code that shares nothing with the builder's
  // trailer. The archives alone are cut out of the real package, since their bytes depend on the
  // compressor; all the rest, such as names, counts, lookups and description, is written from the
  // values of the manifest.
  installer::testing::TestPackage expected;
  expected.Image = MinimalPe();
  for (const auto& record : records) {
    const auto from = bytes.begin() + static_cast<std::ptrdiff_t>(record.ArchiveOffset());
    expected.Archives.emplace_back(from, from + static_cast<std::ptrdiff_t>(record.ArchiveSize()));
  }
  // Every line end is \r\n here, although the manifest mixes \n and \r\n.
  expected.Description = "Caf\xE9 update\r\nSecond line\r\n\r\nAfter an empty line";
  expected.Watched = {"App.exe", "C:\\Program Files\\Vendor\\App\\Tool.exe", "helper.dll"};
  installer::testing::TestTarget program;
  program.Name = "Program";
  program.Required = 1;
  program.Lookups = {{"SOFTWARE\\Vendor\\App", "InstallDir"}, {"\\SOFTWARE\\Vendor\\Old", ""}};
  program.FileCount = 7;
  installer::testing::TestTarget shared;
  shared.Name = "Shared library";
  shared.Required = 0;
  shared.Folder = "System32";
  shared.FileCount = 1;
  expected.Targets = {program, shared};
  // Zero bytes in front of the first record make the package a multiple
  // of 8 bytes.
  expected.Padding = bytes.size() - expected.Bytes().size();
  // The first expected.Bytes() has no padding, so the difference is what the builder put in. Below
  // 8 is all that a multiple of 8 can need, and the full comparison then settles where the zeros
  // stand.
  EXPECT_LT(expected.Padding, 8u);
  EXPECT_EQ(bytes.size() % 8, 0u);
  EXPECT_EQ(expected.Bytes(), bytes);
}

TEST(ZaPackBuild, EmptyManifestGivesTheSmallestTrailer) {
  za::test::TempFolder temp;
  WriteText(temp.FsPath() / "m.json", R"({ "description": "" })");
  WriteBytes(temp.FsPath() / "stub.exe", Bytes{'M', 'Z'});
  const testing::RunResult run = Zapack({u"build", Arg(temp.FsPath() / "m.json"), u"-o", Arg(temp.FsPath() / "p.exe"),
                                         u"--stub", Arg(temp.FsPath() / "stub.exe")});
  // A stub of 2 bytes and 12 bytes of trailer make 14; the next multiple of 8 is 16.
  ASSERT_EQ(run.code, kExitOk) << run.err;
  // Two zero bytes of padding, then M, N and L.
  EXPECT_EQ(ReadBytes(temp.FsPath() / "p.exe"), (Bytes{'M', 'Z', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

// A code-signing tool pads a program to a multiple of 8 bytes before it
// appends its certificate table; a package of such a size gets no padding,
// so the installer finds its trailer directly in front of the table.
TEST(ZaPackBuild, PackageSizeIsAMultipleOf8WithZerosInFrontOfTheTrailer) {
  za::test::TempFolder temp;
  WriteBytes(temp.FsPath() / "stub.exe", MinimalPe());
  WriteText(temp.FsPath() / "m.json", R"({ "description": "aligned", "watched": ["a.exe"],
    "targets": [ { "name": "t", "folder": "payload", "system32": true } ] })");
  BuildRequest request;
  request.Manifest = Arg(temp.FsPath() / "m.json");
  request.Output = Arg(temp.FsPath() / "p.exe");
  request.Stub = Arg(temp.FsPath() / "stub.exe");
  // Collects the different paddings seen; a set drops repeats, so a size of 8 at the end means
  // that 0 to 7 all occurred.
  std::set<std::size_t> paddings;
  // Random bytes are stored as they are: each payload one byte longer
  // makes the archive one byte longer, so eight sizes need every padding
  // from 0 to 7.
  for (std::size_t payload = 1000; payload < 1008; ++payload) {
    SCOPED_TRACE(payload);
    WriteBytes(temp.FsPath() / "payload" / "data.bin", RandomBytes(payload, 7));
    // Set anew in every round, because the end of the round before lowered it to just above a
    // package without padding.
    request.SizeLimit = std::int64_t{1} << 31;
    const BuildSummary summary = BuildPackage(request);
    const Bytes bytes = ReadBytes(temp.FsPath() / "p.exe");
    ASSERT_EQ(static_cast<std::int64_t>(bytes.size()), summary.Size);
    EXPECT_EQ(bytes.size() % 8, 0u);

    za::TZAMemoryStream stream(bytes);
    const installer::TrailerResult trailer = installer::ReadPackageTrailer(stream);
    ASSERT_EQ(trailer.Damage, installer::TrailerDamage::tdNone);
    EXPECT_EQ(trailer.PackageEnd, summary.Size);
    EXPECT_FALSE(trailer.Certificates);
    EXPECT_EQ(trailer.Contents.DescriptionLines, std::vector<std::string>{"aligned"});
    const installer::TargetRecord& record = trailer.Contents.TargetRecords.at(0);
    const ArchiveTest test = TestTargetArchive(stream, record);
    EXPECT_TRUE(test.Ok) << test.Error;
    EXPECT_EQ(test.Files, 1);

    // Only zero bytes between the archive and the first record.
    const std::size_t archiveEnd = static_cast<std::size_t>(record.ArchiveOffset() + record.ArchiveSize());
    // Counts back from the end: 12 bytes for three counts, 7 for "aligned", 128 for the one
    // watched name and one target record. What lies between the archive and this position is the
    // padding.
    const std::size_t recordsAt = bytes.size() - 12 - 7 - 128 - installer::kTargetRecordSize;
    // Must hold before the next line subtracts, since an unsigned difference below zero would wrap
    // to a huge number.
    ASSERT_LE(archiveEnd, recordsAt);
    ASSERT_LT(recordsAt - archiveEnd, 8u);
    EXPECT_TRUE(std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(archiveEnd),
                            bytes.begin() + static_cast<std::ptrdiff_t>(recordsAt),
                            [](std::uint8_t b) { return b == 0; }));
    const std::size_t padding = recordsAt - archiveEnd;
    paddings.insert(padding);

    // The padding counts towards the size limit: a limit one byte above the
    // package without it refuses the padded one.
    request.SizeLimit = summary.Size - static_cast<std::int64_t>(padding) + 1;
    if (padding == 0)
      EXPECT_EQ(BuildPackage(request).Size, summary.Size);
    else
      EXPECT_THROW(BuildPackage(request), ZaPackError);
  }
  EXPECT_EQ(paddings.size(), 8u);
}

TEST(ZaPackBuild, TargetWithAnEmptyFolder) {
  za::test::TempFolder temp;
  fs::create_directories(temp.FsPath() / "empty");
  WriteText(temp.FsPath() / "m.json",
            R"({ "description": "x", "targets": [ { "name": "n", "folder": "empty", "system32": true } ] })");
  WriteBytes(temp.FsPath() / "stub.exe", MinimalPe());
  const testing::RunResult run = Zapack({u"build", Arg(temp.FsPath() / "m.json"), u"-o", Arg(temp.FsPath() / "p.exe"),
                                         u"--stub", Arg(temp.FsPath() / "stub.exe")});
  ASSERT_EQ(run.code, kExitOk) << run.err;
  const Bytes bytes = ReadBytes(temp.FsPath() / "p.exe");
  const installer::TrailerResult trailer = ParseBytes(bytes);
  ASSERT_EQ(trailer.Damage, installer::TrailerDamage::tdNone);
  const installer::TargetRecord& record = trailer.Contents.TargetRecords.at(0);
  // An archive without entries is still a valid ZIP file, so the engine has something to open for
  // a target that brings no files.
  EXPECT_EQ(record.ArchiveSize(), 22);  // the end record alone
  EXPECT_EQ(record.FileCount(), 0);
  EXPECT_EQ(record.Required(), 1);  // the default
}

TEST(ZaPackBuild, TextsGoIntoTheCodePage) {
  za::test::TempFolder temp;
  fs::create_directories(temp.FsPath() / "f");
  WriteBytes(temp.FsPath() / "stub.exe", MinimalPe());
  // Rewrites m.json and builds to the same p.exe each time. A package from an earlier call is
  // therefore still there if a later build fails, unless the test removes it first.
  const auto build = [&](const std::string& json, std::vector<std::u16string> extra = {}) {
    WriteText(temp.FsPath() / "m.json", json);
    std::vector<std::u16string> args = {u"build",  Arg(temp.FsPath() / "m.json"),  u"-o", Arg(temp.FsPath() / "p.exe"),
                                        u"--stub", Arg(temp.FsPath() / "stub.exe")};
    args.insert(args.end(), extra.begin(), extra.end());
    return Zapack(args);
  };
  testing::RunResult run = build(
      R"({ "description": "café €", "watched": ["naïve.exe"],
           "targets": [ { "name": "Straße", "folder": "f", "lookups": [ { "key": "SOFTWARE\\Müller", "value": "Größe" } ] } ] })");
  ASSERT_EQ(run.code, kExitOk) << run.err;
  installer::TrailerResult trailer = ParseBytes(ReadBytes(temp.FsPath() / "p.exe"));
  ASSERT_EQ(trailer.Damage, installer::TrailerDamage::tdNone);
  // In code page 1252 é is 0xE9 and € is 0x80, one byte each where UTF-8 needs two and three.
  EXPECT_EQ(trailer.Contents.DescriptionLines, std::vector<std::string>{"caf\xE9 \x80"});
  EXPECT_EQ(trailer.Contents.WatchedModules, std::vector<std::string>{"na\xEFve.exe"});
  const installer::TargetRecord& record = trailer.Contents.TargetRecords.at(0);
  // The literal is split because a hexadecimal escape takes every hex digit that follows: in one
  // piece, \xDFe would be read as a single number and not as ß and the letter e.
  EXPECT_EQ(record.TargetName(),
            "Stra\xDF"
            "e");
  EXPECT_EQ(record.KeyPath(0), "SOFTWARE\\M\xFCller");
  EXPECT_EQ(record.ValueName(0),
            "Gr\xF6\xDF"
            "e");

  // A character that code page 1252 lacks is refused, naming its field;
  // nothing is written.
  fs::remove(temp.FsPath() / "p.exe");
  run = build(R"({ "description": "x", "watched": ["ok.exe", "Ωmega.exe"] })");
  EXPECT_EQ(run.code, kExitFailure);
  // The index points at the second name, as counting starts at 0, and the message gives the
  // offending character with its code point, so the author of a manifest can find it.
  EXPECT_NE(run.err.find("watched[1]: \"Ω\" (U+03A9) cannot be represented in code page 1252"), std::string::npos)
      << run.err;
  EXPECT_FALSE(fs::exists(temp.FsPath() / "p.exe"));

  // Another code page takes it.
  run = build(R"({ "description": "Ωmega", "watched": ["Ωmega.exe"] })", {u"--codepage", u"1253"});
  ASSERT_EQ(run.code, kExitOk) << run.err;
  trailer = ParseBytes(ReadBytes(temp.FsPath() / "p.exe"));
  EXPECT_EQ(trailer.Damage, installer::TrailerDamage::tdNone);
  run = build(R"({ "description": "Ж" })", {u"--codepage", u"1253"});
  EXPECT_EQ(run.code, kExitFailure);
  EXPECT_NE(run.err.find("description: \"Ж\" (U+0416)"), std::string::npos) << run.err;
  run = build(R"({ "description": "Ж" })", {u"--codepage", u"1251"});
  ASSERT_EQ(run.code, kExitOk) << run.err;
  trailer = ParseBytes(ReadBytes(temp.FsPath() / "p.exe"));
  EXPECT_EQ(trailer.Contents.DescriptionLines, std::vector<std::string>{"\xC6"});

  // Limits count bytes of the code page: 127 × é fits, 128 do not.
  std::string e127;
  // Each é is two bytes in UTF-8 but one in code page 1252. The text has 254 bytes in the manifest
  // and 127 in the package, so it would be refused if the limit were applied before the
  // conversion.
  for (int i = 0; i < 127; ++i) e127 += "é";
  run = build(R"({ "description": "x", "watched": [")" + e127 + R"("] })");
  EXPECT_EQ(run.code, kExitOk) << run.err;
  run = build(R"({ "description": "x", "watched": [")" + e127 + R"(é"] })");
  EXPECT_EQ(run.code, kExitFailure);
  EXPECT_NE(run.err.find("watched[0]: longer than 127 bytes (128 bytes in code page 1252)"), std::string::npos)
      << run.err;
}

TEST(ZaPackBuild, EncodeTextRefusesBestFitLookAlikes) {
  // One character that does not fit gives nullopt for the whole text, not a shortened or altered
  // one. UTF-8 as the target accepts Ω and returns its bytes unchanged.
  EXPECT_EQ(EncodeText("é", 1252), std::optional<std::string>("\xE9"));
  EXPECT_EQ(EncodeText("€", 1252), std::optional<std::string>("\x80"));
  EXPECT_EQ(EncodeText("Ω", 1252), std::nullopt);
  EXPECT_EQ(EncodeText("ā", 1252), std::nullopt);  // best fit would give "a"
  EXPECT_EQ(EncodeText("∞", 1252), std::nullopt);  // best fit would give "8"
  EXPECT_EQ(EncodeText("Ж", 1251), std::optional<std::string>("\xC6"));
  EXPECT_EQ(EncodeText("Ω", kUtf8CodePage), std::optional<std::string>("Ω"));
  EXPECT_EQ(DecodeText("caf\xE9", 1252), "café");
  EXPECT_TRUE(CodePageUsable(1252));
  EXPECT_TRUE(CodePageUsable(kUtf8CodePage));
}

TEST(ZaPackBuild, DescriptionFileKeepsItsLinesAsCrLf) {
  za::test::TempFolder temp;
  // A byte order mark, then the three kinds of line end, \n, \r\n and a lone \r, and an é in
  // UTF-8.
  WriteText(temp.FsPath() / "notes" / "n.txt", "\xEF\xBB\xBFline 1\nline 2\r\nline 3\rcaf\xC3\xA9\n");
  WriteText(temp.FsPath() / "m.json", R"({ "descriptionFile": "notes/n.txt" })");
  WriteBytes(temp.FsPath() / "stub.exe", MinimalPe());
  const testing::RunResult run = Zapack({u"build", Arg(temp.FsPath() / "m.json"), u"-o", Arg(temp.FsPath() / "p.exe"),
                                         u"--stub", Arg(temp.FsPath() / "stub.exe")});
  ASSERT_EQ(run.code, kExitOk) << run.err;
  const Bytes bytes = ReadBytes(temp.FsPath() / "p.exe");
  const std::string text = "line 1\r\nline 2\r\nline 3\r\ncaf\xE9\r\n";
  // The description stands directly in front of the last 4 bytes of the package, so it is cut out
  // by counting back. This looks at the stored bytes, which the list of lines from the reader
  // would not show.
  const std::string stored(bytes.end() - 4 - static_cast<std::ptrdiff_t>(text.size()), bytes.end() - 4);
  EXPECT_EQ(stored, text);
  // The final \r\n ends the fourth line and does not begin an empty fifth.
  EXPECT_EQ(ParseBytes(bytes).Contents.DescriptionLines,
            (std::vector<std::string>{"line 1", "line 2", "line 3", "caf\xE9"}));
}

TEST(ZaPackBuild, PackageThatWouldReachTheLimitIsRefusedAndLeavesNothing) {
  const PackageSource source;
  za::test::TempFolder out;
  const fs::path package = out.FsPath() / "Setup.exe";
  // Stands in for a package from an earlier build, so the test can tell whether a refused build
  // damages what was there.
  WriteText(package, "the old package");
  BuildRequest request;
  request.Manifest = Arg(source.Manifest());
  request.ManifestShown = "manifest.json";
  request.Output = Arg(package);
  request.OutputShown = "Setup.exe";
  request.Stub = Arg(source.Stub());
  request.StubShown = "installer.exe";
  // tool.dat alone brings 70,000 bytes that do not shrink, so the limit is passed within the first
  // target, which the message then names.
  request.SizeLimit = 60000;  // the stub fits, the archives do not
  try {
    BuildPackage(request);
    ADD_FAILURE() << "no error";
  } catch (const ZaPackError& e) {
    EXPECT_EQ(std::string(e.what()), std::string("targets[0].folder: ") + kPackageTooLarge);
  }
  EXPECT_EQ(za::test::ReadFileText(package), "the old package");
  EXPECT_FALSE(fs::exists(out.FsPath() / "Setup.exe.zapack-tmp"));
  // The directory as a whole is checked, so a temporary file under another name would be found
  // too.
  EXPECT_EQ(out.List(), std::vector<std::string>{"Setup.exe"});

  // Just enough room: the package is one byte below the limit.
  request.SizeLimit = 1 << 30;
  const BuildSummary summary = BuildPackage(request);
  // The limit is exclusive: one byte above the size is accepted, a limit equal to the size is
  // refused.
  request.SizeLimit = summary.Size + 1;
  EXPECT_EQ(BuildPackage(request).Size, summary.Size);
  request.SizeLimit = summary.Size;
  EXPECT_THROW(BuildPackage(request), ZaPackError);
  // The refused build came last, and the package of the build before it is still complete.
  EXPECT_EQ(static_cast<std::int64_t>(ReadBytes(package).size()), summary.Size);
  EXPECT_EQ(out.List(), std::vector<std::string>{"Setup.exe"});
}

TEST(ZaPackBuild, MoreThan65535ItemsAreRefused) {
  // One more than fits: the end record of a ZIP file counts its entries in 16 bits, so 65,535 is
  // the most it can state.
  std::vector<ZipItem> items(kMaxZipEntries + 1);
  for (std::size_t i = 0; i < items.size(); ++i) {
    // Folder items need no contents, so no files have to exist for this many entries.
    items[i].Name = std::to_string(i) + "/";
    items[i].Folder = true;
  }
  za::TZAMemoryStream out;
  try {
    WriteZipArchive(items, out, 1 << 30, "targets[3].folder");
    ADD_FAILURE() << "no error";
  } catch (const ZaPackError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("targets[3].folder: 65536 files and folders", 0), 0u) << e.what();
  }
  // The count is checked before anything is written, and the same stream can serve for the second
  // attempt.
  EXPECT_EQ(out.Size(), 0);
  // 65,535 fit.
  items.pop_back();
  const ZipSummary summary = WriteZipArchive(items, out, 1 << 30, "targets[3].folder");
  EXPECT_EQ(summary.Entries, 65535);
  EXPECT_EQ(summary.Files, 0);
  za::TZipArchiver archiver;
  out.SetPosition(0);
  archiver.OpenArchiveStream(out, false);
  EXPECT_EQ(archiver.DirManager()->Entries.EntryCount(), 65535);
  archiver.CloseArchiveStream();
}

TEST(ZaPackBuild, DosTimesAndAttributes) {
  // The date is in the upper half and the time in the lower. 0x0021 is year 0, month 1, day 1, so
  // 1980-01-01 at midnight; earlier times are raised to it, because the format cannot go further
  // back.
  EXPECT_EQ(DosDateTime(0), 0x00210000u);                   // 1601: the first MS-DOS time
  // 0xFF9F is year 127, month 12, day 31, which is 2107-12-31, and 0xBF7D is 23:59:58, as seconds
  // are kept in steps of two. Later times are lowered to this instead of wrapping round.
  EXPECT_EQ(DosDateTime(0x7FFFFFFFFFFFFFFF), 0xFF9FBF7Du);  // far future: the last one
  ZipItem folder;
  folder.Folder = true;
  folder.ReadOnly = true;
  // Read-only is dropped for a folder: 0x10 and not 0x11.
  EXPECT_EQ(DosAttributes(folder), 0x10u);
  ZipItem file;
  EXPECT_EQ(DosAttributes(file), 0x20u);
  file.ReadOnly = true;
  EXPECT_EQ(DosAttributes(file), 0x21u);
}

TEST(ZaPackBuild, WindowsNames) {
  EXPECT_EQ(WindowsNameProblem(u"readme.txt"), std::nullopt);
  EXPECT_EQ(WindowsNameProblem(u"Ünïcödé ß"), std::nullopt);
  // A dot in front is allowed; at the end of a name it is not, as the next list shows.
  EXPECT_EQ(WindowsNameProblem(u".hidden"), std::nullopt);
  // Characters that Windows reserves, a control character, a dot or blank at the end, which
  // Windows would strip, and device names. The latter are refused in either case and with an
  // extension too: nul.txt still means the device. Such a name could be packed but not created as
  // given on the target machine.
  for (const char16_t* bad : {u"a:b", u"a*b", u"a?b", u"a\"b", u"a<b", u"a>b", u"a|b", u"a\\b", u"tab\tname", u"dot.",
                              u"blank ", u"CON", u"nul.txt", u"com1", u"LPT9.log"})
    EXPECT_NE(WindowsNameProblem(bad), std::nullopt) << za::Utf16ToUtf8(bad);
}

}  // namespace
}  // namespace za::pack
