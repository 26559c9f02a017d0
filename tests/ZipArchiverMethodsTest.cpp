// Items of every compression method: archives that 7-Zip and Python's
// zipfile wrote (made at build time, see fixtures/make-method-archives.py)
// extracted byte for byte, or refused with the method's name where the
// build has no decoder; and items of each method damaged, cut short or
// larger than declared, which must fail cleanly and leave no file.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "TestFiles.h"
#include "TestZipBuilder.h"
#include "WideClasses.h"
#include "WideStrUtils.h"
#include "ZAConst.h"
#include "ZAExcept.h"
#include "ZipArchiver.h"
#include "ZipArchiverMethods.h"

#if ZA_HAVE_METHOD_LIBRARIES
#include <bzlib.h>
#include <lzma.h>
#include <zstd.h>
#endif

namespace za {
namespace {

using test::TestEntry;
using test::TestZipBuilder;

#if ZA_HAVE_METHOD_LIBRARIES
// The same switch as a constant, so that ordinary code can branch on it; code that names library
// functions still needs the #if.
constexpr bool kLibraries = true;
#else
constexpr bool kLibraries = false;
#endif

std::string MethodsFile(const std::string& name) { return test::MethodsDir() + "/" + name; }

std::string Source(const std::string& name) { return test::ReadFileText(MethodsFile("src/" + name)); }

std::string FixturePassword() { return test::ReadFileText(MethodsFile("password.txt")); }

// An item as its local header and data hold it.
struct RawItem {
  std::string name;
  std::uint16_t method = 0;
  std::uint16_t flags = 0;
  std::string extra;
  std::string packed;
};

// The items of an archive whose local headers carry their sizes, as both
// writers make them from files.
std::vector<RawItem> LocalItems(const std::string& file) {
  const std::string bytes = test::ReadFileText(MethodsFile(file));
  // Each byte goes through uint8_t first, because a plain char of 0x80 or more may be negative and
  // would fill the upper bits. The low byte comes first: 50 4B 03 04 gives 0x4B50 and 0x0403,
  // which u32 joins to 0x04034B50.
  const auto u16 = [&](std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[at]) | static_cast<std::uint8_t>(bytes[at + 1])
                                                                                 << 8);
  };
  const auto u32 = [&](std::size_t at) { return static_cast<std::uint32_t>(u16(at) | u16(at + 2) << 16); };
  std::vector<RawItem> items;
  std::size_t at = 0;
  // Goes from one local header to the next and stops at the first position without the signature,
  // normally the start of the central directory. The fixed part of a local header is 30 bytes, so
  // the size test keeps the reads of its fields inside the string.
  while (at + 30 <= bytes.size() && u32(at) == 0x04034B50) {
    RawItem item;
    item.flags = u16(at + 6);
    item.method = u16(at + 8);
    const std::uint32_t packedSize = u32(at + 18);
    const std::size_t nameLength = u16(at + 26);
    const std::size_t extraLength = u16(at + 28);
    item.name = bytes.substr(at + 30, nameLength);
    item.extra = bytes.substr(at + 30 + nameLength, extraLength);
    const std::size_t data = at + 30 + nameLength + extraLength;
    // With flag bit 3 set the header may hold zeros for the sizes, and packedSize could not lead
    // to the next header.
    EXPECT_EQ(item.flags & 0x0008, 0) << file << ": sizes behind the data";
    item.packed = bytes.substr(data, packedSize);
    items.push_back(item);
    at = data + packedSize;
  }
  return items;
}

// A name that is not found marks the test as failed but does not end it: the caller goes on with
// an empty item.
RawItem LocalItem(const std::string& file, const std::string& name) {
  for (RawItem& item : LocalItems(file))
    if (item.name == name) return item;
  ADD_FAILURE() << name << " not in " << file;
  return {};
}

struct Failure {
  std::int32_t nativeError;
  std::string message;
};

// Gives each test its own destination folder and an archiver whose failures are collected, so that
// a test extracts first and judges afterwards. A test that extracts more than once must clear
// failures itself between the rounds.
class MethodsTest : public ::testing::Test {
 protected:
  MethodsTest() {
    archiver.UserInteraction = &noOne;
    archiver.BaseDir = dest.Path();
    archiver.FileMasks().Add(u"*.*");
    archiver.OnProcessFileFailure = [this](TZAComponent*, const std::u16string&, TZAProcessOperation,
                                           std::int32_t native, std::int32_t, const std::u16string& message,
                                           TZAAction& action) {
      failures.push_back({native, Utf16ToUtf8(message)});
      action = TZAAction::fxaIgnore;
    };
  }

  void ExtractFile(const std::string& file) {
    TWideFileStream stream(Utf8ToUtf16(MethodsFile(file)), fmOpenRead | fmShareDenyWrite);
    archiver.OpenArchiveStream(stream, false);
    archiver.ExtractMatchingFiles();
    // The stream is local, so the archive is closed before the function returns. The same archiver
    // can then open another archive, as the loops over damaged items do.
    archiver.CloseArchiveStream();
  }

  void ExtractBuilt(const TestZipBuilder& builder) {
    TZAMemoryStream stream(builder.Build().bytes);
    archiver.OpenArchiveStream(stream, false);
    archiver.ExtractMatchingFiles();
    archiver.CloseArchiveStream();
  }

  bool Exists(const std::string& name) const { return std::filesystem::exists(dest.FsPath() / name); }
  std::string Extracted(const std::string& name) const { return test::ReadFileText(dest.FsPath() / name); }

  test::TempFolder dest;
  // Declared before archiver and so destroyed after it, because archiver holds a pointer to it.
  TZANoInteraction noOne;
  TZipArchiver archiver;
  std::vector<Failure> failures;
};

// Each name serves twice: as the path below src/ that holds the expected bytes and as the path
// below the destination folder where the extracted file must appear.
const std::vector<std::string> kSources = {"text.txt", "noise.bin", "far.bin", "empty.txt", "folder/nested.txt"};

struct ArchiveCase {
  const char* file;
  std::uint16_t method;  // of the items with data inside
  bool needsLibrary;     // decoded by a library the Windows builds lack
  bool encrypted;
};

class RealArchiveTest : public MethodsTest, public ::testing::WithParamInterface<ArchiveCase> {};

TEST_P(RealArchiveTest, ExtractsByteForByteOrNamesTheMethod) {
  const ArchiveCase& c = GetParam();
  if (c.encrypted) archiver.Password = FixturePassword();
  ExtractFile(c.file);

  // PPMd must be refused in every build, although its case has needsLibrary false. 7z-bzip2.zip
  // must extract where the libraries are built in and be refused elsewhere, while 7z-deflate64.zip
  // must extract in both.
  const bool supported = c.method != kMethodPpmd && (kLibraries || !c.needsLibrary);
  if (supported) {
    for (const Failure& f : failures) ADD_FAILURE() << f.message;
    // Comparing inside EXPECT_TRUE keeps the contents of whole files out of the log when they
    // differ; the name is enough to find the file.
    for (const std::string& name : kSources) EXPECT_TRUE(Extracted(name) == Source(name)) << name;
    return;
  }
  const std::string expected = "Compression method " + std::to_string(c.method) + " (" +
                               std::string(ZipMethodName(c.method)) + ") is not supported by this build";
  // Without this check an empty list would skip the loop below and pass.
  ASSERT_FALSE(failures.empty());
  for (const Failure& f : failures) {
    EXPECT_EQ(f.nativeError, native::kMethodUnsupported);
    EXPECT_NE(f.message.find(expected), std::string::npos) << f.message;
  }
  EXPECT_FALSE(Exists("text.txt"));
}

INSTANTIATE_TEST_SUITE_P(Writers, RealArchiveTest,
                         ::testing::Values(ArchiveCase{"py-stored.zip", kMethodStored, false, false},
                                           ArchiveCase{"py-deflate.zip", kMethodDeflate, false, false},
                                           ArchiveCase{"7z-deflate64.zip", kMethodDeflate64, false, false},
                                           ArchiveCase{"7z-bzip2.zip", kMethodBzip2, true, false},
                                           ArchiveCase{"py-bzip2.zip", kMethodBzip2, true, false},
                                           ArchiveCase{"7z-lzma.zip", kMethodLzma, true, false},
                                           ArchiveCase{"py-lzma.zip", kMethodLzma, true, false},
                                           ArchiveCase{"7z-xz.zip", kMethodXz, true, false},
                                           ArchiveCase{"7z-ppmd.zip", kMethodPpmd, false, false},
                                           ArchiveCase{"7z-aes128.zip", kMethodDeflate, false, true},
                                           ArchiveCase{"7z-aes192.zip", kMethodDeflate, false, true},
                                           ArchiveCase{"7z-aes256.zip", kMethodDeflate, false, true},
                                           ArchiveCase{"7z-aes256-stored.zip", kMethodStored, false, true},
                                           ArchiveCase{"7z-aes256-deflate64.zip", kMethodDeflate64, false, true},
                                           ArchiveCase{"7z-aes256-bzip2.zip", kMethodBzip2, true, true}),
                         [](const auto& testInfo) {
                           // GoogleTest allows only letters, digits and underscores in these
                           // names, and they must be unique. Dropping the four characters of the
                           // extension and the hyphens turns 7z-aes256-stored.zip into
                           // 7zaes256stored.
                           std::string label = testInfo.param.file;
                           label = label.substr(0, label.size() - 4);
                           std::erase(label, '-');
                           return label;
                         });

// --- Damaged items -----------------------------------------------------------

#if ZA_HAVE_METHOD_LIBRARIES
std::string ZstdItem(const std::string& data) {
  // The bound is the largest size the compressed data can take, so one call is enough; the string
  // is then cut to the size really written.
  std::string out(ZSTD_compressBound(data.size()), '\0');
  out.resize(ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 9));
  return out;
}

// LZMA as ZIP items hold it, without the end marker: the writer's version,
// the size of the properties and the properties, then the raw stream.
std::string LzmaItemWithoutEndMarker(const std::string& data) {
  lzma_options_lzma options;
  lzma_lzma_preset(&options, 6);
  // The LZMA1EXT filter writes an end marker only if a flag here allows it, so zero gives a stream
  // without one. The plain LZMA1 filter would not offer that choice.
  options.ext_flags = 0;
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  // Leaves room for data that grows when packed: 1000 bytes of input get a buffer of 1000 + 500 +
  // 1024 = 2524 bytes. The encoder reports the part used in rawSize.
  std::string raw(data.size() + data.size() / 2 + 1024, '\0');
  std::size_t rawSize = 0;
  EXPECT_EQ(lzma_raw_buffer_encode(filters, nullptr, reinterpret_cast<const std::uint8_t*>(data.data()), data.size(),
                                   reinterpret_cast<std::uint8_t*>(raw.data()), &rawSize, raw.size()),
            LZMA_OK);
  lzma_filter propsFilter = {LZMA_FILTER_LZMA1, &options};
  std::uint8_t props[5] = {};
  EXPECT_EQ(lzma_properties_encode(&propsFilter, props), LZMA_OK);
  // The first two bytes are the version; 5, 0 is the little-endian 16-bit length of the five
  // property bytes that follow.
  std::string out = {9, 20, 5, 0};
  out.append(reinterpret_cast<const char*>(props), sizeof props);
  return out + raw.substr(0, rawSize);
}
#endif

struct MethodItem {
  const char* label;
  std::uint16_t method;
  std::uint16_t flags;
  std::string data;
  std::string packed;
};

// One item of each method the build decodes, made by the writers above or
// here with a library's encoder.
std::vector<MethodItem> MethodItems() {
  std::vector<MethodItem> items;
  // The flags are taken over with the data because they can say how to read it: for LZMA, bit 1
  // tells whether an end marker closes the stream.
  const auto fromArchive = [&](const char* label, const char* file) {
    const RawItem raw = LocalItem(file, "text.txt");
    items.push_back({label, raw.method, raw.flags, Source("text.txt"), raw.packed});
  };
  fromArchive("Deflate", "py-deflate.zip");
  fromArchive("Deflate64", "7z-deflate64.zip");
  // This is no template, so the branch is compiled even when kLibraries is false. The calls to the
  // two encoder helpers therefore need the #if inside it as well.
  if constexpr (kLibraries) {
    fromArchive("Bzip2", "7z-bzip2.zip");
    fromArchive("LzmaWithEndMarker", "7z-lzma.zip");
    fromArchive("Xz", "7z-xz.zip");
#if ZA_HAVE_METHOD_LIBRARIES
    const std::string text = Source("text.txt");
    // Flags 0 leave bit 1 clear, which declares that there is no end marker, so the end of the
    // data has to come from the sizes.
    items.push_back({"LzmaWithoutEndMarker", kMethodLzma, 0, text, LzmaItemWithoutEndMarker(text)});
    items.push_back({"Zstandard", kMethodZstd, 0, text, ZstdItem(text)});
#endif
  }
  return items;
}

TEST_F(MethodsTest, EveryMethodFailsCleanlyWhenDamagedCutOrTooLarge) {
  struct Damage {
    const char* label;
    std::function<void(TestEntry&)> apply;
  };
  // The intact case comes first and shows that the rebuilt item extracts, so that the failures
  // after it come from the damage and not from the way the entry is built. The last case leaves
  // the packed bytes alone and declares a quarter of the size: 4000 bytes of data would be
  // declared as 1000.
  const Damage damages[] = {
      {"intact", [](TestEntry&) {}},
      {"cut in half", [](TestEntry& e) { e.packed->resize(e.packed->size() / 2); }},
      {"cut to one byte", [](TestEntry& e) { e.packed->resize(1); }},
      {"a byte changed", [](TestEntry& e) { (*e.packed)[e.packed->size() / 3] ^= 0x55; }},
      {"zeros in the middle", [](TestEntry& e) { e.packed->replace(e.packed->size() / 2, 64, std::string(64, '\0')); }},
      // A bomb: more output than the directory declares.
      {"declared smaller",
       [](TestEntry& e) { e.unpackedSizeOverride = static_cast<std::uint32_t>(e.data.size() / 4); }},
  };
  for (const MethodItem& item : MethodItems()) {
    for (const Damage& damage : damages) {
      SCOPED_TRACE(std::string(item.label) + ", " + damage.label);
      // Built anew in each round, because apply changes the entry in place and damage must not add
      // up.
      TestEntry e;
      e.name = "item.txt";
      e.data = item.data;
      e.method = item.method;
      e.flags = item.flags;
      e.neededVersion = 63;
      e.packed = item.packed;
      damage.apply(e);
      failures.clear();
      // The intact round leaves the file behind, and the Exists check of the next round would find
      // it.
      std::filesystem::remove(dest.FsPath() / "item.txt");
      ExtractBuilt(TestZipBuilder().Add(e));
      // The string_view makes this compare the text; two char pointers would be compared by
      // address.
      if (std::string_view(damage.label) == "intact") {
        EXPECT_TRUE(failures.empty());
        EXPECT_TRUE(Extracted("item.txt") == item.data);
        continue;
      }
      // Guards the access to failures[0] below. Being an ASSERT, it ends the whole test and not
      // only this round.
      ASSERT_EQ(failures.size(), 1u);
      // Either code passes: the test requires that the damage is reported, not which of the two
      // errors reports it.
      EXPECT_TRUE(failures[0].nativeError == native::kItemCorrupt ||
                  failures[0].nativeError == native::kItemDataDamaged)
          << failures[0].message;
      EXPECT_FALSE(Exists("item.txt"));
    }
  }
}

// In the first byte of a deflate stream, bit 0 marks the last block and bits 1 and 2 give the
// block type. Setting both type bits makes type 3, which is reserved, whatever was there: 0xED
// becomes 0xEF. The decoder meets this at its first step, so here one exact code is expected.
TEST_F(MethodsTest, DamagedDataIsReportedAsSuchWithTheMethodAndItem) {
  RawItem raw = LocalItem("7z-deflate64.zip", "far.bin");
  // A reserved block type in the first block header.
  raw.packed[0] = static_cast<char>(raw.packed[0] | 0x06);
  TestEntry e;
  e.name = "far.bin";
  e.data = Source("far.bin");
  e.method = raw.method;
  e.packed = raw.packed;
  ExtractBuilt(TestZipBuilder().Add(e));
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].nativeError, native::kItemDataDamaged);
  EXPECT_NE(failures[0].message.find("The Deflate64 data of \"far.bin\" is damaged"), std::string::npos)
      << failures[0].message;
}

// --- AES ---------------------------------------------------------------------

class AesItemTest : public MethodsTest {
 protected:
  // text.txt of 7-Zip's AES-256 archive (AE-2, deflate inside), changed by
  // change before it goes into a new archive.
  void ExtractAesText(const std::function<void(TestEntry&)>& change = {}) {
    const RawItem raw = LocalItem("7z-aes256.zip", "text.txt");
    TestEntry e;
    e.name = "text.txt";
    e.data = Source("text.txt");
    e.method = raw.method;
    e.flags = raw.flags;
    e.neededVersion = 51;
    // The AES block in the extra field holds the key strength and the compression method used
    // inside the encryption, which the method field of an AES item does not show. Both headers get
    // it, so that a test can take it out of one of them.
    e.centralExtra = raw.extra;
    e.localExtra = raw.extra;
    e.packed = raw.packed;
    // Runs last, so that it sees the finished entry and nothing set above can undo its change.
    if (change) change(e);
    ExtractBuilt(TestZipBuilder().Add(e));
  }

  int questions = 0;
};

TEST_F(AesItemTest, AWrongPasswordIsAskedAgainBeforeAnyOutput) {
  archiver.Password = "wrong";
  archiver.OnPassword = [this](TZAComponent*, const std::u16string& name, std::string& password, bool&) {
    EXPECT_EQ(name, u"text.txt");
    // The increment comes before the comparison, so the first question gets another wrong password
    // and the second the right one. With the one set above, three passwords are tried but only two
    // questions asked.
    password = ++questions == 1 ? "still wrong" : FixturePassword();
  };
  ExtractAesText();
  EXPECT_EQ(questions, 2);
  EXPECT_TRUE(failures.empty());
  EXPECT_TRUE(Extracted("text.txt") == Source("text.txt"));
}

TEST_F(AesItemTest, ASkippedPasswordLeavesNoFileAndNoError) {
  archiver.OnPassword = [this](TZAComponent*, const std::u16string&, std::string&, bool& skip) {
    ++questions;
    // Skipping is the user's choice and not an error, so the failure list must stay empty although
    // nothing is extracted.
    skip = true;
  };
  ExtractAesText();
  EXPECT_EQ(questions, 1);
  EXPECT_TRUE(failures.empty());
  EXPECT_FALSE(Exists("text.txt"));
}

TEST_F(AesItemTest, NothingUnauthenticatedStaysEvenWhenBrokenFilesAreKept) {
  struct Case {
    const char* label;
    std::function<void(TestEntry&)> change;
  };
  // An AES item ends with a ten-byte authentication code, so the first case hits the code and the
  // second the data it covers. Cutting 100 bytes removes the code and 90 bytes of data. In the
  // last case data and code still match and only the declared size is wrong, yet the item must be
  // refused in the same way.
  const Case cases[] = {
      {"authentication code changed", [](TestEntry& e) { e.packed->back() ^= 1; }},
      {"encrypted data changed", [](TestEntry& e) { (*e.packed)[e.packed->size() / 2] ^= 1; }},
      {"cut short", [](TestEntry& e) { e.packed->resize(e.packed->size() - 100); }},
      {"declared smaller", [](TestEntry& e) { e.unpackedSizeOverride = 1000; }},
  };
  // Asks for broken files to be kept, which must not hold for data that fails authentication;
  // without this setting, the missing file would prove less.
  archiver.ExtractCorruptedFiles = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    failures.clear();
    archiver.Password = FixturePassword();
    ExtractAesText(c.change);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].nativeError, native::kItemNotAuthentic) << failures[0].message;
    EXPECT_FALSE(Exists("text.txt"));
  }
}

TEST_F(AesItemTest, AMissingOrMalformedAesBlockFailsTheItem) {
  archiver.Password = FixturePassword();
  archiver.ExtractCorruptedFiles = true;
  // Only the central copy goes; the local header still has its block, and that must not make up
  // for the loss.
  ExtractAesText([](TestEntry& e) { e.centralExtra.clear(); });
  ASSERT_EQ(failures.size(), 1u);
  // The code differs from the one for failed authentication: without the block, the key strength
  // needed to check anything is not known.
  EXPECT_EQ(failures[0].nativeError, native::kItemCorrupt);
  EXPECT_FALSE(Exists("text.txt"));
}

}  // namespace
}  // namespace za
