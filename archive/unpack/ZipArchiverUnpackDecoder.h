#pragma once
// The one interface of every decoder of item data: deflate, Deflate64 and
// the methods that libraries decode. The unpacker feeds a decoder pieces of
// an item's data and writes what it produces; a decoder never holds more
// memory than its method's window needs, whatever the item's size.
// Private to the engine.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace za {

// What one Decode call left behind.
enum class TDecodeState {
  More,     // made progress and may have more: call again
  Starved,  // every input byte is taken and nothing is held back: give more
  End,      // the stream ended; input beyond its end is left untaken
  Error,    // damaged data, a stream that needs more memory than the
            // decoder allows, or one that can go no further with its input
};

// What a stream asked for beyond kDecoderMemoryLimit.
struct TMemoryNeed {
  enum class TKind { Window, Dictionary, Memory };
  TKind kind = TKind::Memory;
  std::uint64_t bytes = 0;  // 0: more than the limit, how much is unknown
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
  // After an Error: what the stream needed when the memory limit is what
  // stopped it, else nothing (damaged data).
  virtual std::optional<TMemoryNeed> MemoryNeed() const { return std::nullopt; }
};

// What a decoder needs to know of its item.
struct TDecoderParams {
  std::uint64_t unpackedSize = 0;  // as the directory declares it
  std::uint16_t flags = 0;         // the general purpose flags
};

// The largest memory a decoder may take for its window or dictionary. A
// stream that asks for more fails, naming what it needs, rather than
// exhausting the machine; the common writers stay far below it (64 MiB at
// their best settings).
inline constexpr std::uint64_t kDecoderMemoryLimit = std::uint64_t{256} << 20;

// Deflate64 (method 9): deflate with a 64 KiB window, lengths up to 65,538
// and distances up to 65,536. The engine's own decoder; no library has one.
std::unique_ptr<TStreamDecoder> MakeDeflate64Decoder();

// The decoders that libraries provide, in the builds that have them (see
// ZipArchiverMethods.cpp): bzip2 (method 12), LZMA (14, with or without
// the end marker, which flag bit 1 announces), Zstandard (93) and xz (95).
std::unique_ptr<TStreamDecoder> MakeBzip2Decoder(const TDecoderParams& params);
std::unique_ptr<TStreamDecoder> MakeLzmaDecoder(const TDecoderParams& params);
std::unique_ptr<TStreamDecoder> MakeZstdDecoder(const TDecoderParams& params);
std::unique_ptr<TStreamDecoder> MakeXzDecoder(const TDecoderParams& params);

}  // namespace za
