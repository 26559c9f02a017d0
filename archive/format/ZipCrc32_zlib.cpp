// The CRC-32 of builds without ISA-L.

#include <zlib.h>

#include "ZipCrc32.h"

namespace za {

std::uint32_t UpdateCrc32(std::uint32_t crc, const std::uint8_t* data, std::size_t count) {
  return static_cast<std::uint32_t>(crc32_z(crc, data, count));
}

}  // namespace za
