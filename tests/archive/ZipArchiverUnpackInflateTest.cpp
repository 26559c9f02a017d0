// The decoders behind unpacking, held to one contract: the build's raw
// deflate decoder (ISA-L natively) and zlib's, fed in pieces of every size
// and drained through small and large output buffers.

#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "TestZipBuilder.h"
#include "ZipArchiverUnpackInflate.h"

namespace za {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Mixed(std::size_t size, unsigned seed) { return test::MixedData(size, seed); }

// windowBits as deflateInit2 takes them: -15 raw, 15 a zlib stream.
Bytes Compress(const Bytes& data, int level, int windowBits) { return test::ZlibCompress(data, level, windowBits); }

struct Outcome {
  Bytes output;
  bool ended = false;
  bool failed = false;
  std::size_t calls = 0;
};

// Feeds input in pieces of inPiece bytes and drains each through a buffer
// of outCapacity bytes, as the unpacker does; stops at End or Error.
Outcome Decode(TStreamDecoder& decoder, const Bytes& input, std::size_t inPiece, std::size_t outCapacity) {
  Outcome o;
  Bytes buffer(outCapacity);
  for (std::size_t at = 0; at < input.size() && !o.ended && !o.failed; at += inPiece) {
    decoder.SetInput(input.data() + at, std::min(inPiece, input.size() - at));
    for (;;) {
      std::size_t produced = 0;
      const TDecodeState state = decoder.Decode(buffer.data(), buffer.size(), produced);
      ++o.calls;
      o.output.insert(o.output.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(produced));
      if (state == TDecodeState::Error) o.failed = true;
      if (state == TDecodeState::End) o.ended = true;
      if (state != TDecodeState::More) break;
      // A decoder that answers More forever is a hang.
      if (o.calls > 10'000'000) {
        ADD_FAILURE() << "no end of More";
        return o;
      }
    }
  }
  return o;
}

struct DecoderKind {
  const char* name;
  std::function<std::unique_ptr<TStreamDecoder>()> make;
};

class RawDecoderTest : public ::testing::TestWithParam<DecoderKind> {
 protected:
  std::unique_ptr<TStreamDecoder> Make() {
    auto decoder = GetParam().make();
    EXPECT_NE(decoder, nullptr);
    return decoder;
  }
};

TEST_P(RawDecoderTest, DecodesEveryFeedAndDrainSize) {
  const Bytes data = Mixed(700'000, 1);
  struct Case {
    int level;
    std::size_t inPiece;
    std::size_t outCapacity;
  };
  const Case cases[] = {
      {0, 65536, 262144},  // stored blocks only
      {1, 1, 4096},        // one byte of input at a time
      {6, 7, 1},           // one byte of output at a time
      {9, 65536, 262144},  // the unpacker's sizes
      {9, 1000, 300},      // output buffer smaller than a match
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "level " << c.level << " in " << c.inPiece << " out " << c.outCapacity);
    const Bytes packed = Compress(data, c.level, -MAX_WBITS);
    auto decoder = Make();
    const Outcome o = Decode(*decoder, packed, c.inPiece, c.outCapacity);
    EXPECT_TRUE(o.ended);
    EXPECT_FALSE(o.failed);
    EXPECT_TRUE(o.output == data);
  }
}

TEST_P(RawDecoderTest, EndsAtTheStreamEndWhateverFollows) {
  const Bytes data = Mixed(5000, 2);
  for (const Bytes& empty : {Bytes{}, data}) {
    Bytes packed = Compress(empty, 6, -MAX_WBITS);
    packed.insert(packed.end(), {'P', 'K', 7, 8, 0xFF, 0xFF, 0xFF, 0xFF});
    auto decoder = Make();
    const Outcome o = Decode(*decoder, packed, packed.size(), 65536);
    EXPECT_TRUE(o.ended);
    EXPECT_FALSE(o.failed);
    EXPECT_TRUE(o.output == empty);
  }
}

TEST_P(RawDecoderTest, ACutStreamStarvesWithoutEnding) {
  const Bytes data = Mixed(100'000, 3);
  Bytes packed = Compress(data, 6, -MAX_WBITS);
  packed.resize(packed.size() / 2);
  auto decoder = Make();
  const Outcome o = Decode(*decoder, packed, 4096, 65536);
  EXPECT_FALSE(o.ended);
  EXPECT_FALSE(o.failed);
  EXPECT_LT(o.output.size(), data.size());
  EXPECT_TRUE(std::equal(o.output.begin(), o.output.end(), data.begin()));
}

TEST_P(RawDecoderTest, DamagedDataFailsAndNeverHangs) {
  const Bytes data = Mixed(50'000, 4);
  const Bytes good = Compress(data, 6, -MAX_WBITS);
  // A reserved block type (11) at the start.
  EXPECT_TRUE(Decode(*Make(), Bytes{0x07, 0x00, 0x00}, 3, 100).failed);
  // A stored block whose length and complement disagree.
  EXPECT_TRUE(Decode(*Make(), Bytes{0x01, 0x05, 0x00, 0x00, 0x00, 'a'}, 6, 100).failed);
  // A fixed block that copies from 1 byte back before any output.
  const Bytes farBack = {0x03, 0x02, 0x00};
  EXPECT_TRUE(Decode(*Make(), farBack, farBack.size(), 100).failed);
  // Random flips: every run comes to an end (Decode fails the test on a
  // decoder that answers More forever), and the two decoders agree on
  // what each damaged stream gives.
  std::mt19937 random(5);
  for (int round = 0; round < 200; ++round) {
    Bytes bad = good;
    for (int flips = 0; flips < 3; ++flips) bad[random() % bad.size()] ^= static_cast<std::uint8_t>(1 + random() % 255);
    const Outcome o = Decode(*Make(), bad, 1000, 4096);
    const Outcome reference = Decode(*MakeZlibRawDecoder(), bad, bad.size(), 65536);
    EXPECT_EQ(o.failed, reference.failed) << round;
    EXPECT_EQ(o.ended, reference.ended) << round;
    if (!o.failed && !reference.failed) {
      EXPECT_TRUE(o.output == reference.output) << round;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Decoders, RawDecoderTest,
                         ::testing::Values(DecoderKind{"Build", MakeRawInflateDecoder},
                                           DecoderKind{"Zlib", MakeZlibRawDecoder}),
                         [](const ::testing::TestParamInfo<DecoderKind>& kind) {
                           return std::string(kind.param.name);
                         });

TEST(ZlibStreamDecoderTest, ChecksTheAdler32AndRefusesAPresetDictionary) {
  const Bytes data = Mixed(20'000, 6);
  const Bytes good = Compress(data, 6, MAX_WBITS);
  const Outcome o = Decode(*MakeZlibStreamDecoder(), good, 333, 1000);
  EXPECT_TRUE(o.ended && !o.failed && o.output == data);

  ASSERT_GT(good.size(), 6u);
  Bytes badSum = good;
  badSum[good.size() - 1] ^= 1;
  EXPECT_TRUE(Decode(*MakeZlibStreamDecoder(), badSum, badSum.size(), 65536).failed);

  // FDICT set in the header (and the check bits mended): no dictionary is
  // ever given, so the stream cannot go on.
  const Bytes withDictionary = {0x78, 0xBB, 0x00, 0x00, 0x00, 0x01, 0x03, 0x00};
  EXPECT_TRUE(Decode(*MakeZlibStreamDecoder(), withDictionary, withDictionary.size(), 100).failed);
}

}  // namespace
}  // namespace za
