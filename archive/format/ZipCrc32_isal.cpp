// The CRC-32 through ISA-L, about five times as fast as zlib's on x86-64.

#include <isa-l/crc.h>

#include "ZipCrc32.h"

namespace za {

std::uint32_t UpdateCrc32(std::uint32_t crc, const std::uint8_t* data, std::size_t count) {
  // ISA-L takes 64-bit lengths; the form of the value is zlib's.
  return crc32_gzip_refl(crc, data, count);
}

}  // namespace za
