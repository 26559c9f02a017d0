// The zapack manifest: what it accepts, and a table of bad manifests, each
// refused with the field that is wrong; the checks of a target's folder
// tree.

#include <gtest/gtest.h>

#include "ZaPackManifest.h"
#include "ZaPackTestSupport.h"
#include "ZaPackText.h"
#include "ZaPackTree.h"

namespace za::pack {
namespace {

namespace fs = std::filesystem;
using testing::Arg;
using testing::Below;
using testing::WriteBytes;
using testing::WriteText;

// The files that the manifests below point at.
class ManifestFolder {
 public:
  // Builds the small tree that the manifests refer to: two real folders, a plain file where a
  // folder could be expected, and two text files for "descriptionFile". No manifest.json is
  // written here, because Parse passes the JSON text directly; the ReadManifest test writes its
  // own.
  ManifestFolder() {
    fs::create_directories(Root() / "payload" / "a");
    fs::create_directories(Root() / "payload" / "b");
    WriteText(Root() / "payload" / "file.txt", "not a folder");
    WriteText(Root() / "notes.txt", "Notes\n");
    // The byte E9 followed by a line feed is not valid UTF-8, since E9 opens a three-byte
    // sequence. The DescriptionFileNotUtf8 row relies on that, so keep this file in raw bytes.
    WriteText(Root() / "latin1.txt", "caf\xE9\n");
  }
  fs::path Root() const { return m_temp.FsPath(); }
  // The file itself need not exist for Parse. Its path tells the parser which folder relative
  // paths such as "payload/a" and "notes.txt" start from.
  std::u16string ManifestPath() const { return Arg(Root() / "manifest.json"); }
  // The default code page, 1252, is also written out in the expected messages of the table, so
  // changing it here means changing those rows too.
  Manifest Parse(const std::string& json, unsigned codePage = 1252) const {
    return ParseManifest(json, ManifestPath(), codePage);
  }

 private:
  za::test::TempFolder m_temp;
};

// Returns a JSON array of count identical lookups: 0 gives "[]", and 2 gives two objects with ", "
// between them. The key is pasted in unescaped, so a backslash or quote in it must already be in
// JSON form.
std::string Lookups(int count, const std::string& key = "K") {
  std::string list;
  for (int i = 0; i < count; ++i)
    list += std::string(i > 0 ? ", " : "") + R"({ "key": ")" + key + R"(", "value": "V" })";
  return "[" + list + "]";
}

TEST(ZaPackManifest, AcceptsTheDocumentedForm) {
  const ManifestFolder folder;
  const Manifest m = folder.Parse(R"({
    // comments are allowed
    "description": "Text shown in the window.\nSecond line.",
    "watched": ["App.exe", "C:\\Program Files\\Vendor\\App\\Tool.exe", "helper.dll"],
    "targets": [
      { "name": "Program", "required": true, "folder": "payload/a",
        "lookups": [ { "key": "SOFTWARE\\Vendor\\App", "value": "InstallDir" } ] },
      { "name": "Shared library", "required": false, "folder": "payload\\b", "system32": true },
      { "name": "Defaults", "folder": "payload/a/", "system32": false, "lookups": )" +
                                  Lookups(32) + R"( }
    ]
  })");
  // The JSON \n is decoded to a line feed and then stored as CR LF.
  EXPECT_EQ(m.Description, "Text shown in the window.\r\nSecond line.");
  EXPECT_EQ(m.Watched, (std::vector<std::string>{"App.exe", "C:\\Program Files\\Vendor\\App\\Tool.exe", "helper.dll"}));
  ASSERT_EQ(m.Targets.size(), 3u);
  // Field holds the target's place in the manifest, in the same form that the refusal messages
  // start with, as in "targets[1].name: missing".
  EXPECT_EQ(m.Targets[0].Field, "targets[0]");
  EXPECT_EQ(m.Targets[0].Name, "Program");
  EXPECT_TRUE(m.Targets[0].Required);
  EXPECT_FALSE(m.Targets[0].System32);
  ASSERT_EQ(m.Targets[0].Lookups.size(), 1u);
  EXPECT_EQ(m.Targets[0].Lookups[0].Key, "SOFTWARE\\Vendor\\App");
  EXPECT_EQ(m.Targets[0].Lookups[0].Value, "InstallDir");
  // FolderText keeps the folder as the manifest spells it, while Folder is the full path, resolved
  // against the manifest's folder.
  EXPECT_EQ(m.Targets[0].FolderText, "payload/a");
  EXPECT_EQ(m.Targets[0].Folder, Arg(folder.Root() / "payload" / "a"));
  EXPECT_FALSE(m.Targets[1].Required);
  EXPECT_TRUE(m.Targets[1].System32);
  EXPECT_TRUE(m.Targets[1].Lookups.empty());
  // The third target has no "required" field, so this pins the default as true.
  EXPECT_TRUE(m.Targets[2].Required);
  // 32 is the highest count accepted; the ThirtyThreeLookups row covers the first one refused. The
  // entries are all alike, so duplicates are accepted as well.
  EXPECT_EQ(m.Targets[2].Lookups.size(), 32u);
}

TEST(ZaPackManifest, OptionalPartsAndLimits) {
  const ManifestFolder folder;
  // An empty description is allowed, though a missing one is refused by the NoDescription row.
  // "watched" and "targets" may both be left out.
  Manifest m = folder.Parse(R"({ "description": "" })");
  EXPECT_EQ(m.Description, "");
  EXPECT_TRUE(m.Watched.empty());
  EXPECT_TRUE(m.Targets.empty());
  // A lone CR, a CR LF pair and a lone LF each become exactly one CR LF. The existing pair must
  // not be doubled.
  m = folder.Parse(R"({ "description": "a\rb\r\nc\n", "watched": [], "targets": [] })");
  EXPECT_EQ(m.Description, "a\r\nb\r\nc\r\n");
  // The name is looked up beside the manifest, and the text of the file gets the same line end
  // conversion as an inline description.
  m = folder.Parse(R"({ "descriptionFile": "notes.txt" })");
  EXPECT_EQ(m.Description, "Notes\r\n");
  // The longest texts.
  const std::string n127(127, 'w'), n255(255, 'n');
  m = folder.Parse(R"({ "description": "", "watched": [")" + n127 + R"("], "targets": [ { "name": ")" + n255 +
                   R"(", "folder": "payload/a", "lookups": [ { "key": ")" + n255 + R"(", "value": ")" + n255 +
                   R"(" } ] } ] })");
  EXPECT_EQ(m.Watched.at(0), n127);
  EXPECT_EQ(m.Targets.at(0).Name, n255);
  EXPECT_EQ(m.Targets.at(0).Lookups.at(0).Value, n255);
  // An absolute folder path.
  std::string absolute = za::Utf16ToUtf8(Arg(folder.Root() / "payload" / "b"));
  std::string escaped;
  // A backslash in the path has to be doubled before the path goes into JSON, or the parser would
  // take it as the start of an escape.
  for (char c : absolute) escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
  m = folder.Parse(R"({ "description": "", "targets": [ { "name": "n", "folder": ")" + escaped +
                   R"(", "system32": true } ] })");
  EXPECT_EQ(m.Targets.at(0).Folder, Arg(folder.Root() / "payload" / "b"));
}

// One row of the table. The name becomes part of the test's name, so it must be unique and use
// only characters that GoogleTest accepts there.
struct BadManifest {
  const char* name;
  std::string json;
  std::string error;  // the message starts with this
};

const std::string kGoodTarget = R"({ "name": "n", "folder": "payload/a", "system32": true })";

// Puts the given JSON after a good target, so the faulty one has index 1. A message that always
// said "targets[0]" would then fail. The argument is pasted as it is and need not be an object.
std::string WithTarget(const std::string& target) {
  return R"({ "description": "d", "targets": [ )" + kGoodTarget + ", " + target + " ] }";
}

// Each row is meant to fail for one reason, so everything else in it has to stay valid; otherwise
// another check could answer first. Texts are measured and checked in code page 1252: in "€uro ✓"
// the euro sign passes, and the message names the check mark. Where a message ends in details that
// vary, such as why a file cannot be read, the row gives only its fixed beginning.
std::vector<BadManifest> BadManifests() {
  // One byte over the limit of 255 for names, keys and values.
  const std::string long256(256, 'x');
  return {
      {"NotJson", "{ \"description\": ", "not valid JSON: "},
      {"TrailingComma", R"({ "description": "d", })", "not valid JSON: "},
      {"NumberBeyondDouble", R"({ "description": "d", "watched": 1e999 })", "not valid JSON: number overflow"},
      {"NotAnObject", R"(["description"])", "the manifest must be a JSON object"},
      {"UnknownTopField", R"({ "description": "d", "colour": "red" })", "colour: unknown field"},
      {"BothDescriptions", R"({ "description": "d", "descriptionFile": "notes.txt" })",
       "description: give either \"description\" or \"descriptionFile\", not both"},
      {"NoDescription", R"({ "watched": [] })", "description: missing"},
      {"DescriptionNotAString", R"({ "description": 5 })", "description: must be a string"},
      {"DescriptionWithNul", R"({ "description": "a\u0000b" })", "description: holds a NUL character"},
      {"DescriptionOutsideTheCodePage", R"({ "description": "ok\nΩ" })",
       "description: \"Ω\" (U+03A9) cannot be represented in code page 1252"},
      {"DescriptionFileNotAString", R"({ "descriptionFile": ["notes.txt"] })", "descriptionFile: must be a string"},
      {"DescriptionFileEmpty", R"({ "descriptionFile": "" })", "descriptionFile: empty"},
      {"DescriptionFileMissing", R"({ "descriptionFile": "missing.txt" })",
       "descriptionFile: \"missing.txt\" cannot be read: "},
      {"DescriptionFileNotUtf8", R"({ "descriptionFile": "latin1.txt" })",
       "descriptionFile: \"latin1.txt\" is not UTF-8 text"},
      {"WatchedNotAnArray", R"({ "description": "d", "watched": "App.exe" })", "watched: must be an array"},
      {"WatchedEntryNotAString", R"({ "description": "d", "watched": ["a.exe", 7] })", "watched[1]: must be a string"},
      {"WatchedEntryEmpty", R"({ "description": "d", "watched": [""] })", "watched[0]: empty"},
      {"WatchedEntryTooLong", R"({ "description": "d", "watched": ["a.exe", ")" + std::string(128, 'w') + R"("] })",
       "watched[1]: longer than 127 bytes (128 bytes in code page 1252)"},
      {"WatchedEntryOutsideTheCodePage", R"({ "description": "d", "watched": ["日本.exe"] })",
       "watched[0]: \"日\" (U+65E5) cannot be represented in code page 1252"},
      {"TargetsNotAnArray", R"({ "description": "d", "targets": {} })", "targets: must be an array"},
      {"TargetNotAnObject", WithTarget("\"payload/a\""), "targets[1]: must be an object"},
      {"UnknownTargetField", WithTarget(R"({ "name": "n", "folder": "payload/a", "system32": true, "path": "x" })"),
       "targets[1].path: unknown field"},
      {"NameMissing", WithTarget(R"({ "folder": "payload/a", "system32": true })"), "targets[1].name: missing"},
      {"NameNotAString", WithTarget(R"({ "name": 1, "folder": "payload/a", "system32": true })"),
       "targets[1].name: must be a string"},
      {"NameTooLong", WithTarget(R"({ "name": ")" + long256 + R"(", "folder": "payload/a", "system32": true })"),
       "targets[1].name: longer than 255 bytes (256 bytes in code page 1252)"},
      {"RequiredNotABoolean", WithTarget(R"({ "name": "n", "required": 1, "folder": "payload/a", "system32": true })"),
       "targets[1].required: must be true or false"},
      {"System32NotABoolean", WithTarget(R"({ "name": "n", "folder": "payload/a", "system32": "true" })"),
       "targets[1].system32: must be true or false"},
      {"System32AndLookups",
       WithTarget(R"({ "name": "n", "folder": "payload/a", "system32": true, "lookups": )" + Lookups(1) + " }"),
       "targets[1]: give either \"system32\": true or \"lookups\", not both"},
      {"NeitherSystem32NorLookups", WithTarget(R"({ "name": "n", "folder": "payload/a" })"),
       "targets[1]: give either \"system32\": true or \"lookups\""},
      {"System32FalseWithoutLookups", WithTarget(R"({ "name": "n", "folder": "payload/a", "system32": false })"),
       "targets[1]: give either \"system32\": true or \"lookups\""},
      {"LookupsNotAnArray", WithTarget(R"({ "name": "n", "folder": "payload/a", "lookups": {} })"),
       "targets[1].lookups: must be an array"},
      {"LookupsEmpty", WithTarget(R"({ "name": "n", "folder": "payload/a", "lookups": [] })"),
       "targets[1].lookups: empty; give 1 to 32 lookups"},
      {"ThirtyThreeLookups", WithTarget(R"({ "name": "n", "folder": "payload/a", "lookups": )" + Lookups(33) + " }"),
       "targets[1].lookups: 33 lookups, at most 32"},
      {"LookupNotAnObject", WithTarget(R"({ "name": "n", "folder": "payload/a", "lookups": ["K"] })"),
       "targets[1].lookups[0]: must be an object"},
      {"UnknownLookupField",
       WithTarget(
           R"({ "name": "n", "folder": "payload/a", "lookups": [ { "key": "K", "value": "V", "hive": "HKLM" } ] })"),
       "targets[1].lookups[0].hive: unknown field"},
      {"KeyMissing", WithTarget(R"({ "name": "n", "folder": "payload/a", "lookups": [ { "value": "V" } ] })"),
       "targets[1].lookups[0].key: missing"},
      {"KeyEmpty", WithTarget(R"({ "name": "n", "folder": "payload/a", "lookups": [ { "key": "", "value": "V" } ] })"),
       "targets[1].lookups[0].key: empty"},
      {"ValueMissing", WithTarget(R"({ "name": "n", "folder": "payload/a", "lookups": [ { "key": "K" } ] })"),
       "targets[1].lookups[0].value: missing"},
      {"ValueNotAString",
       WithTarget(R"({ "name": "n", "folder": "payload/a", "lookups": [ { "key": "K", "value": null } ] })"),
       "targets[1].lookups[0].value: must be a string"},
      {"FourthKeyTooLong",
       WithTarget(R"({ "name": "n", "folder": "payload/a", "lookups": [ { "key": "A", "value": "V" },
                     { "key": "B", "value": "V" }, { "key": "C", "value": "V" }, { "key": ")" +
                  long256 + R"(", "value": "V" } ] })"),
       "targets[1].lookups[3].key: longer than 255 bytes"},
      {"ValueTooLong",
       WithTarget(R"({ "name": "n", "folder": "payload/a", "lookups": [ { "key": "K", "value": ")" + long256 +
                  R"(" } ] })"),
       "targets[1].lookups[0].value: longer than 255 bytes"},
      {"ValueOutsideTheCodePage",
       WithTarget(R"({ "name": "n", "folder": "payload/a", "lookups": [ { "key": "K", "value": "€uro ✓" } ] })"),
       "targets[1].lookups[0].value: \"✓\" (U+2713) cannot be represented in code page 1252"},
      {"FolderMissing", WithTarget(R"({ "name": "n", "system32": true })"), "targets[1].folder: missing"},
      {"FolderNotAString", WithTarget(R"({ "name": "n", "folder": true, "system32": true })"),
       "targets[1].folder: must be a string"},
      {"FolderEmpty", WithTarget(R"({ "name": "n", "folder": "", "system32": true })"), "targets[1].folder: empty"},
      {"FolderDoesNotExist", WithTarget(R"({ "name": "n", "folder": "payload/x", "system32": true })"),
       "targets[1].folder: \"payload/x\" does not exist"},
      {"FolderIsAFile", WithTarget(R"({ "name": "n", "folder": "payload/file.txt", "system32": true })"),
       "targets[1].folder: \"payload/file.txt\" is not a folder"},
  };
}

class ManifestRefusal : public ::testing::TestWithParam<BadManifest> {};

TEST_P(ManifestRefusal, NamesTheField) {
  const ManifestFolder folder;
  const BadManifest& c = GetParam();
  try {
    folder.Parse(c.json);
    // Reached only if Parse returns normally. Without it, a bad manifest that is accepted would
    // pass the test unnoticed.
    ADD_FAILURE() << "accepted";
  } catch (const ZaPackError& e) {
    // Compares just the first c.error.size() characters. A message shorter than that is taken
    // whole and so fails to match, and the full text is printed on failure.
    EXPECT_EQ(std::string(e.what()).substr(0, c.error.size()), c.error) << e.what();
    // Each refusal must fit on one line, also where the message carries text from the JSON parser
    // or the system.
    EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos) << e.what();
  }
}

// The lambda names each case after its row instead of its index, giving for example
// Table/ManifestRefusal.NamesTheField/NotJson.
INSTANTIATE_TEST_SUITE_P(Table, ManifestRefusal, ::testing::ValuesIn(BadManifests()),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(ZaPackManifest, ReadManifestNamesTheFileFirst) {
  const ManifestFolder folder;
  WriteText(folder.Root() / "manifest.json", R"({ "description": "d", "watched": [""] })");
  try {
    // The second argument is the name to show. It differs from the real path here, which proves
    // that the message uses it, followed by the field.
    ReadManifest(folder.ManifestPath(), "my/manifest.json", 1252);
    ADD_FAILURE() << "accepted";
  } catch (const ZaPackError& e) {
    EXPECT_EQ(std::string(e.what()), "my/manifest.json: watched[0]: empty");
  }
  try {
    ReadManifest(Arg(folder.Root() / "none.json"), "none.json", 1252);
    ADD_FAILURE() << "accepted";
  } catch (const ZaPackError& e) {
    // Calling rfind with position 0 can match only at the start, so this is a prefix test. The
    // reason after the colon is left open. With no file to parse, there is no field to name.
    EXPECT_EQ(std::string(e.what()).rfind("\"none.json\" cannot be read: ", 0), 0u) << e.what();
  }
}

// --- What a target's folder may hold -------------------------------------------

TEST(ZaPackTree, ListsSortedWithFolderEntries) {
  za::test::TempFolder temp;
  const fs::path root = temp.FsPath();
  WriteText(root / "b.txt", "b");
  WriteText(root / "a-b" / "x.txt", "x");
  WriteText(root / "a" / "z.txt", "z");
  // An empty folder has no file whose path would imply it, so it needs an entry of its own.
  fs::create_directories(root / "a" / "empty");
  WriteText(Below(root, "é.txt"), "e");
  // The third argument stands in for the real root in Shown, so messages can use the manifest's
  // spelling and not the temporary path.
  const std::vector<ZipItem> items = CollectFolder(Arg(root), "f", "payload/t");
  std::vector<std::string> names;
  for (const ZipItem& item : items) names.push_back(item.Name);
  // Names are ordered by their bytes, with the folder's slash included: "a-b/" precedes "a/"
  // because '-' (2D) is below '/' (2F). Sorting on bare folder names would swap them. The accented
  // name comes last, as its first UTF-8 byte, C3, is above ASCII. The root gets no entry.
  EXPECT_EQ(names,
            (std::vector<std::string>{"a-b/", "a-b/x.txt", "a/", "a/empty/", "a/z.txt", "b.txt", "\xC3\xA9.txt"}));
  EXPECT_TRUE(items[0].Folder);
  EXPECT_FALSE(items[1].Folder);
  EXPECT_EQ(items[1].Size, 1u);
  EXPECT_EQ(items[1].Shown, "payload/t/a-b/x.txt");
  // Shown drops the closing slash that Name carries for a folder.
  EXPECT_EQ(items[3].Shown, "payload/t/a/empty");
}

}  // namespace
}  // namespace za::pack
