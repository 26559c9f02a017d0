#pragma once
// The one interface of every decoder of item data: deflate, Deflate64 and
// the methods that libraries decode. The unpacker feeds a decoder pieces of
// an item's data and writes what it produces; a decoder never holds more
// memory than its method's window needs, whatever the item's size.
// Private to the engine.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace za {

// What one Decode call left behind.
enum class TDecodeState {
  More,     // made progress and may have more: call again
  Starved,  // every input byte is taken and nothing is held back: give more
  End,      // the stream ended; input beyond its end is left untaken
  Error,    // damaged data, a stream that needs more memory than the
            // decoder allows, or one that can go no further with its input
};

class TStreamDecoder {
 public:
  virtual ~TStreamDecoder() = default;

  // Hands the decoder count bytes at data, which stay valid and unchanged
  // until the decoder reports Starved or End (or is given new input).
  virtual void SetInput(const std::uint8_t* data, std::size_t count) = 0;
  // Decodes into out (capacity > 0 bytes) and sets produced to the bytes
  // written there. A call that answers More has read or written something,
  // so a loop of calls always ends.
  virtual TDecodeState Decode(std::uint8_t* out, std::size_t capacity, std::size_t& produced) = 0;
  // Forgets the stream and its input: the next input starts a new one.
  virtual void Reset() = 0;
};

// Deflate64 (method 9): deflate with a 64 KiB window, lengths up to 65,538
// and distances up to 65,536. The engine's own decoder; no library has one.
std::unique_ptr<TStreamDecoder> MakeDeflate64Decoder();

}  // namespace za
