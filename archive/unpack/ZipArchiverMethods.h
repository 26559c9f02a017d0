#pragma once
// The compression methods of the ZIP format: each method number with the
// name people know it by and, where this build can unpack it, the decoder.
// The one place that says which methods exist and which ones a build
// extracts; the unpacker and the listing tools both read it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ZipArchiverAes.h"
#include "ZipArchiverDir.h"
#include "ZipArchiverUnpackDecoder.h"

namespace za {

inline constexpr std::uint16_t kMethodStored = 0;
inline constexpr std::uint16_t kMethodDeflate = 8;
inline constexpr std::uint16_t kMethodDeflate64 = 9;
inline constexpr std::uint16_t kMethodBzip2 = 12;
inline constexpr std::uint16_t kMethodLzma = 14;
inline constexpr std::uint16_t kMethodZstd = 93;
inline constexpr std::uint16_t kMethodXz = 95;
inline constexpr std::uint16_t kMethodPpmd = 98;

using TDecoderFactory = std::unique_ptr<TStreamDecoder> (*)(const TDecoderParams&);

struct TZipMethod {
  std::uint16_t number;
  std::string_view name;
  // Null where this build cannot unpack the method. The unpacker handles
  // stored and deflate data and the AES layer itself: their factory is
  // there to say so and makes nothing.
  TDecoderFactory makeDecoder;
};

// The method with this number, or null for a number the format does not
// name.
const TZipMethod* FindZipMethod(std::uint16_t number);

// The method's name, or "unknown".
std::string_view ZipMethodName(std::uint16_t number);

// How an entry's data is packed: its method and, for an AES-encrypted
// item, the method inside and the key size.
struct TItemMethod {
  std::uint16_t method = 0;      // of the data itself, inside any AES layer
  std::uint16_t aesBits = 0;     // 128, 192 or 256; 0 when not AES-encrypted
  std::uint16_t aesVersion = 0;  // 1 (AE-1) or 2 (AE-2)
};
// An AES item whose 0x9901 block is missing or malformed reads as method 99.
TItemMethod ItemMethodOf(const TDirItem& entry);
// The 0x9901 block of an AES item (method 99); nothing for other items and
// for a missing or malformed block.
std::optional<TAesExtra> AesExtraOf(const TDirItem& entry);

// "Deflate", or "AES-256 Deflate" for an AES-encrypted item.
std::string ItemMethodText(const TItemMethod& method);

}  // namespace za
