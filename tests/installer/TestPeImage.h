#pragma once
// A minimal PE file for tests of the package reader: the program image in
// front of a package, with a security entry where a signed program has one.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "myRecord.h"

namespace installer::testing {

inline void PutU16(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
inline void PutU32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

struct Section {
  std::uint32_t rawAt = 0;
  std::uint32_t rawSize = 0;
};

// A minimal PE file: DOS header, "PE\0\0" at 0x80, the file header, an
// optional header of the given kind and size, the section table; the file
// is fileSize bytes (zero-filled behind the headers).
struct PeImage {
  bool plus = false;  // PE32+ (64-bit) instead of PE32
  std::uint32_t headersSize = 0x200;
  std::vector<Section> sections = {{0x200, 0x400}, {0x600, 0x200}};
  std::uint16_t optionalSize = 0;  // 0: the usual size of the kind
  std::uint32_t peAt = 0x80;
  std::size_t fileSize = 0x800;
  // NumberOfRvaAndSizes, and the security entry (data directory 4: the
  // certificate table's file offset and size), where the optional header
  // holds them.
  std::uint32_t directoryCount = 16;
  CertificateTable security;

  std::vector<std::uint8_t> Build() const {
    std::vector<std::uint8_t> b(std::max<std::size_t>(fileSize, peAt + 24 + 240 + 40 * sections.size()), 0);
    b[0] = 'M';
    b[1] = 'Z';
    PutU32(b, 0x3C, peAt);
    const std::uint16_t optional = optionalSize != 0 ? optionalSize : (plus ? 240 : 224);
    std::memcpy(b.data() + peAt, "PE\0\0", 4);
    PutU16(b, peAt + 4, plus ? 0x8664 : 0x14C);
    PutU16(b, peAt + 6, static_cast<std::uint32_t>(sections.size()));
    PutU16(b, peAt + 20, optional);
    const std::size_t optionalAt = peAt + 24;
    PutU16(b, optionalAt, plus ? 0x20B : 0x10B);
    PutU32(b, optionalAt + 60, headersSize);
    const std::size_t countAt = plus ? 108 : 92;
    const std::size_t securityAt = countAt + 4 + 8 * 4;
    if (countAt + 4 <= optional) PutU32(b, optionalAt + countAt, directoryCount);
    if (securityAt + 8 <= optional) {
      PutU32(b, optionalAt + securityAt, static_cast<std::uint32_t>(security.Offset));
      PutU32(b, optionalAt + securityAt + 4, static_cast<std::uint32_t>(security.Size));
    }
    std::size_t at = optionalAt + optional;
    for (const Section& s : sections) {
      std::memcpy(b.data() + at, ".sect\0\0\0", 8);
      PutU32(b, at + 16, s.rawSize);
      PutU32(b, at + 20, s.rawAt);
      at += 40;
    }
    b.resize(fileSize);  // headers that do not fit are cut off
    return b;
  }
};

}  // namespace installer::testing
