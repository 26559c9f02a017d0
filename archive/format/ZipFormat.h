#pragma once
// ZIP record signatures, sizes and the bounded little-endian cursor that
// parses them. Private to the engine.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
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
// The UTF-8 path block: a version byte (1), the CRC-32 of the stored name
// bytes it stands for, then the name in UTF-8.
inline constexpr std::uint16_t kExtraUnicodePath = 0x7075;
inline constexpr std::uint8_t kUnicodePathVersion = 1;
// The Windows times block: 4 reserved bytes, then attributes, each a tag, a
// size and that many bytes; attribute 1 holds the last-write, last-access
// and creation times as FILETIME values (UTC, 100 ns units since 1601).
inline constexpr std::uint16_t kExtraWindowsTimes = 0x000A;
inline constexpr std::uint16_t kWindowsTimesAttr = 0x0001;
inline constexpr std::uint16_t kWindowsTimesAttrLen = 24;
// The Unix time block: a flags byte, then signed 32-bit Unix times for the
// flags set, the last-write time first (flag bit 0). The central directory's
// copy usually holds that one only.
inline constexpr std::uint16_t kExtraUnixTime = 0x5455;
inline constexpr std::uint8_t kUnixTimeHasWrite = 0x01;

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
  // The next n bytes as a view into the cursor's span; when fewer are left,
  // an empty span, and ok() is cleared.
  std::span<const std::uint8_t> Bytes(std::size_t n) {
    if (n > Remaining()) {
      Skip(n);
      return {};
    }
    const std::span<const std::uint8_t> out = m_bytes.subspan(m_pos, n);
    m_pos += n;
    return out;
  }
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

// The fixed fields of a local header (kLocalHeaderLen bytes); the name and
// the extra area follow them.
struct LocalHeader {
  std::uint32_t signature = 0;
  std::uint16_t neededVersion = 0;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint16_t time = 0;
  std::uint16_t date = 0;
  std::uint32_t crc = 0;
  std::uint32_t packedSize = 0;
  std::uint32_t unpackedSize = 0;
  std::uint16_t nameLength = 0;
  std::uint16_t extraLength = 0;
};

inline LocalHeader ParseLocalHeader(const std::uint8_t (&bytes)[kLocalHeaderLen]) {
  LeCursor c(bytes);
  LocalHeader h;
  h.signature = c.U32();
  h.neededVersion = c.U16();
  h.flags = c.U16();
  h.method = c.U16();
  h.time = c.U16();
  h.date = c.U16();
  h.crc = c.U32();
  h.packedSize = c.U32();
  h.unpackedSize = c.U32();
  h.nameLength = c.U16();
  h.extraLength = c.U16();
  return h;
}

inline std::uint32_t LoadU32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

inline constexpr std::int64_t kUnixEpochAsFileTime = 116444736000000000;  // 1970-01-01 in FILETIME units
inline constexpr std::int64_t kFileTimeTicksPerSecond = 10000000;

// The last-write time of the Windows times block's data, or nothing when the
// block is too short, an attribute overruns it, attribute 1 has another size
// than 24 or is missing, or its time is 0 or does not fit a signed 64-bit
// FILETIME (both of which SetFileTime takes for something else).
inline std::optional<std::uint64_t> WindowsTimesWriteTime(std::span<const std::uint8_t> data) {
  LeCursor c(data);
  c.Skip(4);
  while (c.ok() && c.Remaining() >= 4) {
    const std::uint16_t tag = c.U16();
    const std::uint16_t size = c.U16();
    if (size > c.Remaining()) return std::nullopt;
    if (tag != kWindowsTimesAttr) {
      c.Skip(size);
      continue;
    }
    if (size != kWindowsTimesAttrLen) return std::nullopt;
    const std::uint64_t written = c.U64();
    if (written == 0 || written > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::nullopt;
    return written;
  }
  return std::nullopt;
}

// The last-write time of the Unix time block's data as a FILETIME, or
// nothing when the flags do not announce it or the data ends before it.
inline std::optional<std::uint64_t> UnixTimeWriteTime(std::span<const std::uint8_t> data) {
  LeCursor c(data);
  const std::uint8_t flags = c.U8();
  const auto seconds = static_cast<std::int32_t>(c.U32());
  if (!c.ok() || (flags & kUnixTimeHasWrite) == 0) return std::nullopt;
  // Every signed 32-bit time lies after 1601, so the sum is positive.
  return static_cast<std::uint64_t>(kUnixEpochAsFileTime + std::int64_t{seconds} * kFileTimeTicksPerSecond);
}

// The last-write time that an entry's extra area (blocks as stored: tag,
// size, data) gives as a FILETIME: the first usable Windows times block,
// else the first usable Unix time block, else nothing, when the caller falls
// back to the MS-DOS date and time. The Windows block wins for its 100 ns
// precision; a block that does not parse counts as absent. A block that
// overruns the area ends the walk.
inline std::optional<std::uint64_t> ExtraAreaWriteTime(std::span<const std::uint8_t> area) {
  std::optional<std::uint64_t> unixTime;
  LeCursor c(area);
  while (c.Remaining() >= kExtraBlockHeaderLen) {
    const std::uint16_t tag = c.U16();
    const std::uint16_t size = c.U16();
    if (size > c.Remaining()) break;
    const std::span<const std::uint8_t> data = area.subspan(c.Position(), size);
    c.Skip(size);
    if (tag == kExtraWindowsTimes) {
      if (const auto time = WindowsTimesWriteTime(data)) return time;
    } else if (tag == kExtraUnixTime && !unixTime) {
      unixTime = UnixTimeWriteTime(data);
    }
  }
  return unixTime;
}

}  // namespace za::zipformat
