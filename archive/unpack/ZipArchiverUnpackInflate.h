#pragma once
// The deflate decoders behind unpacking. An item's raw deflate data goes
// through the fastest decoder the build has (ISA-L natively, zlib in the Windows builds and wherever the
// build option ZA_INFLATE_ZLIB forces it); the block format's zlib streams,
// whose Adler-32 trailers are checked, always go through zlib. Both decoders
// keep the same promises, and the same tests run against each.
// Private to the engine.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "ZipArchiverUnpackDecoder.h"

namespace za {

// A decoder of raw deflate data (no header, no trailer), as items hold it.
// Null when the decoder cannot get its memory.
std::unique_ptr<TStreamDecoder> MakeRawInflateDecoder();

// The same decoder through zlib in every build, which is what
// MakeRawInflateDecoder gives where ISA-L is not used; tests hold the two
// side by side.
std::unique_ptr<TStreamDecoder> MakeZlibRawDecoder();

// A decoder of a zlib stream (RFC 1950) whose Adler-32 must match. Null
// when zlib cannot get its memory.
std::unique_ptr<TStreamDecoder> MakeZlibStreamDecoder();

}  // namespace za
