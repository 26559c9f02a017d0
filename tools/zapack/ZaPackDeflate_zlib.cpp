// Deflate and CRC-32 of the Windows builds, through zlib.

#include <zlib.h>

#include <algorithm>
#include <limits>

#include "ZaPackDeflate.h"
#include "ZaPackText.h"

namespace za::pack {

const int kDefaultDeflateLevel = 9;

std::uint32_t Crc32(std::uint32_t crc, const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t kMaxStep = std::numeric_limits<uInt>::max();
  while (size > 0) {
    const std::size_t step = std::min(size, kMaxStep);
    crc = static_cast<std::uint32_t>(::crc32(crc, data, static_cast<uInt>(step)));
    data += step;
    size -= step;
  }
  return crc;
}

struct Deflater::State {
  z_stream stream{};
  ~State() { ::deflateEnd(&stream); }
};

Deflater::Deflater(int level) : m_state(std::make_unique<State>()) {
  if (::deflateInit2(&m_state->stream, ZlibLevel(level), Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw ZaPackError("zlib cannot start deflating");
}

Deflater::~Deflater() = default;

std::size_t Deflater::Compress(const std::uint8_t* in, std::size_t inSize, std::uint8_t* out, std::size_t capacity) {
  // Whole files stay far below 4 GiB (see kWholeFileLimit), so the counts
  // fit zlib's; a larger capacity than zlib can count is cut, which only
  // matters for input that size.
  constexpr std::size_t kMaxCount = std::numeric_limits<uInt>::max();
  if (capacity == 0 || inSize > kMaxCount) return 0;
  z_stream& zs = m_state->stream;
  ::deflateReset(&zs);
  zs.next_in = const_cast<Bytef*>(in);
  zs.avail_in = static_cast<uInt>(inSize);
  zs.next_out = out;
  zs.avail_out = static_cast<uInt>(std::min(capacity, kMaxCount));
  return ::deflate(&zs, Z_FINISH) == Z_STREAM_END ? static_cast<std::size_t>(zs.total_out) : 0;
}

}  // namespace za::pack
