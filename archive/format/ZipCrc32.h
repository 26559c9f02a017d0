#pragma once
// The CRC-32 of the ZIP format (the polynomial and form of zlib's crc32), as
// items and Unicode path blocks carry it. ISA-L computes it where the build
// has ISA-L (native builds), zlib elsewhere.

#include <cstddef>
#include <cstdint>

namespace za {

// crc is the value of the bytes before, 0 at the start.
std::uint32_t UpdateCrc32(std::uint32_t crc, const std::uint8_t* data, std::size_t count);

}  // namespace za
