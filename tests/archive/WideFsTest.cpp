// The file-layer contract: the same expectations hold for the POSIX backend
// (native run) and the Win32 backend (under Wine), and on Win32 for both the
// wide and the ANSI entry points.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "WideClasses.h"
#include "WideSysUtils.h"
#include "WideSystem.h"

namespace za {
namespace {

// Runs the file layer on real files in a fresh temporary folder for each test, then checks the
// character and path conversions under it on fixed strings. The fixture sets the global
// UnicodePlatform from the test parameter before the first call to the layer and restores it at
// the end, so each test built on it runs once per value. Tests name paths with Path, create files
// with MakeFile, and look at the outcome through the layer's queries, ReadAll or FoundNames.
// WideFsLastError has to be read straight after the failing call, before another call can replace
// the number.
std::u16string Wide(std::string_view ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// The layer is given backslashes on both backends, while the temporary folder of a POSIX system
// comes with forward slashes.
std::u16string Backslashed(std::u16string text) {
  for (char16_t& c : text)
    if (c == u'/') c = u'\\';
  return text;
}

// Adds a separator only where none stands: both "C:\\" and "C:" joined with "x" give "C:\\x".
std::u16string Joined(const std::u16string& folder, std::u16string_view name) {
  return folder.ends_with(u'\\') ? folder + std::u16string(name) : folder + u"\\" + std::u16string(name);
}

// The date and time fields of an MS-DOS value as seconds since 1970, as if
// they were UTC; -1 for an invalid date.
std::int64_t DosFieldSeconds(std::uint32_t dos) {
  using namespace std::chrono;
  // The upper 16 bits hold the date: years since 1980 from bit 25, the month from bit 21 and the
  // day from bit 16. A zero month or day, or a day such as 31 April, makes the date invalid.
  const year_month_day date{year{static_cast<int>((dos >> 25) & 0x7F) + 1980}, month{(dos >> 21) & 0x0F},
                            day{(dos >> 16) & 0x1F}};
  if (!date.ok()) return -1;
  const std::int64_t days = sys_days{date}.time_since_epoch().count();
  // The lower 16 bits hold the time, with seconds in steps of two: 56 seconds are stored as 28.
  // These fields are not checked for range.
  return days * 86400 + ((dos >> 11) & 0x1F) * 3600 + ((dos >> 5) & 0x3F) * 60 + (dos & 0x1F) * 2;
}

// Returns a set because the order of a search depends on the file system. A failed search gives an
// empty set, so tests that care about the reason call WideFsFindFirst themselves.
std::set<std::u16string> FoundNames(const std::u16string& pattern) {
  std::set<std::u16string> names;
  TWideFindData data;
  const TWideFindHandle search = WideFsFindFirst(pattern, data);
  if (!search.Valid()) return names;
  // The successful first call has already filled data, so that entry is handled before the next
  // one is asked for.
  do {
    if (data.Name != u"." && data.Name != u"..") names.insert(data.Name);
  } while (WideFsFindNext(search, data));
  return names;
}

// Owns a fresh folder below the system's temporary folder. The parameter
// picks the wide (true) or the ANSI (false) entry points; the POSIX backend
// has a single form and simply runs twice.
class WideFsTest : public ::testing::TestWithParam<bool> {
 protected:
  // The old value is saved before the body overwrites the global.
  WideFsTest() : m_savedUnicodePlatform(UnicodePlatform) {
    UnicodePlatform = GetParam();
    std::error_code error;
    const std::filesystem::path base = std::filesystem::temp_directory_path(error);
    // Trailing backslashes are cut, but a lone backslash is kept because it is the root.
    std::u16string wideBase = Backslashed(base.u16string());
    while (wideBase.size() > 1 && wideBase.ends_with(u'\\')) wideBase.pop_back();
    std::random_device random;
    // Creating a folder that exists fails, so success proves that the folder is new and belongs to
    // this test alone. A clash with another run just tries the next random number, at most 20
    // times.
    for (int attempt = 0; attempt < 20 && m_root.empty(); ++attempt) {
      const std::string name = "widefs-" + std::to_string(random());
      if (WideFsCreateFolder(Joined(wideBase, Wide(name)))) {
        // Both forms are set together and only after success; an empty m_rootPath tells the
        // destructor that there is nothing to remove.
        m_root = Joined(wideBase, Wide(name));
        m_rootPath = base / name;
      }
    }
    // The fatal assertions return from the function and so cannot be used in a constructor.
    if (m_root.empty()) ADD_FAILURE() << "no temporary folder below " << base.string();
  }

  ~WideFsTest() override {
    // Comes before the early return, so the global is restored even when no folder was made.
    UnicodePlatform = m_savedUnicodePlatform;
    if (m_rootPath.empty()) return;
    // Read-only files would stop the removal on Windows. The walk stops
    // quietly where the runtime cannot follow (paths past MAX_PATH under
    // mingw's runtime) instead of throwing from the destructor.
    std::error_code error;
    // Kept apart from error, which ends the walk: a file whose permissions cannot be changed must
    // not stop the loop from reaching the others.
    std::error_code ignored;
    for (auto it = std::filesystem::recursive_directory_iterator(m_rootPath, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_write, std::filesystem::perm_options::add,
                                   ignored);
    // Runs even if the walk stopped early, and removes what it can without throwing.
    std::filesystem::remove_all(m_rootPath, ignored);
  }

  std::u16string Path(std::u16string_view relative) const { return Joined(m_root, relative); }

  // The stream is gone when this returns, so the test can reopen, change or delete the file at
  // once. The folder must exist already; an existing file is emptied first.
  void MakeFile(std::u16string_view relative, std::string_view content = "data") const {
    TWideFileStream stream(Path(relative), fmCreate);
    stream.WriteBuffer(content.data(), content.size());
  }

  // Takes the length from the stream and not from a terminator, so zero bytes in the file are kept
  // and can be compared.
  static std::string ReadAll(const std::u16string& path) {
    TWideFileStream stream(path, fmOpenRead);
    std::string content(static_cast<std::size_t>(stream.Size()), '\0');
    stream.ReadBuffer(content.data(), content.size());
    return content;
  }

  // The same folder twice: m_root with backslashes for the layer under test, m_rootPath in native
  // form for the standard library, which does the cleanup independently of that layer.
  std::u16string m_root;
  std::filesystem::path m_rootPath;

 private:
  bool m_savedUnicodePlatform;
};

std::string EntryPointName(const ::testing::TestParamInfo<bool>& info) { return info.param ? "Wide" : "Ansi"; }

INSTANTIATE_TEST_SUITE_P(EntryPoints, WideFsTest, ::testing::Bool(), EntryPointName);

TEST_P(WideFsTest, ForceFoldersRejectsAnEmptyPath) {
  // Caught by hand because EXPECT_THROW would check the type but not the message.
  try {
    WideFsForceFolders(u"");
    FAIL() << "no exception";
  } catch (const EWideFsError& e) {
    EXPECT_STREQ(e.what(), "Unable to create directory");
  }
}

TEST_P(WideFsTest, ForceFoldersTakesDrivesAndRootsAsDone) {
  // These paths lie outside the fixture's folder, so only the result is checked. Even the bare
  // name "x" counts as done.
  for (const std::u16string path : {u"C:", u"C:\\", u"\\", u"x"}) EXPECT_TRUE(WideFsForceFolders(path));
}

TEST_P(WideFsTest, ForceFoldersCreatesMissingLevelsTopDown) {
  // The trailing backslash must not count as a further, empty level.
  ASSERT_TRUE(WideFsForceFolders(Path(u"one\\two\\three\\")));
  for (const std::u16string level : {u"one", u"one\\two", u"one\\two\\three"})
    EXPECT_TRUE(WideFsFolderExists(Path(level))) << Utf16ToUtf8(level);
  // Levels that exist already are a success, so callers may repeat the call.
  EXPECT_TRUE(WideFsForceFolders(Path(u"one\\two\\three")));
}

TEST_P(WideFsTest, ForceFoldersFailsWhereAFileStands) {
  MakeFile(u"file");
  EXPECT_FALSE(WideFsForceFolders(Path(u"file")));
  // The file blocks the level below it, and that failure must come back through the deeper level
  // too. The checks after it make sure that nothing was created and the file survived.
  EXPECT_FALSE(WideFsForceFolders(Path(u"file\\sub\\deeper")));
  EXPECT_FALSE(WideFsFolderExists(Path(u"file\\sub")));
  EXPECT_TRUE(WideFsFileExists(Path(u"file")));
}

TEST_P(WideFsTest, QueriesTellFilesFromFolders) {
  MakeFile(u"file.txt");
  ASSERT_TRUE(WideFsCreateFolder(Path(u"folder")));
  struct Case {
    const char* label;
    std::u16string_view name;
    bool isFile, isFolder;
  };
  for (const Case& c : {Case{"File", u"file.txt", true, false}, Case{"Folder", u"folder", false, true},
                        Case{"Missing", u"missing.txt", false, false},
                        Case{"BelowMissingFolder", u"missing\\file.txt", false, false}}) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(WideFsFileExists(Path(c.name)), c.isFile);
    EXPECT_EQ(WideFsFolderExists(Path(c.name)), c.isFolder);
    // Only files have an age: a folder that exists gives -1, just like a missing name.
    EXPECT_EQ(WideFsFileAge(Path(c.name)) != -1, c.isFile);
  }
}

TEST_P(WideFsTest, FileAgeIsTheLocalWriteTimeInDosForm) {
  MakeFile(u"file.txt");
  const std::int32_t age = WideFsFileAge(Path(u"file.txt"));
  ASSERT_NE(age, -1);
  const std::int64_t fileLocal = DosFieldSeconds(static_cast<std::uint32_t>(age));
  ASSERT_NE(fileLocal, -1) << std::hex << age;
  // The expectation comes from the layer's own local conversion: the C
  // runtime's idea of the zone can differ from the system's (under Wine a TZ
  // name is not understood by the runtime).
  const std::int64_t nowUtc =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // File times count steps of 100 nanoseconds from 1601, which lies 11644473600 seconds before
  // 1970; one second is 10000000 steps.
  const auto nowFileTime = static_cast<std::uint64_t>(nowUtc + 11644473600) * 10000000;
  const std::int64_t nowLocal = DosFieldSeconds(static_cast<std::uint32_t>(WideFsFileTimeToDosLocal(nowFileTime)));
  // Both values are local, so the zone cancels out. The minute allows for the two-second steps of
  // the format and for the time passed since the file was written.
  EXPECT_LE(std::abs(fileLocal - nowLocal), 60);
  // No zone is more than 14 hours away from UTC; a wrong epoch or unit is.
  EXPECT_LE(std::abs(nowLocal - nowUtc), 14 * 3600 + 60);
}

TEST_P(WideFsTest, AttributesRoundTripReadOnlyAndDirectory) {
  MakeFile(u"file.txt");
  ASSERT_TRUE(WideFsCreateFolder(Path(u"folder")));
  // Only read-only and directory are compared: hidden, system and archive
  // differ between Windows, Wine and POSIX.
  constexpr std::uint32_t kCompared = kAttrReadOnly | kAttrDirectory;
  struct Case {
    const char* label;
    std::uint32_t set, expected;
  };
  // The cases share one file and build on each other: "Cleared" shows that the read-only bit set
  // just before comes off again, and "Normal" does the same after 0x27. Reordering them would lose
  // that.
  for (const Case& c : {Case{"ReadOnly", kAttrReadOnly, kAttrReadOnly}, Case{"Cleared", 0, 0},
                        Case{"ReadOnlyHiddenSystemArchive", 0x27, kAttrReadOnly}, Case{"Normal", kAttrNormal, 0},
                        Case{"Archive", kAttrArchive, 0}}) {
    SCOPED_TRACE(c.label);
    ASSERT_TRUE(WideFsSetAttributes(Path(u"file.txt"), c.set));
    const std::uint32_t attributes = WideFsGetAttributes(Path(u"file.txt"));
    // Checked before masking, because the mask would turn the failure value into something that
    // looks like attributes.
    ASSERT_NE(attributes, kInvalidFileAttributes);
    EXPECT_EQ(attributes & kCompared, c.expected);
  }
  EXPECT_EQ(WideFsGetAttributes(Path(u"folder")) & kCompared, kAttrDirectory);
  EXPECT_EQ(WideFsGetAttributes(Path(u"missing")), kInvalidFileAttributes);
  EXPECT_FALSE(WideFsSetAttributes(Path(u"missing"), 0));
}

TEST_P(WideFsTest, DeleteFileRemovesWritableFilesOnly) {
  MakeFile(u"file.txt");
  ASSERT_TRUE(WideFsCreateFolder(Path(u"folder")));
  ASSERT_TRUE(WideFsSetAttributes(Path(u"file.txt"), kAttrReadOnly));
  // Both backends must refuse a read-only file, although POSIX systems by themselves would let the
  // owner of the folder remove it.
  EXPECT_FALSE(WideFsDeleteFile(Path(u"file.txt")));
  EXPECT_EQ(WideFsLastError(), kErrorAccessDenied);
  ASSERT_TRUE(WideFsSetAttributes(Path(u"file.txt"), 0));
  EXPECT_TRUE(WideFsDeleteFile(Path(u"file.txt")));
  EXPECT_FALSE(WideFsFileExists(Path(u"file.txt")));
  EXPECT_FALSE(WideFsDeleteFile(Path(u"file.txt")));
  // The second deletion tells a missing file from a refused one by its error number.
  EXPECT_EQ(WideFsLastError(), kErrorFileNotFound);
  // A folder is refused even when empty; this call is for files alone.
  EXPECT_FALSE(WideFsDeleteFile(Path(u"folder")));
  EXPECT_TRUE(WideFsFolderExists(Path(u"folder")));
}

TEST_P(WideFsTest, FailuresLeaveWindowsErrorNumbers) {
  MakeFile(u"file.txt");
  TWideFindData data;
  struct Case {
    const char* label;
    // The functions report failure in different ways, as false, an invalid search, or a special
    // attribute or handle value. Each lambda turns its own into a bool, so one loop can check them
    // all.
    std::function<bool()> call;  // true when the call failed as it should
    std::uint32_t error;
  };
  // A missing last part gives kErrorFileNotFound, while a missing folder on the way to it gives
  // kErrorPathNotFound. An existing name blocks a new folder with the same number whether it is a
  // file or a folder.
  const std::vector<Case> cases = {
      {"CreateExistingFolder", [&] { return !WideFsCreateFolder(m_root); }, kErrorAlreadyExists},
      {"CreateFolderOverFile", [&] { return !WideFsCreateFolder(Path(u"file.txt")); }, kErrorAlreadyExists},
      {"CreateFolderBelowMissing", [&] { return !WideFsCreateFolder(Path(u"missing\\sub")); }, kErrorPathNotFound},
      {"FindMissingFile", [&] { return !WideFsFindFirst(Path(u"missing.txt"), data).Valid(); }, kErrorFileNotFound},
      {"FindBelowMissingFolder", [&] { return !WideFsFindFirst(Path(u"missing\\x.txt"), data).Valid(); },
       kErrorPathNotFound},
      {"AttributesOfMissingFile", [&] { return WideFsGetAttributes(Path(u"missing.txt")) == kInvalidFileAttributes; },
       kErrorFileNotFound},
      {"OpenMissingFile",
       [&] {
         return WideFsCreateFile(Path(u"missing.txt"), kGenericRead, 0, kOpenExisting, kAttrNormal) ==
                kInvalidNativeHandle;
       },
       kErrorFileNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_TRUE(c.call());
    EXPECT_EQ(WideFsLastError(), c.error);
  }
}

TEST_P(WideFsTest, FindMatchesWildcardsAsWindowsDoes) {
  // The names are chosen to tell the patterns apart: one extension in upper case, one name without
  // a dot, and "ab.dat", which "a*" takes but "?.txt" does not.
  for (const std::u16string name : {u"a.txt", u"b.TXT", u"noext", u"ab.dat"}) MakeFile(name);
  ASSERT_TRUE(WideFsCreateFolder(Path(u"sub")));
  struct Case {
    const char* label;
    std::u16string_view pattern;
    std::set<std::u16string> names;
  };
  const std::vector<Case> cases = {
      {"Star", u"*", {u"a.txt", u"b.TXT", u"noext", u"ab.dat", u"sub"}},
      {"StarDotStarTakesNamesWithoutDot", u"*.*", {u"a.txt", u"b.TXT", u"noext", u"ab.dat", u"sub"}},
      {"ExtensionIgnoresCase", u"*.txt", {u"a.txt", u"b.TXT"}},
      {"QuestionIsOneCharacter", u"?.txt", {u"a.txt", u"b.TXT"}},
      {"Prefix", u"a*", {u"a.txt", u"ab.dat"}},
      {"Exact", u"noext", {u"noext"}},
      {"NoMatch", u"z*", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(FoundNames(Path(c.pattern)), c.names);
  }
  TWideFindData data;
  // FoundNames hides why its set is empty. A pattern without a match has to fail in the first
  // call, with the same number as a missing file.
  EXPECT_FALSE(WideFsFindFirst(Path(u"z*"), data).Valid());
  EXPECT_EQ(WideFsLastError(), kErrorFileNotFound);
}

TEST_P(WideFsTest, FindListsDotEntriesFirstAndDescribesEach) {
  MakeFile(u"file.txt", "12345");
  ASSERT_TRUE(WideFsCreateFolder(Path(u"sub")));
  std::vector<TWideFindData> found;
  TWideFindData data;
  const TWideFindHandle search = WideFsFindFirst(Path(u"*"), data);
  ASSERT_TRUE(search.Valid());
  // Each entry is copied before the next call overwrites data.
  do found.push_back(data);
  while (WideFsFindNext(search, data));
  // The two dot entries, the file and the folder. The assertion is fatal because the next lines
  // index into the vector.
  ASSERT_EQ(found.size(), 4u);
  EXPECT_EQ(found[0].Name, u".");
  EXPECT_EQ(found[1].Name, u"..");
  for (const TWideFindData& entry : found) {
    SCOPED_TRACE(Utf16ToUtf8(entry.Name));
    // The dot entries count as folders too, so the file is the only entry without the bit.
    EXPECT_EQ((entry.Attributes & kAttrDirectory) != 0, entry.Name != u"file.txt");
    if (entry.Name == u"file.txt") {
      EXPECT_EQ(entry.Size, 5u);
    }
    EXPECT_NE(entry.LastWriteTime, 0u);
  }
  // The file queries take a name as it is, never as a pattern.
  EXPECT_FALSE(WideFsFileExists(Path(u"*")));
  EXPECT_FALSE(WideFsFileExists(Path(u"*.txt")));
  EXPECT_EQ(WideFsFileAge(Path(u"*.txt")), -1);
}

TEST_P(WideFsTest, NonAsciiNamesRoundTrip) {
  if (!GetParam()) GTEST_SKIP() << "the ANSI code page cannot hold these names";
  const std::u16string folder = u"\u00e9t\u00e9";
  const std::u16string name = u"caf\u00e9 \u65e5\u672c.txt";
  ASSERT_TRUE(WideFsForceFolders(Path(folder + u"\\" + folder)));
  const std::u16string path = Path(folder + u"\\" + name);
  MakeFile(folder + u"\\" + name, "bonjour");
  EXPECT_TRUE(WideFsFileExists(path));
  EXPECT_EQ(ReadAll(path), "bonjour");
  // A search for the exact name returns the name as stored, so this shows that it was written
  // without loss.
  EXPECT_EQ(FoundNames(path), std::set<std::u16string>{name});
  EXPECT_EQ(FoundNames(Path(folder + u"\\caf?*")), std::set<std::u16string>{name});
  // Patterns ignore case beyond ASCII too (exact names follow the file system).
  EXPECT_EQ(FoundNames(Path(u"\u00c9T*")), std::set<std::u16string>{folder});
  EXPECT_TRUE(WideFsDeleteFile(path));
  EXPECT_FALSE(WideFsFileExists(path));
}

TEST_P(WideFsTest, FullPathResolvesDotsAndRelativeNames) {
  // Neither a nor b exists, so the path is resolved as text alone: ".." cancels a and "."
  // disappears.
  EXPECT_EQ(WideFsFullPath(Path(u"a\\..\\b\\.\\c.txt")), Path(u"b\\c.txt"));
  // A trailing backslash survives.
  EXPECT_EQ(WideFsFullPath(Path(u"a\\")), Path(u"a\\"));
  const std::u16string current = WideFsCurrentFolder();
  ASSERT_FALSE(current.empty());
  EXPECT_TRUE(WideFsFolderExists(current));
  // Joined also covers a current folder that is a root and already ends in a backslash.
  EXPECT_EQ(WideFsFullPath(u"relative.txt"), Joined(current, u"relative.txt"));
}

TEST_P(WideFsTest, SystemErrorTextIsTrimmedOrNamesTheCode) {
  for (const std::uint32_t code : {kErrorFileNotFound, kErrorAccessDenied, kErrorAlreadyExists}) {
    const std::u16string text = WideFsSystemErrorText(code);
    SCOPED_TRACE(Utf16ToUtf8(text));
    ASSERT_FALSE(text.empty());
    // Characters up to the space include line breaks and tabs, so this one comparison rules out
    // all of them at either end. Windows ends its own messages with a line break.
    EXPECT_GT(text.front(), u' ');
    EXPECT_GT(text.back(), u' ');
    EXPECT_FALSE(text.starts_with(u"Unspecified error"));
  }
  EXPECT_NE(WideFsSystemErrorText(kErrorFileNotFound), WideFsSystemErrorText(kErrorAccessDenied));
  // An unknown code is printed as a signed 32-bit number: 0xE0001234 is 3758101044, and less
  // 4294967296 that is -536866252.
  EXPECT_EQ(WideFsSystemErrorText(0xE0001234), u"Unspecified error (-536866252) from system.");
}

TEST_P(WideFsTest, PathsPastMaxPathWorkLikeShortOnes) {
  // The ANSI entry points of Windows stop at MAX_PATH.
  if (!UnicodePlatform) GTEST_SKIP() << "the ANSI entry points stop at MAX_PATH";
  const std::u16string level = u"a-folder-name-of-forty-characters-length";
  // Each round adds 41 characters, the name and its backslash, until the full path exceeds 300 and
  // so lies well past the 260 of MAX_PATH. Single names stay short because file systems limit
  // those separately.
  std::u16string folders;
  while (Path(folders).size() <= 300) folders += level + u"\\";
  const std::u16string file = Path(folders + u"file.txt");
  ASSERT_TRUE(WideFsForceFolders(Path(folders)));
  EXPECT_TRUE(WideFsFolderExists(Path(folders)));
  MakeFile(folders + u"file.txt", "deep");
  EXPECT_EQ(ReadAll(file), "deep");
  EXPECT_EQ(FoundNames(Path(folders + u"*.txt")), std::set<std::u16string>{u"file.txt"});

  // 2020-06-15 12:34:56 as an MS-DOS date and time, read back as local time.
  constexpr std::uint16_t kDosDate = (40 << 9) | (6 << 5) | 15;
  // The seconds are even, so halving them loses nothing and the value can be compared exactly
  // later.
  constexpr std::uint16_t kDosTime = (12 << 11) | (34 << 5) | (56 / 2);
  // Opened after the content was written, so no later write replaces the time set here. Changing
  // the time needs write access.
  const TWideFsNativeHandle handle = WideFsCreateFile(file, kGenericWrite, 0, kOpenExisting, kAttrNormal);
  ASSERT_NE(handle, kInvalidNativeHandle) << WideFsLastError();
  EXPECT_TRUE(WideFsHandleSetDosTime(handle, kDosDate, kDosTime));
  // This is a plain handle without an owner, so it is closed by hand, before the file is queried
  // and deleted.
  WideFsHandleClose(handle);
  // The date goes into the upper half and the time into the lower: 20687 << 16 | 25692. The year
  // field of 40 keeps the shifted value within a signed 32-bit integer.
  EXPECT_EQ(WideFsFileAge(file), (kDosDate << 16) | kDosTime);

  ASSERT_TRUE(WideFsSetAttributes(file, kAttrReadOnly));
  EXPECT_EQ(WideFsGetAttributes(file) & (kAttrReadOnly | kAttrDirectory), kAttrReadOnly);
  EXPECT_EQ(WideFsGetAttributes(Path(folders)) & kAttrDirectory, kAttrDirectory);

  // "." and ".." and forward slashes are resolved before the long form
  // reaches the system, which would take them as names.
  const std::u16string dotted = Path(folders + u".\\..\\" + level + u"/file.txt");
  // After the "." is dropped, ".." leaves the last level and the next part enters it again, so the
  // path names the same file as before.
  EXPECT_TRUE(WideFsFileExists(dotted));
  EXPECT_EQ(WideFsGetAttributes(dotted) & kAttrReadOnly, kAttrReadOnly);

  // Deletion refuses a read-only file, so the bit set above has to come off first.
  ASSERT_TRUE(WideFsSetAttributes(file, 0));
  EXPECT_TRUE(WideFsDeleteFile(file));
  EXPECT_FALSE(WideFsFileExists(file));
}

// The character layer under the file layer: both backends convert a code
// page the tests switch to alike and step over its double-byte characters.
struct AnsiCase {
  const char* label;
  unsigned codePage;
  std::string_view ansi;
  std::u16string_view wide;
  std::size_t firstCharLength;
};

class AnsiCodePageTest : public ::testing::TestWithParam<AnsiCase> {};

TEST_P(AnsiCodePageTest, ConvertsBothWaysAndStepsByCharacters) {
  const AnsiCase& c = GetParam();
  // A named object, since a temporary would be gone before the conversions on the next lines.
  const TAnsiCodePageForTests codePage(c.codePage);
  EXPECT_EQ(AnsiToWide(c.ansi), c.wide);
  EXPECT_EQ(WideToAnsi(c.wide), c.ansi);
  EXPECT_EQ(AnsiCharLength(c.ansi, 0), c.firstCharLength);
}

// The byte 0x5C is a backslash on its own but can also be the second half of a double-byte
// character. "\x95\x5C" is therefore one character in code page 932 and two in 1252, where code
// that looks for separators byte by byte would go wrong in the first. The literal before "b" is
// split because the hex escape would otherwise take the letter as a further digit.
INSTANTIATE_TEST_SUITE_P(Cases, AnsiCodePageTest,
                         ::testing::Values(AnsiCase{"Cp932TrailBackslash", 932, "\x95\x5C", u"\u8868", 2},
                                           AnsiCase{"Cp932TrailLetter", 932,
                                                    "\x82\x61"
                                                    "b",
                                                    u"\uFF22b", 2},
                                           AnsiCase{"Cp932AsciiBeforeDoubleByte", 932, "a\x83\x5C", u"a\u30BD", 1},
                                           AnsiCase{"Cp932SingleByteKana", 932, "\xB1\x5C", u"\uFF71\\", 1},
                                           AnsiCase{"Cp1252SameBytes", 1252, "\x95\x5C", u"\u2022\\", 1},
                                           AnsiCase{"Cp1252Euro", 1252, "\x80", u"\u20AC", 1}),
                         [](const auto& testInfo) { return std::string(testInfo.param.label); });

TEST(AnsiCharLengthTest, LoneLeadByteIsOneCharacter) {
  const TAnsiCodePageForTests codePage(932);
  EXPECT_EQ(AnsiCharLength("a\x95", 1), 1u);
  // The explicit length keeps the zero byte, at which a plain literal would end. The zero is not a
  // second half, so the lead byte counts alone.
  EXPECT_EQ(AnsiCharLength(std::string_view("\x95\0", 2), 0), 1u);
}

// "<L>" in a case stands for a name of 250 characters, which makes the path
// long enough for the "\\?\" form.
struct SystemPathCase {
  // windows is what the Win32 backend must return for path; the other backend returns path itself.
  const char* label;
  std::u16string_view path, windows;
};

// Replaces the first mark only, which is enough as no case has more than one. Text without a mark
// comes back unchanged and stays short.
std::u16string WithLongName(std::u16string_view text) {
  std::u16string result(text);
  if (const std::size_t at = result.find(u"<L>"); at != std::u16string::npos)
    result.replace(at, 3, std::u16string(250, u'n'));
  return result;
}

class SystemPathTest : public ::testing::TestWithParam<SystemPathCase> {};

TEST_P(SystemPathTest, LongAbsolutePathsGetTheLongForm) {
  const SystemPathCase& c = GetParam();
  const std::u16string path = WithLongName(c.path);
  // The Win32 backend, the one with device names, has the MAX_PATH limit;
  // the native build passes every path as given.
  const std::u16string expected = WideFsHasDeviceNames() ? WithLongName(c.windows) : path;
  // Compared as UTF-8 so that a failure prints readable paths.
  EXPECT_EQ(Utf16ToUtf8(WideFsSystemPath(path)), Utf16ToUtf8(expected));
}

// In "DotsAndSlashes" the "." and the empty part vanish and the two ".." remove b and a, which
// leaves f.txt below the long name. Further ".." cannot climb above the drive or the share.
// Relative, rooted and drive-relative paths stay as they are because their meaning depends on the
// current folder or drive, and a path already in the long form is not resolved again, so its ".."
// remains.
INSTANTIATE_TEST_SUITE_P(
    Cases, SystemPathTest,
    ::testing::Values(SystemPathCase{"ShortAbsolute", u"C:\\a\\..\\b.txt", u"C:\\a\\..\\b.txt"},
                      SystemPathCase{"Drive", u"C:\\<L>\\f.txt", u"\\\\?\\C:\\<L>\\f.txt"},
                      SystemPathCase{"DotsAndSlashes", u"c:/<L>/./a//b/../../f.txt", u"\\\\?\\c:\\<L>\\f.txt"},
                      SystemPathCase{"DotsStopAtTheDrive", u"C:\\..\\..\\<L>", u"\\\\?\\C:\\<L>"},
                      SystemPathCase{"TrailingBackslashKept", u"C:\\<L>\\", u"\\\\?\\C:\\<L>\\"},
                      SystemPathCase{"Share", u"\\\\server\\share\\<L>\\f", u"\\\\?\\UNC\\server\\share\\<L>\\f"},
                      SystemPathCase{"DotsStopAtTheShare", u"\\\\server\\share\\..\\<L>",
                                     u"\\\\?\\UNC\\server\\share\\<L>"},
                      SystemPathCase{"Relative", u"<L>\\..\\f", u"<L>\\..\\f"},
                      SystemPathCase{"RootedWithoutDrive", u"\\<L>\\f", u"\\<L>\\f"},
                      SystemPathCase{"DriveRelative", u"C:<L>\\f", u"C:<L>\\f"},
                      SystemPathCase{"AlreadyLongForm", u"\\\\?\\C:\\<L>\\..\\f", u"\\\\?\\C:\\<L>\\..\\f"}),
    [](const auto& testInfo) { return std::string(testInfo.param.label); });

// Adds nothing to the fixture but a suite name of its own.
class WideFileStreamTest : public WideFsTest {};

// Parameters given to the base suite do not carry over to a derived one, so they are listed again.
INSTANTIATE_TEST_SUITE_P(EntryPoints, WideFileStreamTest, ::testing::Bool(), EntryPointName);

TEST_P(WideFileStreamTest, ReadsWritesSeeksAndResizes) {
  {
    TWideFileStream stream(Path(u"file.bin"), fmCreate);
    stream.WriteBuffer("hello world", 11);
    EXPECT_EQ(stream.Size(), 11);
    EXPECT_EQ(stream.Position(), 11);
    // Five back from the end at 11 gives 6, the start of "world".
    EXPECT_EQ(stream.Seek(-5, TSeekOrigin::soEnd), 6);
    char word[5] = {};
    stream.ReadBuffer(word, sizeof word);
    EXPECT_EQ(std::string(word, sizeof word), "world");
    // At the end a read returns 0 and raises nothing.
    EXPECT_EQ(stream.Read(word, sizeof word), 0u);
    EXPECT_EQ(stream.Seek(-3, TSeekOrigin::soCurrent), 8);
    // The position was 8, beyond the new end, and is pulled back to 5. Growing to 8 afterwards
    // leaves it at 5.
    stream.SetSize(5);
    EXPECT_EQ(stream.Size(), 5);
    EXPECT_EQ(stream.Position(), 5);
    stream.SetSize(8);
    EXPECT_EQ(stream.Size(), 8);
    EXPECT_EQ(stream.Position(), 5);
    // Seeking past the end is allowed and does not lengthen the file, as the 8 bytes read back at
    // the end show.
    EXPECT_EQ(stream.Seek(100, TSeekOrigin::soBeginning), 100);
    EXPECT_EQ(stream.Read(word, sizeof word), 0u);
    EXPECT_THROW(stream.Seek(-1, TSeekOrigin::soBeginning), EStreamError);
  }
  // The length is given because the text holds zero bytes: the part regained by growing reads as
  // zeros, not as the old " wo".
  EXPECT_EQ(ReadAll(Path(u"file.bin")), std::string("hello\0\0\0", 8));
}

TEST_P(WideFileStreamTest, CreateEmptiesAnExistingFile) {
  // Longer than the new text, so any leftover would show in the final comparison.
  MakeFile(u"file.bin", "old content");
  {
    TWideFileStream stream(Path(u"file.bin"), fmCreate);
    EXPECT_EQ(stream.Size(), 0);
    stream.WriteBuffer("new", 3);
  }
  EXPECT_EQ(ReadAll(Path(u"file.bin")), "new");
}

TEST_P(WideFileStreamTest, OpenModesGrantTheirAccess) {
  struct Case {
    const char* label;
    std::uint16_t mode;
    bool canRead, canWrite;
  };
  for (const Case& c : {Case{"Read", fmOpenRead | fmShareDenyNone, true, false},
                        Case{"Write", fmOpenWrite | fmShareDenyWrite, false, true},
                        Case{"ReadWrite", fmOpenReadWrite | fmShareExclusive, true, true}}) {
    SCOPED_TRACE(c.label);
    // Written anew in each round, since a writing case leaves "wxyz" behind. The stream of the
    // round before is closed by then, which the exclusive mode needs.
    MakeFile(u"file.bin", "abcd");
    TWideFileStream stream(Path(u"file.bin"), c.mode);
    char buffer[4] = {};
    if (c.canRead) {
      EXPECT_EQ(stream.Read(buffer, sizeof buffer), 4u);
      EXPECT_EQ(std::string(buffer, sizeof buffer), "abcd");
    } else {
      // The missing right shows when the stream is used; opening it succeeds.
      EXPECT_THROW(stream.Read(buffer, sizeof buffer), EReadError);
    }
    // A successful read has moved to the end, so the write starts from the beginning again.
    stream.SetPosition(0);
    if (c.canWrite) {
      EXPECT_EQ(stream.Write("wxyz", 4), 4u);
    } else {
      EXPECT_THROW(stream.Write("wxyz", 4), EWriteError);
    }
  }
}

TEST_P(WideFileStreamTest, CreateErrorNamesTheFullPathAndTheReason) {
  // A folder where the file should be stops the creation on every platform,
  // also for an administrator or root.
  ASSERT_TRUE(WideFsCreateFolder(Path(u"target")));
  try {
    // The ".\\" in the name is there to show that the message holds the resolved path and not the
    // one passed in.
    TWideFileStream stream(Path(u".\\target"), fmCreate);
    FAIL() << "no exception";
  } catch (const EFCreateError& e) {
    // The reason is taken from the layer itself because the system's wording depends on its
    // language.
    const std::string expected = "Cannot create file \"" + WideToAnsi(Path(u"target")) + "\". " +
                                 WideToAnsi(WideFsSystemErrorText(kErrorAccessDenied));
    EXPECT_EQ(e.what(), expected);
  }
}

TEST_P(WideFileStreamTest, OpenErrorNamesTheFullPathAndTheReason) {
  MakeFile(u"file.bin");
  struct Case {
    const char* label;
    std::u16string_view name;
    std::uint16_t mode;
    std::uint32_t error;
  };
  // The last two cases name a file that exists, so the mode alone causes the failure: 0x0003 is no
  // defined access and 0x0050 no defined sharing.
  for (const Case& c : {Case{"MissingFile", u"missing.bin", fmOpenRead, kErrorFileNotFound},
                        Case{"UndefinedAccess", u"file.bin", 0x0003, kErrorInvalidParameter},
                        Case{"UndefinedSharing", u"file.bin", fmOpenRead | 0x0050, kErrorInvalidParameter}}) {
    SCOPED_TRACE(c.label);
    try {
      TWideFileStream stream(Path(c.name), c.mode);
      // Not fatal, so the remaining cases still run.
      ADD_FAILURE() << "no exception";
    } catch (const EFOpenError& e) {
      const std::string expected =
          "Cannot open file \"" + WideToAnsi(Path(c.name)) + "\". " + WideToAnsi(WideFsSystemErrorText(c.error));
      EXPECT_EQ(e.what(), expected);
    }
  }
}

}  // namespace
}  // namespace za
