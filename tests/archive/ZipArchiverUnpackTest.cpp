// Unpacking single items into memory: methods, chunking, encryption, the
// size and CRC checks and the answers of the password and disk-full events.

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include "TestZipBuilder.h"
#include "ZAConst.h"
#include "ZAExcept.h"
#include "ZipArchiver.h"
#include "ZipArchiverUnpack.h"

namespace za {
namespace {

using test::TestEntry;
using test::TestZipBuilder;

// A method number the ZIP format does not name: with a version needed above
// 10 its items are in the engine's block format.
constexpr std::uint16_t kUnnamedMethod = 50;

std::string Text(std::size_t size) {
  std::string out;
  std::mt19937 random(7);
  static const char* const kWords[] = {"alpha ", "beta ", "gamma ", "delta\n", "epsilon ", "zeta "};
  while (out.size() < size) out += kWords[random() % 6];
  out.resize(size);
  return out;
}

std::string Noise(std::size_t size) {
  std::string out(size, '\0');
  std::mt19937 random(11);
  for (char& c : out) c = static_cast<char>(random());
  return out;
}

std::string AsText(const TZAMemoryStream& stream) { return std::string(stream.Bytes().begin(), stream.Bytes().end()); }

// An archive held in memory and opened, with a second-stream output.
class UnpackTest : public ::testing::Test {
 protected:
  UnpackTest() { archiver.UserInteraction = &noOne; }

  void Open(const TestZipBuilder& builder) {
    stream = std::make_unique<TZAMemoryStream>(builder.Build().bytes);
    archiver.OpenArchiveStream(*stream, false);
  }

  // Extracts item index into a fresh output; the exception's native error,
  // or 0 when none was raised.
  int Extract(std::int32_t index = 0) {
    output = std::make_unique<TZAMemoryStream>();
    try {
      archiver.ExtractItemToStream(index, *output);
    } catch (const EZAException& e) {
      lastMessage = e.what();
      lastCode = e.ErrorCode();
      return e.NativeError();
    }
    return 0;
  }

  // The archive stream outlives the archiver, which closes it when it goes.
  std::unique_ptr<TZAMemoryStream> stream;
  TZANoInteraction noOne;
  TZipArchiver archiver;
  std::unique_ptr<TZAMemoryStream> output;
  std::string lastMessage;
  int lastCode = -1;
};

// The entry is made when the test runs: the large ones would otherwise be
// built at every start of the test program.
struct GoodItemCase {
  const char* label;
  TestEntry (*make)();
};

class GoodItemTest : public UnpackTest, public ::testing::WithParamInterface<GoodItemCase> {};

TEST_P(GoodItemTest, UnpacksExactlyTheOriginalBytes) {
  TestEntry entry = GetParam().make();
  entry.name = "item.bin";
  archiver.Password = "secret";
  Open(TestZipBuilder().Add(entry));
  ASSERT_EQ(Extract(), 0) << lastMessage;
  EXPECT_EQ(AsText(*output), entry.data);
}

TestEntry Entry(std::string data, std::uint16_t method, std::string password = {}, bool descriptor = false) {
  TestEntry e;
  e.data = std::move(data);
  e.method = method;
  e.password = std::move(password);
  e.dataDescriptor = descriptor;
  return e;
}

INSTANTIATE_TEST_SUITE_P(
    Methods, GoodItemTest,
    ::testing::Values(GoodItemCase{"EmptyStored", [] { return Entry("", 0); }},
                      GoodItemCase{"EmptyDeflated", [] { return Entry("", 8); }},
                      GoodItemCase{"SmallStored", [] { return Entry("hello, world", 0); }},
                      GoodItemCase{"SmallDeflated", [] { return Entry(Text(5000), 8); }},
                      // Several 1 MiB steps, and output far beyond one buffer.
                      GoodItemCase{"LargeDeflated", [] { return Entry(Text(5 * 1048576 + 123), 8); }},
                      GoodItemCase{"ZerosDeflated", [] { return Entry(std::string(9 * 1048576, '\0'), 8); }},
                      GoodItemCase{"LargeStored", [] { return Entry(Noise(2 * 1048576 + 7), 0); }},
                      GoodItemCase{"DataDescriptor", [] { return Entry(Text(3000), 8, {}, true); }},
                      GoodItemCase{"EncryptedStored", [] { return Entry("top secret", 0, "secret"); }},
                      GoodItemCase{"EncryptedDeflated", [] { return Entry(Text(3 * 1048576), 8, "secret"); }},
                      GoodItemCase{"EncryptedWithDescriptor", [] { return Entry(Text(100), 8, "secret", true); }},
                      GoodItemCase{"EncryptedEmpty", [] { return Entry("", 0, "secret"); }}),
    [](const auto& testInfo) { return std::string(testInfo.param.label); });

TEST_F(UnpackTest, CrcMismatchRaisesItemCorruptOrKeepsTheBytes) {
  TestEntry e = Entry(Text(4000), 8);
  e.name = "bad.txt";
  e.crcOverride = 0x12345678;
  Open(TestZipBuilder().Add(e));
  archiver.Name = u"Unpacker1";
  EXPECT_EQ(Extract(), native::kItemCorrupt);
  EXPECT_EQ(lastCode, 4);
  EXPECT_EQ(lastMessage,
            "Unpacker1: Invalid size or check sum of file or unsupported compression format - Native error: 00008");

  archiver.ExtractCorruptedFiles = true;
  EXPECT_EQ(Extract(), 0);
  EXPECT_EQ(AsText(*output), e.data);
}

TEST_F(UnpackTest, MethodsThatCannotBeUnpackedAreNamed) {
  TestEntry unnamed = Entry("x", kUnnamedMethod);
  unnamed.name = "old";
  unnamed.packed = "whatever";
  unnamed.neededVersion = 10;
  TestEntry ppmd = Entry("x", 98);
  ppmd.name = "ppmd";
  ppmd.packed = "whatever";
  ppmd.neededVersion = 63;
  TestEntry blockFormat = Entry("x", kUnnamedMethod);
  blockFormat.name = "block";
  blockFormat.packed = std::string(60, 'B');
  Open(TestZipBuilder().Add(unnamed).Add(ppmd).Add(blockFormat));
  archiver.Name = u"Unpacker1";

  EXPECT_EQ(Extract(0), native::kMethodUnsupported);
  EXPECT_EQ(lastMessage,
            "Unpacker1: Compression method 50 (unknown) is not supported by this build - Native error: 00065");
  // A method the format names is never taken for the block format, whatever
  // version it needs.
  EXPECT_EQ(Extract(1), native::kMethodUnsupported);
  EXPECT_EQ(lastMessage,
            "Unpacker1: Compression method 98 (PPMd) is not supported by this build - Native error: 00065");
  EXPECT_EQ(Extract(2), native::kItemCorrupt);
  EXPECT_EQ(Extract(3), native::kExtractIndex);
  EXPECT_EQ(Extract(-1), native::kExtractIndex);
}

// The engine's block format: a 50-byte header, then length-prefixed blocks.
std::string BlockFormat(const std::vector<std::string>& blocks, std::uint32_t blockSize, std::uint32_t total,
                        bool compressed, std::uint16_t encryption = 0xFFFF) {
  std::string out;
  test::PutU32(out, blockSize);
  test::PutU32(out, 0);
  test::PutU32(out, total);
  test::PutU32(out, 0);
  test::PutU32(out, static_cast<std::uint32_t>(blocks.size()));
  out.push_back(0);
  out.push_back(compressed ? 1 : 0);
  test::PutU16(out, encryption);
  out += std::string(26, '\0');
  for (const std::string& block : blocks) {
    std::string body = block;
    if (compressed) {
      uLongf length = compressBound(static_cast<uLong>(block.size()));
      body.assign(length, '\0');
      compress(reinterpret_cast<Bytef*>(body.data()), &length, reinterpret_cast<const Bytef*>(block.data()),
               static_cast<uLong>(block.size()));
      body.resize(length);
    }
    test::PutU32(out, static_cast<std::uint32_t>(body.size()));
    out += body;
  }
  return out;
}

TEST_F(UnpackTest, BlockFormatItems) {
  const std::string first = Text(3000);
  const std::string second = Text(1000);
  TestEntry plain = Entry(first + second, kUnnamedMethod);
  plain.name = "plain";
  plain.packed = BlockFormat({first, second}, 3000, 4000, false);
  TestEntry packed = plain;
  packed.name = "packed";
  packed.packed = BlockFormat({first, second}, 3000, 4000, true);
  TestEntry encrypted = plain;
  encrypted.name = "encrypted";
  encrypted.packed = BlockFormat({first, second}, 3000, 4000, true, 0x0001);
  TestEntry lyingLength = plain;
  lyingLength.name = "lying";
  lyingLength.packed = BlockFormat({first}, 3000, 3000, false).substr(0, 54) + std::string(100, 'x');
  Open(TestZipBuilder().Add(plain).Add(packed).Add(encrypted).Add(lyingLength));

  int passwordQuestions = 0;
  archiver.OnPassword = [&](TZAComponent*, const std::u16string&, std::string&, bool& skip) {
    ++passwordQuestions;
    skip = true;
  };
  EXPECT_EQ(Extract(0), 0);
  EXPECT_EQ(AsText(*output), first + second);
  EXPECT_EQ(Extract(1), 0);
  EXPECT_EQ(AsText(*output), first + second);
  // No cipher for this format: refused at once, without asking.
  EXPECT_EQ(Extract(2), native::kItemCorrupt);
  EXPECT_EQ(passwordQuestions, 0);
  // A block longer than the item's data is not read at all.
  EXPECT_EQ(Extract(3), native::kItemCorrupt);
  EXPECT_EQ(output->Size(), 0);
}

TEST_F(UnpackTest, PackedSizeRunningIntoTheDirectoryIsCut) {
  // The item claims more packed bytes than lie before the directory.
  TestEntry e = Entry("0123456789", 0);
  e.name = "cut.txt";
  e.packed = "0123456789";
  Open(TestZipBuilder().Add(e));
  TZADirManager& dir = *archiver.DirManager();
  dir.Entries.EntryAt(0).PackedSize32 = 500;
  EXPECT_EQ(Extract(), 0);
  EXPECT_EQ(AsText(*output), "0123456789");
}

TEST_F(UnpackTest, OutputBeyondTheDeclaredSizeFailsAtOnce) {
  // A bomb: 16 MiB of zeros declared as 1000 bytes.
  TestEntry e = Entry(std::string(16 * 1048576, '\0'), 8);
  e.name = "bomb";
  e.unpackedSizeOverride = 1000;
  Open(TestZipBuilder().Add(e));
  EXPECT_EQ(Extract(), native::kItemCorrupt);
  EXPECT_LE(output->Size(), 1000);

  // Kept as broken: exactly the declared bytes, never more.
  archiver.ExtractCorruptedFiles = true;
  EXPECT_EQ(Extract(), 0);
  EXPECT_EQ(output->Size(), 1000);
}

TEST_F(UnpackTest, BytesBehindTheDeflateDataEndTheItemCleanly) {
  // Inside the packed size, behind the deflate data: some writers pad, and
  // inflate reports the end of its stream there. The CRC-32 still decides.
  const std::string data = Text(2000);
  TestEntry padded = Entry(data, 8);
  padded.name = "padded";
  padded.packed = test::RawDeflate(data) + "trailing junk";
  TestEntry padded2 = padded;
  padded2.name = "padded-bad-crc";
  padded2.crcOverride = 5;
  Open(TestZipBuilder().Add(padded).Add(padded2));
  EXPECT_EQ(Extract(0), 0) << lastMessage;
  EXPECT_EQ(AsText(*output), data);
  EXPECT_EQ(Extract(1), native::kItemCorrupt);
}

TEST_F(UnpackTest, TruncatedLocalHeaderIsAnErrorNamingTheItem) {
  TestEntry e = Entry("abc", 0);
  e.name = "a";
  Open(TestZipBuilder().Add(e));
  archiver.DirManager()->Entries.EntryAt(0).HeaderOffset32 = static_cast<std::uint32_t>(stream->Size() - 10);
  EXPECT_EQ(Extract(), native::kItemUnreadable);
  EXPECT_EQ(lastCode, 39);
  EXPECT_NE(lastMessage.find("\"a\""), std::string::npos) << lastMessage;
}

// A block whose zlib stream asks for a preset dictionary: inflate answers
// the same on every call, so the item fails instead of looping.
TEST_F(UnpackTest, BlockAskingForADictionaryFails) {
  const std::string data = Text(3000);
  const std::string dictionary = "alpha beta gamma delta epsilon zeta";
  z_stream z{};
  ASSERT_EQ(deflateInit(&z, 9), Z_OK);
  ASSERT_EQ(
      deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(dictionary.data()), static_cast<uInt>(dictionary.size())),
      Z_OK);
  std::string body(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(body.data());
  z.avail_out = static_cast<uInt>(body.size());
  ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  body.resize(z.total_out);
  deflateEnd(&z);
  ASSERT_NE(body[1] & 0x20, 0) << "the stream names a dictionary";

  std::string packed = BlockFormat({}, 3000, 3000, true);
  packed[16] = 1;  // one block
  test::PutU32(packed, static_cast<std::uint32_t>(body.size()));
  packed += body;
  TestEntry e = Entry(data, kUnnamedMethod);
  e.name = "dictionary";
  e.packed = packed;
  Open(TestZipBuilder().Add(e));
  EXPECT_EQ(Extract(), native::kItemCorrupt);
  EXPECT_EQ(output->Size(), 0);
}

TEST_F(UnpackTest, WrongPasswordAsksUntilItFitsAndKeepsTheAnswer) {
  TestEntry e = Entry(Text(500), 8, "right");
  e.name = "dir/secret.txt";
  Open(TestZipBuilder().Add(e).Add([] {
    TestEntry second = Entry("second", 0, "right");
    second.name = "second.txt";
    return second;
  }()));
  archiver.Password = "wrong";
  std::vector<std::u16string> asked;
  archiver.OnPassword = [&](TZAComponent* sender, const std::u16string& name, std::string& password, bool& skip) {
    EXPECT_EQ(sender, &archiver);
    asked.push_back(name);
    password = asked.size() < 3 ? "still wrong" : "right";
    skip = false;
  };
  EXPECT_EQ(Extract(0), 0);
  EXPECT_EQ(AsText(*output), e.data);
  EXPECT_EQ(asked, (std::vector<std::u16string>{u"dir/secret.txt", u"dir/secret.txt", u"dir/secret.txt"}));
  EXPECT_EQ(archiver.Password, "right");
  EXPECT_EQ(Extract(1), 0);  // the accepted password serves the next item
  EXPECT_EQ(asked.size(), 3u);
}

// Answers the input box from a list, then cancels.
class ScriptedInteraction final : public TZAUserInteraction {
 public:
  std::vector<std::string> passwords;
  std::vector<std::u16string> captions;
  TZAOverwriteAnswer ConfirmOverwrite(const std::u16string&) override { return TZAOverwriteAnswer::No; }
  TZAAction AskFailureAction(const std::u16string&, bool) override { return TZAAction::fxaAbort; }
  bool InputText(const std::u16string& caption, const std::u16string& prompt, std::string& value) override {
    EXPECT_EQ(prompt, u"Enter password: ");
    captions.push_back(caption);
    if (captions.size() > passwords.size()) return false;
    value = passwords[captions.size() - 1];
    return true;
  }
};

TEST_F(UnpackTest, DefaultPasswordQuestionUsesTheInputBox) {
  TestEntry e = Entry("payload", 0, "pw");
  e.name = "a/b.txt";
  Open(TestZipBuilder().Add(e));
  ScriptedInteraction box;
  box.passwords = {"nope", "pw"};
  archiver.UserInteraction = &box;
  EXPECT_EQ(Extract(), 0);
  EXPECT_EQ(AsText(*output), "payload");
  EXPECT_EQ(box.captions, (std::vector<std::u16string>{u"Password for \"a/b.txt\"", u"Password for \"a/b.txt\""}));

  // Cancel skips the item: nothing written, nothing raised.
  archiver.Password = "other";
  box.passwords.clear();
  box.captions.clear();
  EXPECT_EQ(Extract(), 0);
  EXPECT_EQ(output->Size(), 0);
  EXPECT_EQ(box.captions.size(), 1u);
}

// Accepts only a given number of bytes, then refuses every write.
class FullStream final : public TZAStream {
 public:
  explicit FullStream(std::size_t room) : m_room(room) {}
  std::size_t Read(void*, std::size_t) override { return 0; }
  std::size_t Write(const void*, std::size_t count) override {
    if (count > m_room) return 0;
    m_room -= count;
    m_position += static_cast<std::int64_t>(count);
    return count;
  }
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override {
    m_position = ResolveSeek(m_position, m_position, offset, origin);
    return m_position;
  }
  std::int64_t Size() override { return m_position; }
  void SetSize(std::int64_t) override {}
  std::size_t m_room;

 private:
  std::int64_t m_position = 0;
};

TEST_F(UnpackTest, FailedWriteAsksAboutTheFullDiskAndCancelsByDefault) {
  TestEntry e = Entry(Text(3000), 0);
  e.name = "full.txt";
  Open(TestZipBuilder().Add(e));
  {
    FullStream full(100);
    EXPECT_NO_THROW(archiver.ExtractItemToStream(0, full));
    EXPECT_TRUE(archiver.OperationCancelled());
  }
  // A handler that makes room and answers "go on" gets the write again.
  int calls = 0;
  FullStream full(100);
  archiver.OnDiskFull = [&](TZAComponent*, std::int32_t volume, const std::u16string&, bool& cancel) {
    EXPECT_EQ(volume, 0);
    ++calls;
    full.m_room = 1 << 20;
    cancel = false;
  };
  EXPECT_NO_THROW(archiver.ExtractItemToStream(0, full));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(full.Size(), 3000);
}

TEST_F(UnpackTest, OutputEstimateFollowsTheCompressionRatio) {
  TestEntry oneToOne = Entry(Noise(3000), 0);
  oneToOne.name = "a";
  TestEntry threeToOne = Entry(std::string(3000, 'x'), 0);
  threeToOne.name = "b";
  threeToOne.packed = std::string(1000, 'x');
  Open(TestZipBuilder().Add(oneToOne).Add(threeToOne));
  TZAMemoryStream out;
  // The estimate asks nothing of the run.
  struct : TUnpackRun {
    const TZAComponent* Component() const override { return nullptr; }
    std::string& Password() override { return password; }
    bool AskPassword(const std::u16string&) override { return false; }
    bool RetryFailedWrite() override { return false; }
    bool StepProgress(double, std::int64_t) override { return false; }
    std::string password;
  } run;
  TItemUnpacker plain(run, nullptr, *stream, out, archiver.DirManager()->Entries.EntryAt(0), std::nullopt);
  EXPECT_EQ(plain.EstimateOutputSize(1048576), 4194304u);
  TItemUnpacker packed(run, nullptr, *stream, out, archiver.DirManager()->Entries.EntryAt(1), std::nullopt);
  EXPECT_EQ(packed.EstimateOutputSize(1048576), 8388608u);
}

}  // namespace
}  // namespace za
