#pragma once
// The decoders behind unpacking: deflate streams and the CRC-32 of the
// output. An item's raw deflate data goes through the fastest decoder the
// build has (ISA-L natively, zlib in the Windows builds and wherever the
// build option ZA_INFLATE_ZLIB forces it); the block format's zlib streams,
// whose Adler-32 trailers are checked, always go through zlib. Both decoders
// keep the same promises, and the same tests run against each.
// Private to the engine.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace za {

// What one Decode call left behind.
enum class TInflateState {
  More,     // made progress and may have more: call again
  Starved,  // every input byte is taken and nothing is held back: give more
  End,      // the stream ended; input beyond its end is left untaken
  Error,    // damaged data, a stream that asks for a preset dictionary, or
            // one that can go no further with the input it has
};

class TInflateDecoder {
 public:
  virtual ~TInflateDecoder() = default;

  // Hands the decoder count bytes at data, which stay valid and unchanged
  // until the decoder reports Starved or End (or is given new input).
  virtual void SetInput(const std::uint8_t* data, std::size_t count) = 0;
  // Decodes into out (capacity > 0 bytes) and sets produced to the bytes
  // written there. A call that answers More has read or written something,
  // so a loop of calls always ends.
  virtual TInflateState Decode(std::uint8_t* out, std::size_t capacity, std::size_t& produced) = 0;
  // Forgets the stream and its input: the next input starts a new one.
  virtual void Reset() = 0;
};

// A decoder of raw deflate data (no header, no trailer), as items hold it.
// Null when the decoder cannot get its memory.
std::unique_ptr<TInflateDecoder> MakeRawInflateDecoder();

// The same decoder through zlib in every build, which is what
// MakeRawInflateDecoder gives where ISA-L is not used; tests hold the two
// side by side.
std::unique_ptr<TInflateDecoder> MakeZlibRawDecoder();

// A decoder of a zlib stream (RFC 1950) whose Adler-32 must match. Null
// when zlib cannot get its memory.
std::unique_ptr<TInflateDecoder> MakeZlibStreamDecoder();

// The CRC-32 of the ZIP format (the polynomial and form of zlib's crc32):
// crc is the value of the bytes before, 0 at the start.
std::uint32_t UpdateCrc32(std::uint32_t crc, const std::uint8_t* data, std::size_t count);

// The name of the build's raw deflate decoder: "ISA-L" or "zlib".
extern const char* const kRawInflateBackend;

}  // namespace za
