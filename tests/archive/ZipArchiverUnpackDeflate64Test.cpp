// The Deflate64 decoder: plain deflate data (a subset of Deflate64) from
// zlib, streams written here bit by bit that use what only Deflate64 has
// (lengths up to 65,538, distances up to 65,536, in fixed, dynamic and
// stored blocks), and items of archives that 7zz writes. Each is fed in
// pieces of many sizes and drained through buffers of many sizes; damaged,
// cut and randomly spoilt streams must fail or starve, never end, hang or
// write past the buffer.

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "TestFiles.h"
#include "TestZipBuilder.h"
#include "ZipArchiverUnpackDecoder.h"

namespace za {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct Outcome {
  Bytes output;
  TDecodeState last = TDecodeState::More;
  bool Ended() const { return last == TDecodeState::End; }
  bool Failed() const { return last == TDecodeState::Error; }
};

// Feeds input in pieces of inPiece bytes and drains each through a buffer
// of outCapacity bytes, as the unpacker does; stops at End or Error. The
// buffer has guard bytes behind it that the decoder must leave alone, and
// a decoder that answers More without end fails the test.
Outcome Decode(TStreamDecoder& decoder, const Bytes& input, std::size_t inPiece, std::size_t outCapacity) {
  constexpr std::size_t kGuard = 64;
  constexpr std::uint8_t kGuardByte = 0xA5;
  Outcome o;
  Bytes buffer(outCapacity + kGuard, kGuardByte);
  std::size_t at = 0;
  do {
    const std::size_t piece = std::min(inPiece, input.size() - at);
    decoder.SetInput(input.data() + at, piece);
    at += piece;
    for (std::size_t calls = 0;; ++calls) {
      std::size_t produced = 0;
      o.last = decoder.Decode(buffer.data(), outCapacity, produced);
      if (produced > outCapacity || !std::all_of(buffer.begin() + static_cast<std::ptrdiff_t>(outCapacity),
                                                 buffer.end(), [](std::uint8_t b) { return b == kGuardByte; })) {
        ADD_FAILURE() << "written past the output buffer";
        o.last = TDecodeState::Error;
        return o;
      }
      o.output.insert(o.output.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(produced));
      if (o.last != TDecodeState::More) break;
      if (calls > 10'000'000) {
        ADD_FAILURE() << "no end of More";
        return o;
      }
    }
  } while (at < input.size() && o.last == TDecodeState::Starved);
  return o;
}

Outcome DecodeNew(const Bytes& input, std::size_t inPiece, std::size_t outCapacity) {
  return Decode(*MakeDeflate64Decoder(), input, inPiece, outCapacity);
}

// Feed and drain sizes that stop the decoder at every kind of place: one
// byte at a time, odd sizes, and the unpacker's.
struct Pieces {
  std::size_t in;
  std::size_t out;
};
constexpr Pieces kPieces[] = {{1u << 20, 1u << 20}, {1, 1u << 16}, {1u << 16, 1}, {3, 7}, {13, 300}, {65536, 65536}};

// Decodes input with every kPieces pair and expects expected and End.
void ExpectDecodes(const Bytes& input, const Bytes& expected) {
  for (const Pieces& p : kPieces) {
    // One byte of output at a time is slow for large streams.
    if (p.out == 1 && expected.size() > 400'000) continue;
    SCOPED_TRACE(testing::Message() << "in " << p.in << " out " << p.out);
    const Outcome o = DecodeNew(input, p.in, p.out);
    EXPECT_EQ(o.last, TDecodeState::End);
    EXPECT_EQ(o.output.size(), expected.size());
    EXPECT_TRUE(o.output == expected);
  }
}

// Runs of words and of noise; no run of 258 bytes repeats, so zlib never
// writes length code 285, whose meaning differs in Deflate64.
Bytes Mixed(std::size_t size, unsigned seed) { return test::MixedData(size, seed, 20); }

Bytes RawDeflate(const Bytes& data, int level, int strategy) {
  return test::ZlibCompress(data, level, -MAX_WBITS, strategy);
}

// Whether zlib's raw inflate gives expected from packed.
bool ZlibInflates(const Bytes& packed, const Bytes& expected) {
  z_stream z{};
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return false;
  Bytes out(expected.size() + 1);
  z.next_in = const_cast<std::uint8_t*>(packed.data());
  z.avail_in = static_cast<uInt>(packed.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = inflate(&z, Z_FINISH);
  out.resize(z.total_out);
  inflateEnd(&z);
  return rc == Z_STREAM_END && out == expected;
}

// ---------------------------------------------------------------------------
// A writer of Deflate64 streams, bit by bit, which also keeps the output the
// stream stands for.

// A canonical Huffman code: each symbol's code and length.
struct HuffmanCode {
  std::vector<std::uint32_t> codes;
  std::vector<int> lengths;
};

HuffmanCode MakeCode(const std::vector<int>& lengths) {
  HuffmanCode h{std::vector<std::uint32_t>(lengths.size()), lengths};
  int perLength[16] = {};
  for (int l : lengths) ++perLength[l];
  perLength[0] = 0;
  std::uint32_t next[16] = {};
  for (int bits = 1, code = 0; bits < 16; ++bits) {
    code = (code + perLength[bits - 1]) << 1;
    next[bits] = static_cast<std::uint32_t>(code);
  }
  for (std::size_t s = 0; s < lengths.size(); ++s)
    if (lengths[s] != 0) h.codes[s] = next[lengths[s]]++;
  return h;
}

std::vector<int> FixedLiteralLengths() {
  std::vector<int> l(288, 8);
  std::fill(l.begin() + 144, l.begin() + 256, 9);
  std::fill(l.begin() + 256, l.begin() + 280, 7);
  return l;
}

constexpr std::uint32_t kLengthBase[] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                         31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 3};
constexpr int kLengthExtra[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16};
constexpr std::uint32_t kDistanceBase[] = {1,    2,    3,    4,    5,    7,     9,     13,    17,    25,   33,
                                           49,   65,   97,   129,  193,  257,   385,   513,   769,   1025, 1537,
                                           2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
int DistanceExtra(int symbol) { return symbol < 4 ? 0 : symbol / 2 - 1; }

class StreamWriter {
 public:
  // value's low count bits, first bit first.
  void Bits(std::uint32_t value, int count) {
    for (int i = 0; i < count; ++i) PutBit((value >> i) & 1u);
  }
  // A Huffman code: its most significant bit first.
  void Code(std::uint32_t code, int length) {
    for (int i = length - 1; i >= 0; --i) PutBit((code >> i) & 1u);
  }

  void FixedBlock(bool final) {
    Bits(final ? 1 : 0, 1);
    Bits(1, 2);
    m_literal = MakeCode(FixedLiteralLengths());
    m_distance = MakeCode(std::vector<int>(32, 5));
  }

  // A dynamic block with these codes; the lengths go out run-length coded
  // (symbols 16, 17 and 18) through a complete code-length code.
  void DynamicBlock(bool final, const std::vector<int>& literal, const std::vector<int>& distance) {
    std::vector<int> all = literal;
    all.insert(all.end(), distance.begin(), distance.end());
    std::vector<std::pair<int, int>> symbols;  // code-length symbol, extra value
    for (std::size_t i = 0; i < all.size();) {
      std::size_t run = 1;
      while (i + run < all.size() && all[i + run] == all[i]) ++run;
      if (all[i] == 0 && run >= 11) {
        run = std::min<std::size_t>(run, 138);
        symbols.push_back({18, static_cast<int>(run) - 11});
      } else if (all[i] == 0 && run >= 3) {
        run = std::min<std::size_t>(run, 10);
        symbols.push_back({17, static_cast<int>(run) - 3});
      } else if (i > 0 && all[i - 1] == all[i] && run >= 3) {
        run = std::min<std::size_t>(run, 6);
        symbols.push_back({16, static_cast<int>(run) - 3});
      } else {
        run = 1;
        symbols.push_back({all[i], 0});
      }
      i += run;
    }
    // 13 symbols of 4 bits and 6 of 5 bits: a complete code.
    std::vector<int> codeLengths(19, 4);
    std::fill(codeLengths.begin() + 13, codeLengths.end(), 5);
    DynamicHeader(final, static_cast<int>(literal.size()), static_cast<int>(distance.size()), codeLengths, symbols);
    m_literal = MakeCode(literal);
    m_distance = MakeCode(distance);
  }

  // A dynamic block's header as given, sound or not.
  void DynamicHeader(bool final, int literalCount, int distanceCount, const std::vector<int>& codeLengths,
                     const std::vector<std::pair<int, int>>& symbols) {
    static const int kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    Bits(final ? 1 : 0, 1);
    Bits(2, 2);
    Bits(static_cast<std::uint32_t>(literalCount - 257), 5);
    Bits(static_cast<std::uint32_t>(distanceCount - 1), 5);
    Bits(19 - 4, 4);
    for (int s : kOrder) Bits(static_cast<std::uint32_t>(codeLengths[static_cast<std::size_t>(s)]), 3);
    const HuffmanCode code = MakeCode(codeLengths);
    for (const auto& [symbol, extra] : symbols) {
      Code(code.codes[static_cast<std::size_t>(symbol)], code.lengths[static_cast<std::size_t>(symbol)]);
      if (symbol >= 16) Bits(static_cast<std::uint32_t>(extra), symbol == 16 ? 2 : symbol == 17 ? 3 : 7);
    }
  }

  void StoredBlock(bool final, const Bytes& data) {
    Bits(final ? 1 : 0, 1);
    Bits(0, 2);
    while (m_bitCount != 0) PutBit(0);
    const auto length = static_cast<std::uint32_t>(data.size());
    Bits(length, 16);
    Bits(~length & 0xFFFF, 16);
    m_bytes.insert(m_bytes.end(), data.begin(), data.end());
    m_expected.insert(m_expected.end(), data.begin(), data.end());
  }

  void Symbol(int symbol) {
    const auto s = static_cast<std::size_t>(symbol);
    Code(m_literal.codes[s], m_literal.lengths[s]);
  }
  void Literal(std::uint8_t byte) {
    Symbol(byte);
    m_expected.push_back(byte);
  }
  void EndOfBlock() { Symbol(256); }

  // A match; lengths above 258, or any length with viaCode285, take length
  // code 285 and its 16 extra bits.
  void Match(std::uint32_t length, std::uint32_t distance, bool viaCode285 = false) {
    int l = 28;
    if (!viaCode285 && length <= 258) {
      l = 27;
      while (kLengthBase[l] > length) --l;
    }
    Symbol(257 + l);
    Bits(length - kLengthBase[l], kLengthExtra[l]);
    int d = 31;
    while (kDistanceBase[d] > distance) --d;
    const auto ds = static_cast<std::size_t>(d);
    Code(m_distance.codes[ds], m_distance.lengths[ds]);
    Bits(distance - kDistanceBase[d], DistanceExtra(d));
    for (std::uint32_t i = 0; i < length; ++i) m_expected.push_back(m_expected[m_expected.size() - distance]);
  }

  // The stream, padded to a byte.
  Bytes Finish() {
    while (m_bitCount != 0) PutBit(0);
    return m_bytes;
  }
  const Bytes& Expected() const { return m_expected; }

 private:
  void PutBit(std::uint32_t bit) {
    if (m_bitCount == 0) m_bytes.push_back(0);
    m_bytes.back() = static_cast<std::uint8_t>(m_bytes.back() | bit << m_bitCount);
    m_bitCount = (m_bitCount + 1) % 8;
  }

  Bytes m_bytes;
  int m_bitCount = 0;
  Bytes m_expected;
  HuffmanCode m_literal;
  HuffmanCode m_distance;
};

Bytes Noise(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  Bytes out(size);
  for (auto& b : out) b = static_cast<std::uint8_t>(random());
  return out;
}

// A stream with every feature of Deflate64: 65,535 + 40,000 bytes of noise
// in stored blocks, then fixed and dynamic blocks with matches that reach
// back beyond 32 KiB (distance codes 30 and 31, up to 65,536) and lengths
// beyond 258 (code 285, up to 65,538, and 285 for short lengths too).
StreamWriter EveryFeature() {
  StreamWriter w;
  w.StoredBlock(false, Noise(65535, 1));
  w.StoredBlock(false, {});
  w.StoredBlock(false, Noise(40000, 2));
  w.FixedBlock(false);
  w.Match(300, 65536);    // code 31, all extra bits set
  w.Match(1000, 49153);   // code 31, no extra bits
  w.Match(258, 40000);    // code 30
  w.Match(65538, 32769);  // the longest match, from code 30's base
  w.Literal('x');
  w.Match(3, 1, true);  // code 285 with no extra bits
  w.Match(40000, 1);    // a run: the match overlaps itself
  w.EndOfBlock();

  // Literals 'a'-'d', end of block, and length codes 257, 284 and 285 of
  // three bits each; distance codes 0, 29, 30 and 31 of two bits each.
  std::vector<int> literal(286, 0);
  for (int s : {int{'a'}, int{'b'}, int{'c'}, int{'d'}, 256, 257, 284, 285}) literal[static_cast<std::size_t>(s)] = 3;
  std::vector<int> distance(32, 0);
  for (int s : {0, 29, 30, 31}) distance[static_cast<std::size_t>(s)] = 2;
  w.DynamicBlock(true, literal, distance);
  for (char c : std::string("abcd")) w.Literal(static_cast<std::uint8_t>(c));
  w.Match(3, 1);
  w.Match(258, 24577 + 8191);  // code 29, its farthest
  w.Match(4000, 61000);
  w.Match(50000, 65536);
  w.Literal('d');
  w.EndOfBlock();
  return w;
}

// ---------------------------------------------------------------------------

TEST(Deflate64DecoderTest, DecodesZlibDeflateDataAtEveryPieceSize) {
  const Bytes data = Mixed(300'000, 1);
  struct Case {
    int level;
    int strategy;
  };
  const Case cases[] = {
      {0, Z_DEFAULT_STRATEGY},  // stored blocks
      {1, Z_DEFAULT_STRATEGY},
      {9, Z_DEFAULT_STRATEGY},  // dynamic blocks, long chains of matches
      {6, Z_FIXED},             // fixed blocks
      {6, Z_HUFFMAN_ONLY},      // literals only
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "level " << c.level << " strategy " << c.strategy);
    ExpectDecodes(RawDeflate(data, c.level, c.strategy), data);
  }
}

TEST(Deflate64DecoderTest, DecodesLongMatchesAndFarDistances) {
  StreamWriter w = EveryFeature();
  const Bytes stream = w.Finish();
  // The data holds what plain deflate cannot say.
  ASSERT_FALSE(ZlibInflates(stream, w.Expected()));
  ExpectDecodes(stream, w.Expected());
}

TEST(Deflate64DecoderTest, EndsAtTheStreamEndAndStaysThere) {
  StreamWriter w;
  w.FixedBlock(true);
  w.Literal('a');
  w.Match(500, 1);
  w.EndOfBlock();
  Bytes stream = w.Finish();
  stream.insert(stream.end(), {'P', 'K', 7, 8, 0xFF, 0xFF, 0xFF, 0xFF});
  ExpectDecodes(stream, w.Expected());

  auto decoder = MakeDeflate64Decoder();
  const Outcome o = Decode(*decoder, stream, stream.size(), 1000);
  ASSERT_TRUE(o.Ended());
  std::uint8_t out[16];
  std::size_t produced = 99;
  decoder->SetInput(stream.data(), stream.size());
  EXPECT_EQ(decoder->Decode(out, sizeof out, produced), TDecodeState::End);
  EXPECT_EQ(produced, 0u);
}

TEST(Deflate64DecoderTest, ResetForgetsTheStreamAndItsWindow) {
  StreamWriter first;
  first.StoredBlock(true, Noise(100, 3));
  const Bytes firstStream = first.Finish();
  StreamWriter second;
  second.FixedBlock(true);
  second.Literal('a');
  second.Match(10, 1);
  second.EndOfBlock();
  const Bytes secondStream = second.Finish();
  // One literal, then a match from 50 bytes back, which only the window of
  // an earlier stream could hold.
  StreamWriter far;
  far.FixedBlock(true);
  far.Literal('a');
  far.Symbol(257);  // length 3
  far.Code(11, 5);  // distance 49 + 1 extra
  far.Bits(1, 4);
  far.EndOfBlock();
  const Bytes farStream = far.Finish();

  // Stopped inside a stored block, then a new stream.
  auto decoder = MakeDeflate64Decoder();
  const Bytes cut(firstStream.begin(), firstStream.begin() + 50);
  EXPECT_EQ(Decode(*decoder, cut, cut.size(), 1000).last, TDecodeState::Starved);
  decoder->Reset();
  const Outcome o = Decode(*decoder, secondStream, 2, 3);
  EXPECT_TRUE(o.Ended());
  EXPECT_TRUE(o.output == second.Expected());

  // Ended after 100 bytes, then a stream that reaches back into them.
  decoder->Reset();
  EXPECT_TRUE(Decode(*decoder, firstStream, firstStream.size(), 1000).Ended());
  decoder->Reset();
  EXPECT_TRUE(Decode(*decoder, farStream, farStream.size(), 1000).Failed());
}

// Streams that must fail, whatever the piece sizes, and never end.
TEST(Deflate64DecoderTest, RefusesDamagedStreams) {
  // 13 code-length symbols of 4 bits and 6 of 5: a complete code.
  std::vector<int> soundCodeLengths(19, 4);
  std::fill(soundCodeLengths.begin() + 13, soundCodeLengths.end(), 5);
  std::vector<int> oneOfEach(286, 0);
  oneOfEach[256] = 1;
  oneOfEach['a'] = 1;
  std::vector<int> oneDistance(1, 1);

  struct Case {
    const char* what;
    std::function<void(StreamWriter&)> write;
  };
  const Case cases[] = {
      {"reserved block type", [](StreamWriter& w) { w.Bits(0b111, 3); }},
      {"stored length without its complement",
       [](StreamWriter& w) {
         w.Bits(1, 3);
         w.Bits(5, 16);
         w.Bits(0xFFFF, 16);
         w.Bits('a', 8);
       }},
      {"distance before the first byte",
       [](StreamWriter& w) {
         w.FixedBlock(true);
         w.Literal('a');
         w.Symbol(257);
         w.Code(1, 5);  // distance 2
       }},
      {"distance code 31 after 40,000 bytes",
       [](StreamWriter& w) {
         w.StoredBlock(false, Noise(40000, 4));
         w.FixedBlock(true);
         w.Symbol(257);
         w.Code(31, 5);
         w.Bits(0, 14);
       }},
      {"literal/length symbol 286",
       [](StreamWriter& w) {
         w.FixedBlock(true);
         w.Literal('a');
         w.Symbol(286);
       }},
      {"287 literal/length codes",
       [&](StreamWriter& w) {
         w.DynamicHeader(true, 287, 1, soundCodeLengths, {{18, 127}, {18, 127}});
       }},
      {"over-subscribed code-length code",
       [](StreamWriter& w) {
         std::vector<int> lengths(19, 0);
         lengths[0] = lengths[1] = lengths[18] = 1;
         w.DynamicHeader(true, 257, 1, lengths, {});
       }},
      {"incomplete code-length code",
       [](StreamWriter& w) {
         std::vector<int> lengths(19, 0);
         lengths[1] = lengths[18] = 2;
         w.DynamicHeader(true, 257, 1, lengths, {{18, 127}, {18, 127}});
       }},
      {"repeat of no previous length",
       [&](StreamWriter& w) {
         w.DynamicHeader(true, 257, 1, soundCodeLengths, {{16, 0}});
       }},
      {"repeat beyond the last length",
       [&](StreamWriter& w) {
         w.DynamicHeader(true, 257, 1, soundCodeLengths, {{18, 127}, {18, 127}});
       }},
      {"no end-of-block code",
       [&](StreamWriter& w) {
         std::vector<int> literal(286, 0);
         literal['a'] = literal['b'] = 1;
         w.DynamicBlock(true, literal, oneDistance);
       }},
      {"over-subscribed literal/length code",
       [&](StreamWriter& w) {
         std::vector<int> literal = oneOfEach;
         literal['b'] = 1;
         w.DynamicBlock(true, literal, oneDistance);
       }},
      {"incomplete literal/length code of two codes",
       [&](StreamWriter& w) {
         std::vector<int> literal = oneOfEach;
         literal['a'] = 2;
         w.DynamicBlock(true, literal, oneDistance);
       }},
      {"incomplete distance code of two codes",
       [&](StreamWriter& w) {
         w.DynamicBlock(true, oneOfEach, {1, 2});
       }},
      {"match with no distance code",
       [&](StreamWriter& w) {
         std::vector<int> literal = oneOfEach;
         literal['a'] = 2;
         literal[257] = 2;
         w.DynamicBlock(true, literal, {0});
         w.Literal('a');
         w.Symbol(257);
         w.Bits(0, 8);
       }},
      {"unused half of a one-code distance code",
       [&](StreamWriter& w) {
         std::vector<int> literal = oneOfEach;
         literal['a'] = 2;
         literal[257] = 2;
         w.DynamicBlock(true, literal, oneDistance);
         w.Literal('a');
         w.Symbol(257);
         w.Bits(1, 1);  // the one code is 0
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StreamWriter w;
    c.write(w);
    Bytes stream = w.Finish();
    // Room for the decoder to look ahead: the fault must not wait for it.
    stream.insert(stream.end(), 16, 0);
    for (const Pieces& p : kPieces) {
      SCOPED_TRACE(testing::Message() << "in " << p.in << " out " << p.out);
      EXPECT_EQ(DecodeNew(stream, p.in, p.out).last, TDecodeState::Error);
    }
    // Once failed, always failed.
    auto decoder = MakeDeflate64Decoder();
    ASSERT_TRUE(Decode(*decoder, stream, stream.size(), 1000).Failed());
    std::uint8_t out[8];
    std::size_t produced = 0;
    decoder->SetInput(stream.data(), stream.size());
    EXPECT_EQ(decoder->Decode(out, sizeof out, produced), TDecodeState::Error);
  }
}

// A cut stream starves: it gives a true part of its output, and neither
// ends nor fails.
TEST(Deflate64DecoderTest, ACutStreamStarves) {
  StreamWriter w = EveryFeature();
  const Bytes stream = w.Finish();
  std::vector<std::size_t> cuts;
  for (std::size_t cut = 0; cut < 200; ++cut) cuts.push_back(cut);                         // headers
  for (std::size_t cut = 105'540; cut < 105'700; ++cut) cuts.push_back(cut);               // fixed, dynamic
  for (std::size_t cut = 1000; cut < stream.size() - 1; cut += 7919) cuts.push_back(cut);  // stored data
  cuts.push_back(stream.size() - 1);
  for (std::size_t cut : cuts) {
    if (cut >= stream.size()) continue;
    const Bytes part(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(cut));
    for (const Pieces& p : {Pieces{1u << 20, 1u << 20}, Pieces{5, 4096}}) {
      const Outcome o = DecodeNew(part, p.in, p.out);
      EXPECT_EQ(o.last, TDecodeState::Starved) << cut;
      EXPECT_LE(o.output.size(), w.Expected().size());
      EXPECT_TRUE(std::equal(o.output.begin(), o.output.end(), w.Expected().begin())) << cut;
    }
  }
}

// Randomly spoilt streams: every run comes to an answer without writing
// past the buffer, and the answer and output do not depend on the piece
// sizes.
TEST(Deflate64DecoderTest, SpoiltStreamsGiveTheSameAnswerAtEveryPieceSize) {
  StreamWriter w = EveryFeature();
  const Bytes streams[] = {RawDeflate(Mixed(30'000, 5), 6, Z_DEFAULT_STRATEGY), w.Finish()};
  std::mt19937 random(6);
  for (int round = 0; round < 300; ++round) {
    Bytes bad = streams[round % 2];
    // Spoil the Huffman parts of the second stream, not its stored noise.
    const std::size_t from = round % 2 == 0 ? 0 : 105'530;
    for (int flips = 0; flips < 1 + round % 3; ++flips)
      bad[from + random() % (bad.size() - from)] ^= static_cast<std::uint8_t>(1 + random() % 255);
    const Outcome whole = DecodeNew(bad, bad.size(), 1u << 18);
    const std::size_t in = 1 + random() % 17;
    const std::size_t out = 64 + random() % 700;
    const Outcome pieces = DecodeNew(bad, in, out);
    EXPECT_EQ(whole.last, pieces.last) << round << " in " << in << " out " << out;
    EXPECT_TRUE(whole.output == pieces.output) << round << " in " << in << " out " << out;
  }
}

// ---------------------------------------------------------------------------
// Archives that 7zz writes with Deflate64, at two levels. (The build's
// method archives, which ZipArchiverMethodsTest extracts, also run under
// Wine.)

#ifndef _WIN32
struct LocalItem {
  std::string name;
  std::uint16_t method = 0;
  Bytes data;
};

// The items of an archive by their local headers, as a writer that knew
// every size in advance laid them out.
std::vector<LocalItem> LocalItems(const Bytes& zip) {
  const auto u16 = [&](std::size_t at) { return static_cast<std::uint32_t>(zip[at] | zip[at + 1] << 8); };
  const auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
  std::vector<LocalItem> items;
  for (std::size_t at = 0; at + 30 <= zip.size() && u32(at) == 0x04034B50;) {
    LocalItem item;
    item.method = static_cast<std::uint16_t>(u16(at + 8));
    const std::size_t packed = u32(at + 18);
    const std::size_t nameLength = u16(at + 26);
    const std::size_t start = at + 30 + nameLength + u16(at + 28);
    if (start + packed > zip.size()) break;
    item.name.assign(zip.begin() + static_cast<std::ptrdiff_t>(at + 30),
                     zip.begin() + static_cast<std::ptrdiff_t>(at + 30 + nameLength));
    item.data.assign(zip.begin() + static_cast<std::ptrdiff_t>(start),
                     zip.begin() + static_cast<std::ptrdiff_t>(start + packed));
    items.push_back(std::move(item));
    at = start + packed;
  }
  return items;
}
#endif

TEST(Deflate64DecoderTest, DecodesItemsThat7zzWrites) {
#ifdef _WIN32
  GTEST_SKIP() << "7zz runs on the Linux host only";
#else
  if (std::system("command -v 7zz >/dev/null 2>&1") != 0) GTEST_SKIP() << "7zz is not installed";

  // Noise that comes back 60,000 bytes later, runs far longer than 258
  // bytes, and text.
  Bytes repeats = Noise(20'000, 7);
  const Bytes between = Noise(40'000, 8);
  repeats.insert(repeats.end(), between.begin(), between.end());
  repeats.insert(repeats.end(), repeats.begin(), repeats.begin() + 20'000);
  repeats.insert(repeats.end(), 30'000, 'z');
  const Bytes text = Mixed(200'000, 9);
  repeats.insert(repeats.end(), text.begin(), text.end());
  const Bytes tail = Noise(50'000, 10);
  repeats.insert(repeats.end(), tail.begin(), tail.end());
  repeats.insert(repeats.end(), text.begin(), text.begin() + 60'000);
  std::string small;
  for (int i = 0; i < 20; ++i) small += "a small item, ";
  const std::pair<std::string, Bytes> files[] = {
      {"repeats.bin", repeats}, {"text.txt", Mixed(700'000, 11)}, {"small.txt", Bytes(small.begin(), small.end())}};

  test::TempFolder folder;
  const std::filesystem::path dir = folder.FsPath();
  std::string names;
  for (const auto& [name, content] : files) {
    std::ofstream(dir / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
    names += " " + name;
  }
  for (const char* level : {"-mx=1", "-mx=9"}) {
    SCOPED_TRACE(level);
    const std::string archive = (dir / (std::string("out") + level + ".zip")).string();
    const std::string command = "cd '" + dir.string() + "' && 7zz a -tzip -mm=Deflate64 " + level + " '" + archive +
                                "'" + names + " >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream in(archive, std::ios::binary);
    const Bytes zip((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::vector<LocalItem> items = LocalItems(zip);
    ASSERT_EQ(items.size(), std::size(files));
    bool beyondDeflate = false;
    for (const LocalItem& item : items) {
      SCOPED_TRACE(item.name);
      const auto file =
          std::find_if(std::begin(files), std::end(files), [&](const auto& f) { return f.first == item.name; });
      ASSERT_NE(file, std::end(files));
      ASSERT_EQ(item.method, 9);
      ExpectDecodes(item.data, file->second);
      beyondDeflate = beyondDeflate || !ZlibInflates(item.data, file->second);
    }
    // The archive uses what plain deflate does not have.
    EXPECT_TRUE(beyondDeflate);
  }
#endif
}

}  // namespace
}  // namespace za
