// The decoders of builds without ISA-L: zlib for raw deflate and CRC-32.

#include <zlib.h>

#include "ZipArchiverUnpackInflate.h"

namespace za {

std::unique_ptr<TStreamDecoder> MakeRawInflateDecoder() { return MakeZlibRawDecoder(); }

std::uint32_t UpdateCrc32(std::uint32_t crc, const std::uint8_t* data, std::size_t count) {
  return static_cast<std::uint32_t>(crc32_z(crc, data, count));
}

}  // namespace za
