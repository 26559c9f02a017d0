// Items of every compression method: archives that 7-Zip and Python's
// zipfile wrote (made at build time, see fixtures/make-method-archives.py)
// extracted byte for byte, or refused with the method's name where the
// build has no decoder (PPMd, and a library method whose library the build
// lacks); and items of each method damaged, cut short or larger than
// declared, which must fail cleanly and leave no file.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "TestAesEntry.h"
#include "TestFiles.h"
#include "TestZipBuilder.h"
#include "WideClasses.h"
#include "WideStrUtils.h"
#include "ZAConst.h"
#include "ZAExcept.h"
#include "ZipArchiver.h"
#include "ZipArchiverMethods.h"

#if ZA_HAVE_LZMA
#include <lzma.h>
#endif
#if ZA_HAVE_ZSTD
#include <zstd.h>
#endif

namespace za {
namespace {

using test::TestEntry;
using test::TestZipBuilder;

// The libraries this build decodes with: natively all three; a Windows
// build lacks one whose source scripts/setup could not fetch.
#if ZA_HAVE_BZIP2
constexpr bool kHaveBzip2 = true;
#else
constexpr bool kHaveBzip2 = false;
#endif
#if ZA_HAVE_LZMA
constexpr bool kHaveLzma = true;
#else
constexpr bool kHaveLzma = false;
#endif
#if ZA_HAVE_ZSTD
constexpr bool kHaveZstd = true;
#else
constexpr bool kHaveZstd = false;
#endif

// The number early Zstandard writers used before 93 was assigned.
constexpr std::uint16_t kMethodZstdEarly = 20;

// Whether this build unpacks items of the method.
bool BuildDecodes(std::uint16_t method) {
  switch (method) {
    case kMethodBzip2:
      return kHaveBzip2;
    case kMethodLzma:
    case kMethodXz:
      return kHaveLzma;
    case kMethodZstd:
    case kMethodZstdEarly:
      return kHaveZstd;
    case kMethodPpmd:
      return false;
    default:
      return true;
  }
}

// What an item of a method the build cannot unpack fails with.
std::string NotSupported(std::uint16_t method) {
  return "Compression method " + std::to_string(method) + " (" + std::string(ZipMethodName(method)) +
         ") is not supported by this build";
}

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
  const auto u16 = [&](std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[at]) | static_cast<std::uint8_t>(bytes[at + 1])
                                                                                 << 8);
  };
  const auto u32 = [&](std::size_t at) { return static_cast<std::uint32_t>(u16(at) | u16(at + 2) << 16); };
  std::vector<RawItem> items;
  std::size_t at = 0;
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
    EXPECT_EQ(item.flags & 0x0008, 0) << file << ": sizes behind the data";
    item.packed = bytes.substr(data, packedSize);
    items.push_back(item);
    at = data + packedSize;
  }
  return items;
}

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
  TZANoInteraction noOne;
  TZipArchiver archiver;
  std::vector<Failure> failures;
};

const std::vector<std::string> kSources = {"text.txt", "noise.bin", "far.bin", "empty.txt", "folder/nested.txt"};

struct ArchiveCase {
  const char* file;
  std::uint16_t method;  // of the items with data inside
  bool encrypted;
};

class RealArchiveTest : public MethodsTest, public ::testing::WithParamInterface<ArchiveCase> {};

TEST_P(RealArchiveTest, ExtractsByteForByteOrNamesTheMethod) {
  const ArchiveCase& c = GetParam();
  if (c.encrypted) archiver.Password = FixturePassword();
  ExtractFile(c.file);

  if (BuildDecodes(c.method)) {
    for (const Failure& f : failures) ADD_FAILURE() << f.message;
    for (const std::string& name : kSources) EXPECT_TRUE(Extracted(name) == Source(name)) << name;
    return;
  }
  const std::string expected = NotSupported(c.method);
  ASSERT_FALSE(failures.empty());
  for (const Failure& f : failures) {
    EXPECT_EQ(f.nativeError, native::kMethodUnsupported);
    EXPECT_NE(f.message.find(expected), std::string::npos) << f.message;
  }
  EXPECT_FALSE(Exists("text.txt"));
}

const ArchiveCase kArchiveCases[] = {
    {"py-stored.zip", kMethodStored, false},       {"py-deflate.zip", kMethodDeflate, false},
    {"7z-deflate64.zip", kMethodDeflate64, false}, {"7z-bzip2.zip", kMethodBzip2, false},
    {"py-bzip2.zip", kMethodBzip2, false},         {"7z-lzma.zip", kMethodLzma, false},
    {"py-lzma.zip", kMethodLzma, false},           {"7z-xz.zip", kMethodXz, false},
    {"7z-ppmd.zip", kMethodPpmd, false},           {"7z-aes128.zip", kMethodDeflate, true},
    {"7z-aes192.zip", kMethodDeflate, true},       {"7z-aes256.zip", kMethodDeflate, true},
    {"7z-aes256-stored.zip", kMethodStored, true}, {"7z-aes256-deflate64.zip", kMethodDeflate64, true},
    {"7z-aes256-bzip2.zip", kMethodBzip2, true},
};

INSTANTIATE_TEST_SUITE_P(Writers, RealArchiveTest, ::testing::ValuesIn(kArchiveCases), [](const auto& testInfo) {
  std::string label = testInfo.param.file;
  label = label.substr(0, label.size() - 4);
  std::erase(label, '-');
  return label;
});

// --- Damaged items -----------------------------------------------------------

// A Zstandard frame written by hand: no content size, a window descriptor
// (exponent << 3: a window of 1 << (10 + exponent) bytes) and data in raw
// blocks of the largest size the format allows. It needs no library, so
// every build has a Zstandard item to decode or refuse.
constexpr std::uint32_t kZstdFrameMagic = 0xFD2FB528;
#if ZA_HAVE_ZSTD
static_assert(kZstdFrameMagic == ZSTD_MAGICNUMBER);
#endif
constexpr std::uint8_t kWindow1MiB = 10 << 3;
constexpr std::uint8_t kWindow256MiB = 18 << 3;
constexpr std::uint8_t kWindow1GiB = 20 << 3;

std::string ZstdRawFrame(const std::string& data, std::uint8_t windowDescriptor) {
  constexpr std::size_t kMaxBlock = 128 * 1024;
  std::string out;
  test::PutU32(out, kZstdFrameMagic);
  out += '\0';  // frame header descriptor: no content size, no checksum, window descriptor follows
  out += static_cast<char>(windowDescriptor);
  std::size_t at = 0;
  do {
    const std::size_t size = std::min(kMaxBlock, data.size() - at);
    const bool last = at + size == data.size();
    const std::uint32_t blockHeader = static_cast<std::uint32_t>(size) << 3 | (last ? 1 : 0);  // raw
    for (int i = 0; i < 3; ++i) out += static_cast<char>(blockHeader >> (8 * i));
    out += data.substr(at, size);
    at += size;
  } while (at < data.size());
  return out;
}

#if ZA_HAVE_ZSTD
std::string ZstdItem(const std::string& data) {
  std::string out(ZSTD_compressBound(data.size()), '\0');
  out.resize(ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 9));
  return out;
}
#endif

#if ZA_HAVE_LZMA
// LZMA as ZIP items hold it, without the end marker: the writer's version,
// the size of the properties and the properties, then the raw stream.
std::string LzmaItemWithoutEndMarker(const std::string& data) {
  lzma_options_lzma options;
  lzma_lzma_preset(&options, 6);
  options.ext_flags = 0;
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  std::string raw(data.size() + data.size() / 2 + 1024, '\0');
  std::size_t rawSize = 0;
  EXPECT_EQ(lzma_raw_buffer_encode(filters, nullptr, reinterpret_cast<const std::uint8_t*>(data.data()), data.size(),
                                   reinterpret_cast<std::uint8_t*>(raw.data()), &rawSize, raw.size()),
            LZMA_OK);
  lzma_filter propsFilter = {LZMA_FILTER_LZMA1, &options};
  std::uint8_t props[5] = {};
  EXPECT_EQ(lzma_properties_encode(&propsFilter, props), LZMA_OK);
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

// One item of each method, made by the writers above or here: by hand, or
// with a library's encoder where the build has the library.
std::vector<MethodItem> MethodItems() {
  std::vector<MethodItem> items;
  const auto fromArchive = [&](const char* label, const char* file) {
    const RawItem raw = LocalItem(file, "text.txt");
    items.push_back({label, raw.method, raw.flags, Source("text.txt"), raw.packed});
  };
  fromArchive("Deflate", "py-deflate.zip");
  fromArchive("Deflate64", "7z-deflate64.zip");
  fromArchive("Bzip2", "7z-bzip2.zip");
  fromArchive("LzmaWithEndMarker", "7z-lzma.zip");
  fromArchive("Xz", "7z-xz.zip");
  const std::string text = Source("text.txt");
  items.push_back({"ZstandardRawBlocks", kMethodZstd, 0, text, ZstdRawFrame(text, kWindow1MiB)});
  items.push_back({"ZstandardAsMethod20", kMethodZstdEarly, 0, text, ZstdRawFrame(text, kWindow1MiB)});
#if ZA_HAVE_LZMA
  items.push_back({"LzmaWithoutEndMarker", kMethodLzma, 0, text, LzmaItemWithoutEndMarker(text)});
#endif
#if ZA_HAVE_ZSTD
  items.push_back({"Zstandard", kMethodZstd, 0, text, ZstdItem(text)});
#endif
  return items;
}

// The item as "item.txt" of an archive.
TestEntry EntryOf(const MethodItem& item) {
  TestEntry e;
  e.name = "item.txt";
  e.data = item.data;
  e.method = item.method;
  e.flags = item.flags;
  e.neededVersion = 63;
  e.packed = item.packed;
  return e;
}

// Each method decodes where the build has its decoder; an item of a method
// it lacks fails with the method's number and name, and leaves no file.
TEST_F(MethodsTest, EachMethodDecodesOrIsNamedAsNotSupported) {
  for (const MethodItem& item : MethodItems()) {
    SCOPED_TRACE(item.label);
    const TestEntry e = EntryOf(item);
    failures.clear();
    std::filesystem::remove(dest.FsPath() / "item.txt");
    ExtractBuilt(TestZipBuilder().Add(e));
    if (BuildDecodes(item.method)) {
      for (const Failure& f : failures) ADD_FAILURE() << f.message;
      EXPECT_TRUE(Extracted("item.txt") == item.data);
      continue;
    }
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].nativeError, native::kMethodUnsupported);
    EXPECT_NE(failures[0].message.find(NotSupported(item.method)), std::string::npos) << failures[0].message;
    EXPECT_FALSE(Exists("item.txt"));
  }
}

TEST_F(MethodsTest, EveryMethodFailsCleanlyWhenDamagedCutOrTooLarge) {
  struct Damage {
    const char* label;
    std::function<void(TestEntry&)> apply;
  };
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
    if (!BuildDecodes(item.method)) continue;
    for (const Damage& damage : damages) {
      SCOPED_TRACE(std::string(item.label) + ", " + damage.label);
      TestEntry e = EntryOf(item);
      damage.apply(e);
      failures.clear();
      std::filesystem::remove(dest.FsPath() / "item.txt");
      ExtractBuilt(TestZipBuilder().Add(e));
      if (std::string_view(damage.label) == "intact") {
        EXPECT_TRUE(failures.empty());
        EXPECT_TRUE(Extracted("item.txt") == item.data);
        continue;
      }
      ASSERT_EQ(failures.size(), 1u);
      EXPECT_TRUE(failures[0].nativeError == native::kItemCorrupt ||
                  failures[0].nativeError == native::kItemDataDamaged)
          << failures[0].message;
      EXPECT_FALSE(Exists("item.txt"));
    }
  }
}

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

// --- Stream shapes and memory -----------------------------------------------

#if ZA_HAVE_LZMA
// One complete .xz stream of data.
std::string XzStream(const std::string& data) {
  std::string out(lzma_stream_buffer_bound(data.size()), '\0');
  std::size_t size = 0;
  EXPECT_EQ(lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr, reinterpret_cast<const std::uint8_t*>(data.data()),
                                    data.size(), reinterpret_cast<std::uint8_t*>(out.data()), &size, out.size()),
            LZMA_OK);
  out.resize(size);
  return out;
}

// An .xz stream whose first block asks for the LZMA2 dictionary of
// dictionaryCode (2 or 3 times a power of two, as the filter's one byte of
// properties gives it), its header check made to fit again.
std::string XzStreamAskingFor(const std::string& data, std::uint8_t dictionaryCode) {
  std::string xz = XzStream(data);
  constexpr std::size_t kStreamHeaderLen = 12;
  auto* block = reinterpret_cast<std::uint8_t*>(xz.data()) + kStreamHeaderLen;
  const std::size_t headerLen = (block[0] + 1u) * 4u;
  std::size_t at = 2;
  const auto skipNumber = [&] {
    while (block[at++] & 0x80) {
    }
  };
  if (block[1] & 0x40) skipNumber();  // compressed size
  if (block[1] & 0x80) skipNumber();  // uncompressed size
  EXPECT_EQ(block[at], LZMA_FILTER_LZMA2);
  EXPECT_EQ(block[at + 1], 1);  // size of the properties
  block[at + 2] = dictionaryCode;
  const std::uint32_t crc = lzma_crc32(block, headerLen - 4, 0);
  for (int i = 0; i < 4; ++i) block[headerLen - 4 + i] = static_cast<std::uint8_t>(crc >> (8 * i));
  return xz;
}

// An LZMA item whose properties ask for another dictionary size.
std::string WithLzmaDictionary(std::string item, std::uint32_t dictionarySize) {
  constexpr std::size_t kDictionaryOffset = 5;  // version, size of the properties, lc/lp/pb
  for (int i = 0; i < 4; ++i) item[kDictionaryOffset + i] = static_cast<char>(dictionarySize >> (8 * i));
  return item;
}
#endif

struct ShapeCase {
  const char* label;
  std::uint16_t method;
  std::string data;
  std::string packed;
  std::optional<std::uint32_t> declaredSize;
  // Empty: the item decodes; else the text of its failure.
  std::string failure;
};

// Streams that need more than the decoders allow fail with what they ask
// for; everything else the formats allow decodes, whatever it declares.
TEST_F(MethodsTest, StreamsDecodeWithinTheMemoryLimitOrNameWhatTheyNeed) {
  const std::string text = Source("text.txt");
  const std::string first = text.substr(0, text.size() / 3);
  const std::string second = text.substr(text.size() / 3);
  std::vector<ShapeCase> cases;
#if ZA_HAVE_LZMA
  constexpr std::uint32_t kMiB = 1 << 20;
  constexpr std::uint8_t kDictionary512MiB = 34;
  const std::string lzma = LzmaItemWithoutEndMarker(text);
  cases.push_back({"XzStreamsOneAfterTheOther", kMethodXz, text, XzStream(first) + XzStream(second), {}, ""});
  cases.push_back({"XzStreamsWithPadding",
                   kMethodXz,
                   text,
                   XzStream(first) + std::string(4, '\0') + XzStream(second) + std::string(8, '\0'),
                   {},
                   ""});
  cases.push_back({"LzmaDictionaryFarBeyondTheItem", kMethodLzma, text, WithLzmaDictionary(lzma, 512 * kMiB), {}, ""});
  cases.push_back({"LzmaDictionaryAsLargeAsTheItem", kMethodLzma, text, WithLzmaDictionary(lzma, 512 * kMiB),
                   300 * kMiB, "The LZMA data of \"item.bin\" needs a 300 MiB dictionary; this build allows 256 MiB"});
  cases.push_back({"XzDictionaryBeyondTheLimit",
                   kMethodXz,
                   text,
                   XzStreamAskingFor(text, kDictionary512MiB),
                   {},
                   "The xz data of \"item.bin\" needs 5"});
#endif
  // The Zstandard frames are made by hand: only the decoder is needed.
  if (BuildDecodes(kMethodZstd)) {
    cases.push_back({"ZstdWindowAtTheLimit", kMethodZstd, text, ZstdRawFrame(text, kWindow256MiB), {}, ""});
    cases.push_back({"ZstdWindowBeyondTheLimit",
                     kMethodZstd,
                     text,
                     ZstdRawFrame(text, kWindow1GiB),
                     {},
                     "The Zstandard data of \"item.bin\" needs a 1 GiB window; this build allows 256 MiB"});
    cases.push_back({"ZstdSecondFrameBeyondTheLimit",
                     kMethodZstd,
                     first + second,
                     ZstdRawFrame(first, kWindow256MiB) + ZstdRawFrame(second, kWindow1GiB),
                     {},
                     "The Zstandard data of \"item.bin\" needs a 1 GiB window; this build allows 256 MiB"});
  }
  if (cases.empty()) GTEST_SKIP() << "this build decodes neither LZMA, xz nor Zstandard";
  for (const ShapeCase& c : cases) {
    SCOPED_TRACE(c.label);
    TestEntry e;
    e.name = "item.bin";
    e.data = c.data;
    e.method = c.method;
    e.neededVersion = 63;
    e.packed = c.packed;
    e.unpackedSizeOverride = c.declaredSize;
    failures.clear();
    ExtractBuilt(TestZipBuilder().Add(e));
    if (c.failure.empty()) {
      for (const Failure& f : failures) ADD_FAILURE() << f.message;
      EXPECT_TRUE(Extracted("item.bin") == c.data);
      std::filesystem::remove(dest.FsPath() / "item.bin");
      continue;
    }
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].nativeError, native::kItemNeedsMemory);
    EXPECT_NE(failures[0].message.find(c.failure), std::string::npos) << failures[0].message;
    EXPECT_NE(failures[0].message.find("; this build allows 256 MiB"), std::string::npos) << failures[0].message;
    EXPECT_FALSE(Exists("item.bin"));
  }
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
    e.centralExtra = raw.extra;
    e.localExtra = raw.extra;
    e.packed = raw.packed;
    if (change) change(e);
    ExtractBuilt(TestZipBuilder().Add(e));
  }

  int questions = 0;
};

TEST_F(AesItemTest, AWrongPasswordIsAskedAgainBeforeAnyOutput) {
  archiver.Password = "wrong";
  archiver.OnPassword = [this](TZAComponent*, const std::u16string& name, std::string& password, bool&) {
    EXPECT_EQ(name, u"text.txt");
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
  const Case cases[] = {
      {"authentication code changed", [](TestEntry& e) { e.packed->back() ^= 1; }},
      {"encrypted data changed", [](TestEntry& e) { (*e.packed)[e.packed->size() / 2] ^= 1; }},
      {"cut short", [](TestEntry& e) { e.packed->resize(e.packed->size() - 100); }},
      {"declared smaller", [](TestEntry& e) { e.unpackedSizeOverride = 1000; }},
  };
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
  ExtractAesText([](TestEntry& e) { e.centralExtra.clear(); });
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].nativeError, native::kItemCorrupt);
  EXPECT_FALSE(Exists("text.txt"));
}

// A run derives the keys of the next AES items on other threads while it
// unpacks one. Items under a second password, a damaged item between them
// and the password the user gives on the way must meet each item's own
// keys, in order, as without the look-ahead.
TEST_F(AesItemTest, ManyItemsKeepTheirOwnKeysWhenPasswordsChangeOnTheWay) {
  std::mt19937 random(11);
  TestZipBuilder builder;
  std::vector<std::string> names;
  constexpr int kItems = 24;
  constexpr int kDamaged = 9;
  for (int i = 0; i < kItems; ++i) {
    // Items 8 to 15 under the second password, the rest under the first.
    const std::string password = i >= 8 && i < 16 ? "second" : "first";
    names.push_back("item" + std::to_string(i) + ".txt");
    test::TestEntry e =
        test::AesStoredEntry(names.back(), std::string(100 + 37 * i, static_cast<char>('a' + i)), password, random);
    if (i == kDamaged) (*e.packed)[e.packed->size() / 2] ^= 1;
    builder.Add(e);
  }
  std::vector<std::u16string> asked;
  archiver.Password = "first";
  archiver.OnPassword = [&](TZAComponent*, const std::u16string& name, std::string& password, bool&) {
    asked.push_back(name);
    password = password == "first" ? "second" : "first";
  };
  ExtractBuilt(builder);
  EXPECT_EQ(asked, (std::vector<std::u16string>{u"item8.txt", u"item16.txt"}));
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].nativeError, native::kItemNotAuthentic);
  EXPECT_NE(failures[0].message.find("item9.txt"), std::string::npos) << failures[0].message;
  for (int i = 0; i < kItems; ++i) {
    SCOPED_TRACE(names[i]);
    if (i == kDamaged)
      EXPECT_FALSE(Exists(names[i]));
    else
      EXPECT_EQ(Extracted(names[i]), std::string(100 + 37 * i, static_cast<char>('a' + i)));
  }
}

}  // namespace
}  // namespace za
