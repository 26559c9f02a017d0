// Takes arbitrary bytes as a Deflate64 stream behind two bytes that choose
// how it is fed and drained: the first the size of the input pieces (1-64,
// or all at once for 0), the second the capacity of the output buffer
// (1-256, or 64 KiB for 0). The stream is decoded that way and all at once
// into a large buffer, and the decoder's promises are checked: it never
// writes past the capacity it is given, answers More only with progress,
// and gives the same answer and output whatever the piece sizes.
//
// Any answer is an expected outcome of arbitrary bytes; a broken promise is
// a finding.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "FuzzOutcome.h"
#include "ZipArchiverUnpackDecoder.h"

namespace {

using za::TDecodeState;
using za::fuzz::Require;

// Output beyond this is not kept: a few bytes of Deflate64 can stand for
// megabytes.
constexpr std::size_t kOutputLimit = std::size_t{1} << 20;
constexpr std::size_t kGuard = 32;
constexpr std::uint8_t kGuardByte = 0x5A;

struct Outcome {
  std::vector<std::uint8_t> output;
  TDecodeState last = TDecodeState::Starved;
  bool cutShort = false;  // stopped at kOutputLimit
};

Outcome Run(const std::uint8_t* data, std::size_t size, std::size_t inPiece, std::size_t capacity) {
  Outcome o;
  const auto decoder = za::MakeDeflate64Decoder();
  std::vector<std::uint8_t> buffer(capacity + kGuard, kGuardByte);
  std::size_t at = 0;
  do {
    const std::size_t piece = std::min(inPiece, size - at);
    decoder->SetInput(data + at, piece);
    at += piece;
    // A More that wrote nothing must have taken input: there cannot be
    // more of them in a row than bits of input.
    std::size_t idle = 0;
    for (;;) {
      std::size_t produced = 0;
      o.last = decoder->Decode(buffer.data(), capacity, produced);
      Require(produced <= capacity, "a decoder writes at most its capacity");
      Require(std::all_of(buffer.begin() + static_cast<std::ptrdiff_t>(capacity), buffer.end(),
                          [](std::uint8_t b) { return b == kGuardByte; }),
              "a decoder writes nothing past its capacity");
      o.output.insert(o.output.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(produced));
      if (o.output.size() >= kOutputLimit) {
        o.cutShort = true;
        return o;
      }
      if (o.last != TDecodeState::More) break;
      idle = produced == 0 ? idle + 1 : 0;
      Require(idle <= 8 * piece + 8, "More means progress");
    }
  } while (at < size && o.last == TDecodeState::Starved);
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t inPiece = data[0] % 65 == 0 ? size : data[0] % 65;
  const std::size_t capacity = data[1] == 0 ? std::size_t{1} << 16 : data[1];
  data += 2;
  size -= 2;

  const Outcome pieces = Run(data, size, inPiece, capacity);
  const Outcome whole = Run(data, size, size, std::size_t{1} << 18);
  if (pieces.cutShort || whole.cutShort) {
    const std::size_t common = std::min(pieces.output.size(), whole.output.size());
    Require(std::equal(pieces.output.begin(), pieces.output.begin() + static_cast<std::ptrdiff_t>(common),
                       whole.output.begin()),
            "the output does not depend on the piece sizes");
    return 0;
  }
  Require(pieces.last == whole.last, "the answer does not depend on the piece sizes");
  Require(pieces.output == whole.output, "the output does not depend on the piece sizes");
  return 0;
}
