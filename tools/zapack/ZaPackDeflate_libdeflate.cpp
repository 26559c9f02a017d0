// Deflate and CRC-32 of the native build, through libdeflate.

#include <libdeflate.h>

#include "ZaPackDeflate.h"
#include "ZaPackText.h"

namespace za::pack {

// Measured with bench/zapack-compare: level 6 is already no larger than
// zlib's level 9 on both of its payloads (generated and the Python standard
// library) at a tenth of the time or less; 7 and 8 save a few tenths of a
// percent for 25 % and 100 % more time.
const int kDefaultDeflateLevel = 6;

std::uint32_t Crc32(std::uint32_t crc, const std::uint8_t* data, std::size_t size) {
  return libdeflate_crc32(crc, data, size);
}

struct Deflater::State {
  libdeflate_compressor* compressor = nullptr;
  ~State() { libdeflate_free_compressor(compressor); }
};

Deflater::Deflater(int level) : m_state(std::make_unique<State>()) {
  m_state->compressor = libdeflate_alloc_compressor(level);
  if (m_state->compressor == nullptr) throw ZaPackError("libdeflate cannot start deflating");
}

Deflater::~Deflater() = default;

std::size_t Deflater::Compress(const std::uint8_t* in, std::size_t inSize, std::uint8_t* out, std::size_t capacity) {
  if (capacity == 0) return 0;
  return libdeflate_deflate_compress(m_state->compressor, in, inSize, out, capacity);
}

}  // namespace za::pack
