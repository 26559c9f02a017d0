// The engine's Deflate64 decoder (method 9). Deflate64 is deflate with a
// 64 KiB window, with length code 285 meaning 3 plus 16 extra bits (lengths
// up to 65,538) and with distance codes 30 and 31 in use (distances up to
// 65,536); blocks, Huffman codes and their headers are deflate's.
//
// The decoder is a resumable state machine: any Decode call may stop at any
// bit of the input and any byte of the output, and the next call carries on
// from there. Its memory is fixed: the last 64 KiB of output (the window),
// the Huffman tables of the current block and a 64-bit buffer of input bits.
// Output goes straight into the caller's buffer; a match reaches back into
// that buffer and, beyond its start, into the window, which takes in what
// each call produced before it returns.
//
// Huffman codes are decoded through tables indexed by the next input bits:
// a root table, whose entries for longer codes link to small second-level
// tables. While plenty of input and output is at hand, a fast loop decodes
// symbols without checking for the end of either; near the ends, the same
// tables are read one step at a time, each step taking its bits only once
// all of them (a code and its extra bits) are there.

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "ZipArchiverUnpackDecoder.h"

namespace za {

namespace {

constexpr std::size_t kWindowSize = std::size_t{1} << 16;
constexpr unsigned kMaxCodeBits = 15;

constexpr unsigned kLiteralSymbols = 288;   // 286 and 287 only in the fixed code, never valid
constexpr unsigned kMaxLiteralCodes = 286;  // the most a dynamic block may declare
constexpr unsigned kDistanceSymbols = 32;   // all valid: 30 and 31 reach beyond 32 KiB
constexpr unsigned kCodeLengthSymbols = 19;
constexpr unsigned kEndOfBlockSymbol = 256;

// Root table widths. Fixed codes are at most 9 bits long, so they never need
// a second level.
constexpr unsigned kLiteralRootBits = 10;
constexpr unsigned kDistanceRootBits = 8;
constexpr unsigned kCodeLengthRootBits = 7;

// Table sizes: the root plus the second-level tables of the worst complete
// code. A second-level table of 2^k entries needs at least k + 1 codes under
// its root entry, so with n symbols at most n / (k + 1) tables of the largest
// k (15 bits less the root's) fit.
constexpr std::size_t kLiteralTableSize = (std::size_t{1} << kLiteralRootBits) + (kLiteralSymbols / 6) * 32;
constexpr std::size_t kDistanceTableSize = (std::size_t{1} << kDistanceRootBits) + (kDistanceSymbols / 8) * 128;
constexpr std::size_t kCodeLengthTableSize = std::size_t{1} << kCodeLengthRootBits;

// What a table entry stands for (TEntry::op). Values below kLiteral are a
// base (a length or a distance) followed by that many extra bits.
constexpr std::uint8_t kLiteral = 32;     // value is the byte (or the code-length symbol)
constexpr std::uint8_t kEndOfBlock = 33;  // symbol 256
constexpr std::uint8_t kInvalid = 34;     // no code starts with these bits, or a symbol deflate forbids
constexpr std::uint8_t kLink = 64;        // value is a second-level table of 2^(op - kLink) entries

struct TEntry {
  std::uint16_t value = 0;
  std::uint8_t length = 0;  // bits of the code this entry takes (the root's width for a link)
  std::uint8_t op = kInvalid;
};

constexpr std::uint32_t LowBits(unsigned count) { return (std::uint32_t{1} << count) - 1; }

// The meaning of each literal/length symbol, and of each distance symbol.
constexpr std::array<TEntry, kLiteralSymbols> MakeLiteralSymbols() {
  constexpr std::uint16_t kBase[] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                     31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 3};
  constexpr std::uint8_t kExtra[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                     2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16};
  std::array<TEntry, kLiteralSymbols> symbols{};
  for (unsigned s = 0; s < 256; ++s) symbols[s] = {static_cast<std::uint16_t>(s), 0, kLiteral};
  symbols[kEndOfBlockSymbol] = {0, 0, kEndOfBlock};
  for (unsigned s = 257; s < kMaxLiteralCodes; ++s) symbols[s] = {kBase[s - 257], 0, kExtra[s - 257]};
  return symbols;  // 286 and 287 stay invalid
}

constexpr std::array<TEntry, kDistanceSymbols> MakeDistanceSymbols() {
  std::array<TEntry, kDistanceSymbols> symbols{};
  std::uint32_t base = 1;
  for (unsigned s = 0; s < kDistanceSymbols; ++s) {
    const unsigned extra = s < 4 ? 0 : s / 2 - 1;
    symbols[s] = {static_cast<std::uint16_t>(base), 0, static_cast<std::uint8_t>(extra)};
    base += std::uint32_t{1} << extra;
  }
  return symbols;
}

constexpr std::array<TEntry, kCodeLengthSymbols> MakeCodeLengthSymbols() {
  std::array<TEntry, kCodeLengthSymbols> symbols{};
  for (unsigned s = 0; s < kCodeLengthSymbols; ++s) symbols[s] = {static_cast<std::uint16_t>(s), 0, kLiteral};
  return symbols;
}

constexpr std::array<TEntry, kLiteralSymbols> kLiteralMeaning = MakeLiteralSymbols();
constexpr std::array<TEntry, kDistanceSymbols> kDistanceMeaning = MakeDistanceSymbols();
constexpr std::array<TEntry, kCodeLengthSymbols> kCodeLengthMeaning = MakeCodeLengthSymbols();

// Which Huffman codes a table may be built from, besides complete ones.
enum class TIncomplete {
  Refused,     // the code-length code: it must be complete
  OneCodeToo,  // literal/length and distance codes: one code of one bit,
               // or (distances only) none at all, is allowed
};

// Fills table (root of rootBits plus second-level tables, at most capacity
// entries) for the canonical Huffman code of the given code lengths. False
// for an over-subscribed code, an incomplete one the caller does not allow,
// or lengths above 15.
bool BuildTable(const std::uint8_t* lengths, unsigned count, const TEntry* meaning, unsigned rootBits,
                TIncomplete incomplete, TEntry* table, std::size_t capacity) {
  unsigned perLength[kMaxCodeBits + 1] = {};
  for (unsigned s = 0; s < count; ++s) {
    if (lengths[s] > kMaxCodeBits) return false;
    ++perLength[lengths[s]];
  }
  perLength[0] = 0;
  int left = 1;
  unsigned longest = 0;
  for (unsigned bits = 1; bits <= kMaxCodeBits; ++bits) {
    left = left * 2 - static_cast<int>(perLength[bits]);
    if (left < 0) return false;  // over-subscribed
    if (perLength[bits] != 0) longest = bits;
  }
  if (left > 0) {
    const bool oneShortCode = longest == 1 && perLength[1] == 1;
    if (incomplete == TIncomplete::Refused || (longest != 0 && !oneShortCode)) return false;
  }

  // Canonical codes, bit-reversed: the stream sends a code's first bit first.
  std::uint16_t next[kMaxCodeBits + 1] = {};
  for (unsigned bits = 1, code = 0; bits <= kMaxCodeBits; ++bits) {
    code = (code + perLength[bits - 1]) << 1;
    next[bits] = static_cast<std::uint16_t>(code);
  }
  std::uint16_t reversed[kLiteralSymbols] = {};
  for (unsigned s = 0; s < count; ++s) {
    const unsigned bits = lengths[s];
    if (bits == 0) continue;
    const unsigned code = next[bits]++;
    unsigned r = 0;
    for (unsigned i = 0; i < bits; ++i) r |= ((code >> i) & 1u) << (bits - 1 - i);
    reversed[s] = static_cast<std::uint16_t>(r);
  }

  // Every root entry starts out invalid; then each root entry under which
  // longer codes lie links to a second-level table as wide as its longest.
  const std::size_t rootSize = std::size_t{1} << rootBits;
  std::fill(table, table + rootSize, TEntry{0, static_cast<std::uint8_t>(rootBits), kInvalid});
  std::uint8_t subLongest[std::size_t{1} << kLiteralRootBits] = {};
  for (unsigned s = 0; s < count; ++s) {
    if (lengths[s] <= rootBits) continue;
    std::uint8_t& l = subLongest[reversed[s] & LowBits(rootBits)];
    l = std::max(l, lengths[s]);
  }
  std::size_t used = rootSize;
  for (std::size_t root = 0; root < rootSize; ++root) {
    if (subLongest[root] == 0) continue;
    const unsigned subBits = subLongest[root] - rootBits;
    const std::size_t subSize = std::size_t{1} << subBits;
    if (used + subSize > capacity) return false;  // cannot happen for a complete code
    table[root] = {static_cast<std::uint16_t>(used), static_cast<std::uint8_t>(rootBits),
                   static_cast<std::uint8_t>(kLink + subBits)};
    std::fill(table + used, table + used + subSize, TEntry{0, static_cast<std::uint8_t>(subBits), kInvalid});
    used += subSize;
  }

  for (unsigned s = 0; s < count; ++s) {
    const unsigned bits = lengths[s];
    if (bits == 0) continue;
    TEntry entry = meaning[s];
    if (bits <= rootBits) {
      entry.length = static_cast<std::uint8_t>(bits);
      for (std::size_t i = reversed[s]; i < rootSize; i += std::size_t{1} << bits) table[i] = entry;
    } else {
      const TEntry link = table[reversed[s] & LowBits(rootBits)];
      const std::size_t subSize = std::size_t{1} << (link.op - kLink);
      entry.length = static_cast<std::uint8_t>(bits - rootBits);
      for (std::size_t i = reversed[s] >> rootBits; i < subSize; i += std::size_t{1} << entry.length)
        table[link.value + i] = entry;
    }
  }
  return true;
}

// The tables of the fixed codes (block type 1), built once.
struct TFixedTables {
  std::array<TEntry, std::size_t{1} << kLiteralRootBits> literal;
  std::array<TEntry, std::size_t{1} << kDistanceRootBits> distance;

  TFixedTables() {
    std::uint8_t lengths[kLiteralSymbols];
    std::fill(lengths, lengths + 144, std::uint8_t{8});
    std::fill(lengths + 144, lengths + 256, std::uint8_t{9});
    std::fill(lengths + 256, lengths + 280, std::uint8_t{7});
    std::fill(lengths + 280, lengths + 288, std::uint8_t{8});
    BuildTable(lengths, kLiteralSymbols, kLiteralMeaning.data(), kLiteralRootBits, TIncomplete::Refused, literal.data(),
               literal.size());
    std::fill(lengths, lengths + kDistanceSymbols, std::uint8_t{5});
    BuildTable(lengths, kDistanceSymbols, kDistanceMeaning.data(), kDistanceRootBits, TIncomplete::Refused,
               distance.data(), distance.size());
  }
};

const TFixedTables& FixedTables() {
  static const TFixedTables tables;
  return tables;
}

// The order in which a dynamic block sends the code-length code's lengths.
constexpr std::uint8_t kCodeLengthOrder[kCodeLengthSymbols] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                               11, 4,  12, 3, 13, 2, 14, 1, 15};

// Eight input bytes as one little-endian number.
inline std::uint64_t Load64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) {
    std::uint64_t r = 0;
    for (int i = 0; i < 8; ++i) r |= ((v >> (8 * i)) & 0xFF) << (56 - 8 * i);
    v = r;
  }
  return v;
}

class TDeflate64Decoder final : public TStreamDecoder {
 public:
  void SetInput(const std::uint8_t* data, std::size_t count) override {
    m_in = data;
    m_inEnd = data + count;
  }

  void Reset() override {
    m_mode = TMode::BlockHeader;
    m_finalBlock = false;
    m_bits = 0;
    m_bitCount = 0;
    m_windowEnd = 0;
    m_history = 0;
    SetInput(nullptr, 0);
  }

  TDecodeState Decode(std::uint8_t* out, std::size_t capacity, std::size_t& produced) override {
    produced = 0;
    if (m_mode == TMode::Failed) return TDecodeState::Error;
    if (m_mode == TMode::Done) return TDecodeState::End;
    m_outStart = out;
    m_out = out;
    m_outEnd = out + capacity;
    const TStop stop = Run();
    produced = static_cast<std::size_t>(m_out - out);
    KeepInWindow(out, produced);
    switch (stop) {
      case TStop::OutputFull:
        return TDecodeState::More;  // capacity > 0, so something was written
      case TStop::NeedInput:
        return TDecodeState::Starved;
      case TStop::End:
        m_mode = TMode::Done;
        return TDecodeState::End;
      case TStop::Error:
        break;
    }
    m_mode = TMode::Failed;
    return TDecodeState::Error;
  }

 private:
  enum class TMode {
    BlockHeader,     // the 3 bits that start a block
    StoredHeader,    // a stored block's length and its complement
    Stored,          // m_length bytes of a stored block to copy
    TableHeader,     // a dynamic block's three counts
    CodeLengthCode,  // m_index of m_codeLengthCount code-length code lengths read
    CodeLengths,     // m_index of the literal/length and distance code lengths read
    Symbol,          // a literal/length symbol next
    Distance,        // the distance of a match of m_length bytes next
    Copy,            // m_length bytes of a match at m_distance to copy
    EndOfBlock,      // a block has just ended
    Done,            // the final block has ended
    Failed,          // the stream is damaged
  };

  // Why Run stopped.
  enum class TStop { OutputFull, NeedInput, End, Error };

  // What looking up the code at the front of the bit buffer found.
  enum class TLookup { Found, NeedInput, Invalid };

  // Pulls input bytes into the bit buffer up to 49-56 bits, more than any
  // step needs; where it stops short of that the input is used up. The
  // buffer stays below 64 bits for the fast loop's refill.
  void Pull() {
    while (m_bitCount <= 48 && m_in != m_inEnd) {
      m_bits |= std::uint64_t{*m_in++} << m_bitCount;
      m_bitCount += 8;
    }
  }

  std::uint32_t Take(unsigned count) {
    const auto v = static_cast<std::uint32_t>(m_bits & LowBits(count));
    m_bits >>= count;
    m_bitCount -= count;
    return v;
  }

  // The entry of the code at the front of the bit buffer, and its length
  // (root and second level) in codeBits. NeedInput when the buffer holds
  // fewer bits than it takes to tell the code; the bits above m_bitCount are
  // zero, so a short buffer finds the entry of a code it holds whole.
  TLookup Peek(const TEntry* table, unsigned rootBits, TEntry& entry, unsigned& codeBits) const {
    entry = table[m_bits & LowBits(rootBits)];
    codeBits = 0;
    if (entry.op >= kLink) {
      if (m_bitCount < rootBits) return TLookup::NeedInput;
      codeBits = rootBits;
      entry = table[entry.value + ((m_bits >> rootBits) & LowBits(entry.op - kLink))];
    }
    codeBits += entry.length;
    if (codeBits > m_bitCount) return TLookup::NeedInput;
    return entry.op == kInvalid ? TLookup::Invalid : TLookup::Found;
  }

  TStop Run() {
    for (;;) {
      switch (m_mode) {
        case TMode::BlockHeader: {
          Pull();
          if (m_bitCount < 3) return TStop::NeedInput;
          m_finalBlock = Take(1) != 0;
          switch (Take(2)) {
            case 0:
              Take(m_bitCount % 8);  // a stored block starts at a byte
              m_mode = TMode::StoredHeader;
              break;
            case 1:
              m_literal = FixedTables().literal.data();
              m_distance = FixedTables().distance.data();
              m_mode = TMode::Symbol;
              break;
            case 2:
              m_mode = TMode::TableHeader;
              break;
            default:
              return TStop::Error;  // reserved block type
          }
          break;
        }
        case TMode::StoredHeader: {
          Pull();
          if (m_bitCount < 32) return TStop::NeedInput;
          const std::uint32_t length = Take(16);
          if ((Take(16) ^ 0xFFFF) != length) return TStop::Error;
          m_length = length;
          m_mode = TMode::Stored;
          break;
        }
        case TMode::Stored: {
          // First the whole bytes the bit buffer holds, then the input.
          while (m_length != 0 && m_bitCount != 0 && m_out != m_outEnd) {
            *m_out++ = static_cast<std::uint8_t>(Take(8));
            --m_length;
          }
          const std::size_t n = std::min({std::size_t{m_length}, static_cast<std::size_t>(m_outEnd - m_out),
                                          static_cast<std::size_t>(m_inEnd - m_in)});
          if (n != 0) std::memcpy(m_out, m_in, n);
          m_out += n;
          m_in += n;
          m_length -= static_cast<std::uint32_t>(n);
          if (m_length == 0) {
            m_mode = TMode::EndOfBlock;
            break;
          }
          return m_out == m_outEnd ? TStop::OutputFull : TStop::NeedInput;
        }
        case TMode::TableHeader: {
          Pull();
          if (m_bitCount < 14) return TStop::NeedInput;
          m_literalCount = Take(5) + 257;
          m_distanceCount = Take(5) + 1;
          m_codeLengthCount = Take(4) + 4;
          if (m_literalCount > kMaxLiteralCodes) return TStop::Error;
          std::fill(std::begin(m_lengths), std::end(m_lengths), std::uint8_t{0});
          m_index = 0;
          m_mode = TMode::CodeLengthCode;
          break;
        }
        case TMode::CodeLengthCode: {
          for (; m_index < m_codeLengthCount; ++m_index) {
            Pull();
            if (m_bitCount < 3) return TStop::NeedInput;
            m_lengths[kCodeLengthOrder[m_index]] = static_cast<std::uint8_t>(Take(3));
          }
          if (!BuildTable(m_lengths, kCodeLengthSymbols, kCodeLengthMeaning.data(), kCodeLengthRootBits,
                          TIncomplete::Refused, m_codeLengthTable.data(), m_codeLengthTable.size()))
            return TStop::Error;
          std::fill(std::begin(m_lengths), std::end(m_lengths), std::uint8_t{0});
          m_index = 0;
          m_mode = TMode::CodeLengths;
          break;
        }
        case TMode::CodeLengths: {
          const TStop stop = ReadCodeLengths();
          if (stop != TStop::End) return stop;
          if (m_lengths[kEndOfBlockSymbol] == 0) return TStop::Error;  // a block that cannot end
          if (!BuildTable(m_lengths, m_literalCount, kLiteralMeaning.data(), kLiteralRootBits, TIncomplete::OneCodeToo,
                          m_literalTable.data(), m_literalTable.size()) ||
              !BuildTable(m_lengths + m_literalCount, m_distanceCount, kDistanceMeaning.data(), kDistanceRootBits,
                          TIncomplete::OneCodeToo, m_distanceTable.data(), m_distanceTable.size()))
            return TStop::Error;
          m_literal = m_literalTable.data();
          m_distance = m_distanceTable.data();
          m_mode = TMode::Symbol;
          break;
        }
        case TMode::Symbol: {
          if (m_out == m_outEnd) return TStop::OutputFull;
          if (m_inEnd - m_in >= kFastInput) {
            if (!FastSymbols()) return TStop::Error;
            break;
          }
          Pull();
          TEntry entry;
          unsigned codeBits = 0;
          const TLookup found = Peek(m_literal, kLiteralRootBits, entry, codeBits);
          if (found != TLookup::Found) return found == TLookup::Invalid ? TStop::Error : TStop::NeedInput;
          if (entry.op == kLiteral) {
            Take(codeBits);
            *m_out++ = static_cast<std::uint8_t>(entry.value);
          } else if (entry.op == kEndOfBlock) {
            Take(codeBits);
            m_mode = TMode::EndOfBlock;
          } else {
            if (codeBits + entry.op > m_bitCount) return TStop::NeedInput;
            Take(codeBits);
            m_length = entry.value + Take(entry.op);
            m_mode = TMode::Distance;
          }
          break;
        }
        case TMode::Distance: {
          Pull();
          TEntry entry;
          unsigned codeBits = 0;
          const TLookup found = Peek(m_distance, kDistanceRootBits, entry, codeBits);
          if (found != TLookup::Found) return found == TLookup::Invalid ? TStop::Error : TStop::NeedInput;
          if (codeBits + entry.op > m_bitCount) return TStop::NeedInput;
          Take(codeBits);
          m_matchDistance = entry.value + Take(entry.op);
          if (m_matchDistance > Reach(m_out)) return TStop::Error;
          m_mode = TMode::Copy;
          break;
        }
        case TMode::Copy: {
          const std::size_t room = static_cast<std::size_t>(m_outEnd - m_out);
          if (room == 0) return TStop::OutputFull;
          const std::uint32_t n = static_cast<std::uint32_t>(std::min<std::size_t>(m_length, room));
          m_out = CopyMatch(m_out, m_matchDistance, n);
          m_length -= n;
          if (m_length == 0) m_mode = TMode::Symbol;
          break;
        }
        case TMode::EndOfBlock:
          if (m_finalBlock) return TStop::End;
          m_mode = TMode::BlockHeader;
          break;
        case TMode::Done:
          return TStop::End;
        case TMode::Failed:
          return TStop::Error;
      }
    }
  }

  // Reads the lengths of a dynamic block's two codes with the code-length
  // code: End once all are read.
  TStop ReadCodeLengths() {
    const unsigned total = m_literalCount + m_distanceCount;
    while (m_index < total) {
      Pull();
      TEntry entry;
      unsigned codeBits = 0;
      const TLookup found = Peek(m_codeLengthTable.data(), kCodeLengthRootBits, entry, codeBits);
      if (found != TLookup::Found) return found == TLookup::Invalid ? TStop::Error : TStop::NeedInput;
      const unsigned symbol = entry.value;
      if (symbol < 16) {
        Take(codeBits);
        m_lengths[m_index++] = static_cast<std::uint8_t>(symbol);
        continue;
      }
      // 16 repeats the previous length 3-6 times, 17 and 18 give 3-10 and
      // 11-138 zeros.
      const unsigned extra = symbol == 16 ? 2 : symbol == 17 ? 3 : 7;
      const unsigned base = symbol == 18 ? 11 : 3;
      if (codeBits + extra > m_bitCount) return TStop::NeedInput;
      Take(codeBits);
      const unsigned repeat = base + Take(extra);
      if (symbol == 16 && m_index == 0) return TStop::Error;
      if (m_index + repeat > total) return TStop::Error;
      const std::uint8_t length = symbol == 16 ? m_lengths[m_index - 1] : std::uint8_t{0};
      std::fill(m_lengths + m_index, m_lengths + m_index + repeat, length);
      m_index += repeat;
    }
    return TStop::End;
  }

  // How far back a match may reach from out: the window and what this call
  // wrote before out.
  std::size_t Reach(const std::uint8_t* out) const { return m_history + static_cast<std::size_t>(out - m_outStart); }

  // Writes length bytes at out from distance bytes back (within Reach, and
  // length within the room at out); returns the end of what it wrote.
  std::uint8_t* CopyMatch(std::uint8_t* out, std::uint32_t distance, std::uint32_t length) {
    const auto written = static_cast<std::size_t>(out - m_outStart);
    if (distance > written) {
      // The match starts in the window.
      const std::size_t back = distance - written;
      const std::size_t from = (m_windowEnd - back) & (kWindowSize - 1);
      const std::size_t n = std::min<std::size_t>(length, back);
      const std::size_t first = std::min(n, kWindowSize - from);
      std::memcpy(out, m_window.data() + from, first);
      std::memcpy(out + first, m_window.data(), n - first);
      out += n;
      length -= static_cast<std::uint32_t>(n);
    }
    const std::uint8_t* from = out - distance;
    if (distance >= length) {
      std::memcpy(out, from, length);
      return out + length;
    }
    // Overlapping: the match repeats its own first distance bytes.
    for (std::uint32_t i = 0; i < length; ++i) out[i] = from[i];
    return out + length;
  }

  // Adds what a call wrote to the window, which keeps the last 64 KiB.
  void KeepInWindow(const std::uint8_t* data, std::size_t count) {
    if (count >= kWindowSize) {
      std::memcpy(m_window.data(), data + count - kWindowSize, kWindowSize);
      m_windowEnd = 0;
      m_history = kWindowSize;
      return;
    }
    const std::size_t first = std::min(count, kWindowSize - m_windowEnd);
    std::memcpy(m_window.data() + m_windowEnd, data, first);
    std::memcpy(m_window.data(), data + first, count - first);
    m_windowEnd = (m_windowEnd + count) & (kWindowSize - 1);
    m_history = std::min(m_history + count, kWindowSize);
  }

  // The fast loop needs 16 input bytes at the top of each round: two 8-byte
  // loads, of which the first advances by at most 7.
  static constexpr std::ptrdiff_t kFastInput = 16;

  // Decodes symbols while the input has kFastInput bytes and the output has
  // room, without checking for either end inside a symbol. Leaves the mode
  // Symbol, Copy (a match that did not fit) or EndOfBlock; false for a
  // damaged stream.
  bool FastSymbols() {
    std::uint64_t bits = m_bits;
    unsigned count = m_bitCount;
    const std::uint8_t* in = m_in;
    std::uint8_t* out = m_out;
    const TEntry* const literal = m_literal;
    const TEntry* const distance = m_distance;
    bool ok = true;

    // Tops the buffer up to at least 56 bits. The bits it loads above
    // count are the next input bits, which the following load writes again.
    const auto refill = [&] {
      bits |= Load64(in) << count;
      in += (63 - count) >> 3;
      count |= 56;
    };
    const auto take = [&](unsigned n) {
      const auto v = static_cast<std::uint32_t>(bits & LowBits(n));
      bits >>= n;
      count -= n;
      return v;
    };

    while (m_inEnd - in >= kFastInput && out != m_outEnd) {
      refill();
      TEntry entry = literal[bits & LowBits(kLiteralRootBits)];
      if (entry.op >= kLink) {
        take(kLiteralRootBits);
        entry = literal[entry.value + (bits & LowBits(entry.op - kLink))];
      }
      take(entry.length);
      if (entry.op == kLiteral) {
        *out++ = static_cast<std::uint8_t>(entry.value);
        // A second literal without a refill when the bits are there.
        if (count < kMaxCodeBits || out == m_outEnd) continue;
        entry = literal[bits & LowBits(kLiteralRootBits)];
        if (entry.op != kLiteral) continue;
        take(entry.length);
        *out++ = static_cast<std::uint8_t>(entry.value);
        continue;
      }
      if (entry.op == kEndOfBlock) {
        m_mode = TMode::EndOfBlock;
        break;
      }
      if (entry.op == kInvalid) {
        ok = false;
        break;
      }
      // A length (at most 15 + 16 bits taken since the refill), then its
      // distance (at most 15 + 14 bits).
      const std::uint32_t length = entry.value + take(entry.op);
      refill();
      entry = distance[bits & LowBits(kDistanceRootBits)];
      if (entry.op >= kLink) {
        take(kDistanceRootBits);
        entry = distance[entry.value + (bits & LowBits(entry.op - kLink))];
      }
      take(entry.length);
      if (entry.op == kInvalid) {
        ok = false;
        break;
      }
      const std::uint32_t dist = entry.value + take(entry.op);
      if (dist > Reach(out)) {
        ok = false;
        break;
      }
      const auto room = static_cast<std::size_t>(m_outEnd - out);
      if (length > room) {
        out = CopyMatch(out, dist, static_cast<std::uint32_t>(room));
        m_length = length - static_cast<std::uint32_t>(room);
        m_matchDistance = dist;
        m_mode = TMode::Copy;
        break;
      }
      if (dist <= static_cast<std::size_t>(out - m_outStart) && dist >= 8 && room - length >= 8) {
        // Whole 8-byte words, each from at least 8 bytes back: the last may
        // write past the match into room the output has.
        const std::uint8_t* from = out - dist;
        std::uint8_t* const end = out + length;
        do {
          std::memcpy(out, from, 8);
          out += 8;
          from += 8;
        } while (out < end);
        out = end;
        continue;
      }
      out = CopyMatch(out, dist, length);
    }

    // Bits above count go back to zero for the careful steps.
    m_bits = bits & ((std::uint64_t{1} << count) - 1);
    m_bitCount = count;
    m_in = in;
    m_out = out;
    return ok;
  }

  TMode m_mode = TMode::BlockHeader;
  bool m_finalBlock = false;

  // Input and the bit buffer: m_bitCount bits, the rest zero.
  const std::uint8_t* m_in = nullptr;
  const std::uint8_t* m_inEnd = nullptr;
  std::uint64_t m_bits = 0;
  unsigned m_bitCount = 0;

  // The output of the current call.
  std::uint8_t* m_outStart = nullptr;
  std::uint8_t* m_out = nullptr;
  std::uint8_t* m_outEnd = nullptr;

  // A match or a stored block under way.
  std::uint32_t m_length = 0;
  std::uint32_t m_matchDistance = 0;

  // A dynamic block's header.
  unsigned m_literalCount = 0;
  unsigned m_distanceCount = 0;
  unsigned m_codeLengthCount = 0;
  unsigned m_index = 0;
  std::uint8_t m_lengths[kMaxLiteralCodes + kDistanceSymbols] = {};

  // The codes of the current block: the fixed tables or the ones below.
  const TEntry* m_literal = nullptr;
  const TEntry* m_distance = nullptr;
  std::array<TEntry, kCodeLengthTableSize> m_codeLengthTable;
  std::array<TEntry, kLiteralTableSize> m_literalTable;
  std::array<TEntry, kDistanceTableSize> m_distanceTable;

  // The last m_history (at most 64 KiB) bytes of output, a ring whose next
  // byte goes to m_windowEnd.
  std::array<std::uint8_t, kWindowSize> m_window;
  std::size_t m_windowEnd = 0;
  std::size_t m_history = 0;
};

}  // namespace

std::unique_ptr<TStreamDecoder> MakeDeflate64Decoder() { return std::make_unique<TDeflate64Decoder>(); }

}  // namespace za
