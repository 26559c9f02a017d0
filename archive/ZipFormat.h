#pragma once
// ZIP record signatures, sizes and the bounded little-endian cursor that
// parses them. Private to the engine.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace za::zipformat {

inline constexpr std::uint32_t kLocalHeaderSig = 0x04034B50;     // "PK\3\4"
inline constexpr std::uint32_t kCentralHeaderSig = 0x02014B50;   // "PK\1\2"
inline constexpr std::uint32_t kEndRecordSig = 0x06054B50;       // "PK\5\6"
inline constexpr std::uint32_t kZip64LocatorSig = 0x07064B50;    // "PK\6\7"
inline constexpr std::uint32_t kZip64EndRecordSig = 0x06064B50;  // "PK\6\6"
inline constexpr std::uint32_t kDataDescriptorSig = 0x08074B50;  // "PK\7\8"

inline constexpr std::size_t kLocalHeaderLen = 30;    // + name + extra
inline constexpr std::size_t kCentralHeaderLen = 46;  // + name + extra + comment
inline constexpr std::size_t kEndRecordLen = 22;      // + comment
inline constexpr std::size_t kZip64LocatorLen = 20;
inline constexpr std::size_t kZip64EndRecordLen = 56;  // without its extensible data
inline constexpr std::size_t kDataDescriptorLen = 16;  // with its signature
inline constexpr std::size_t kExtraBlockHeaderLen = 4;

// The end record lies within its own length plus the longest comment from
// the end of the stream; a little slack covers trailing junk.
inline constexpr std::size_t kEndRecordScanLen = 65600;
inline constexpr std::size_t kMaxNameLen = 65535;
// How far in front of the Zip64 locator a Zip64 end record with extensible
// data is looked for when the locator's offset does not lead to it.
inline constexpr std::size_t kZip64EndRecordScanLen = 65536;
inline constexpr std::size_t kZip64EndRecordSizeBase = 12;  // signature and size field, not counted in the size

inline constexpr std::uint16_t kExtraZip64 = 0x0001;
inline constexpr std::uint16_t kExtraUnicodeName = 0x554E;    // the engine's Unicode name block
inline constexpr std::uint32_t kUnicodeNameSig = 0x5843554E;  // "NUCX"

inline constexpr std::uint32_t kZip64Marker32 = 0xFFFFFFFF;  // "the Zip64 value counts"
inline constexpr std::uint16_t kZip64Marker16 = 0xFFFF;

inline constexpr std::uint16_t kFlagEncrypted = 0x0001;
inline constexpr std::uint16_t kFlagDataDescriptor = 0x0008;
inline constexpr std::uint16_t kFlagUtf8Name = 0x0800;  // name and comment are UTF-8

inline constexpr std::uint32_t kDosAttrDirectory = 0x10;
inline constexpr std::uint32_t kDosAttrArchive = 0x20;

// Reads little-endian values from a byte span. A read past the end returns 0
// and clears ok(); callers check once after the record.
class LeCursor {
 public:
  explicit LeCursor(std::span<const std::uint8_t> bytes) : m_bytes(bytes) {}

  std::uint8_t U8() { return static_cast<std::uint8_t>(Take(1)); }
  std::uint16_t U16() { return static_cast<std::uint16_t>(Take(2)); }
  std::uint32_t U32() { return static_cast<std::uint32_t>(Take(4)); }
  std::uint64_t U64() { return Take(8); }
  void Skip(std::size_t n) {
    if (n > Remaining()) {
      m_ok = false;
      m_pos = m_bytes.size();
    } else {
      m_pos += n;
    }
  }
  std::size_t Remaining() const { return m_bytes.size() - m_pos; }
  std::size_t Position() const { return m_pos; }
  bool ok() const { return m_ok; }

 private:
  std::uint64_t Take(std::size_t n) {
    if (n > Remaining()) {
      m_ok = false;
      m_pos = m_bytes.size();
      return 0;
    }
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v |= static_cast<std::uint64_t>(m_bytes[m_pos + i]) << (8 * i);
    m_pos += n;
    return v;
  }

  std::span<const std::uint8_t> m_bytes;
  std::size_t m_pos = 0;
  bool m_ok = true;
};

inline std::uint32_t LoadU32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

}  // namespace za::zipformat
