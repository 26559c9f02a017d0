#pragma once
// The compressor behind zapack's archives: whole files in memory, deflated
// into raw deflate streams. One backend per build, chosen by CMake:
// libdeflate natively (several times faster than zlib and a few percent
// smaller at its top levels), zlib in the Windows builds, where mingw-w64
// has no libdeflate. Any inflater reads both; they do not write the same
// bytes, so a native and a Windows zapack make different, equally valid
// archives of the same files.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace za::pack {

// Compression levels as zapack's --level takes them: 1 (fastest) to 12
// (smallest). zlib stops at 9: its backend treats 10 to 12 as 9.
inline constexpr int kMinDeflateLevel = 1;
inline constexpr int kMaxDeflateLevel = 12;

// The level of a build when none is asked for: the smallest libdeflate
// level that makes the benchmark payloads no larger than zlib's level 9
// did, and 9 for zlib itself, so that its archives stay as they were.
extern const int kDefaultDeflateLevel;

// The zlib level for a level of kMinDeflateLevel..kMaxDeflateLevel.
constexpr int ZlibLevel(int level) { return level < 1 ? 1 : level > 9 ? 9 : level; }

// CRC-32 (the ZIP one) of data, continued from crc (0 to start).
std::uint32_t Crc32(std::uint32_t crc, const std::uint8_t* data, std::size_t size);

// A compressor at one level, for one thread at a time; each thread that
// compresses owns its own.
class Deflater {
 public:
  // Raises ZaPackError when the compressor cannot be made (no memory).
  explicit Deflater(int level);
  ~Deflater();
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  // Deflates in[0, inSize) as one raw deflate stream into out[0, capacity);
  // returns its length, or 0 when it does not fit into capacity. The same
  // input, level and capacity give the same bytes.
  std::size_t Compress(const std::uint8_t* in, std::size_t inSize, std::uint8_t* out, std::size_t capacity);

 private:
  struct State;
  std::unique_ptr<State> m_state;
};

}  // namespace za::pack
