// The method table and the lookups on it.

#include "ZipArchiverMethods.h"

#include <algorithm>
#include <array>

namespace za {

namespace {

// Adapts MakeDeflate64Decoder to the signature shared by the table's factories; the parameters are
// not used.
std::unique_ptr<TStreamDecoder> Deflate64(const TDecoderParams&) { return MakeDeflate64Decoder(); }

// Methods the unpacker handles itself: stored and deflate data, and the
// AES layer around another method.
std::unique_ptr<TStreamDecoder> Unpacker(const TDecoderParams&) { return nullptr; }

#if ZA_HAVE_BZIP2
constexpr TDecoderFactory kBzip2 = MakeBzip2Decoder;
#else
// A null factory keeps the method in the table, so listings still name it, while DecompressItem
// raises the unsupported-method error before any data is decoded.
constexpr TDecoderFactory kBzip2 = nullptr;
#endif
#if ZA_HAVE_LZMA
constexpr TDecoderFactory kLzma = MakeLzmaDecoder;
constexpr TDecoderFactory kXz = MakeXzDecoder;
#else
constexpr TDecoderFactory kLzma = nullptr;
constexpr TDecoderFactory kXz = nullptr;
#endif
#if ZA_HAVE_ZSTD
constexpr TDecoderFactory kZstd = MakeZstdDecoder;
#else
constexpr TDecoderFactory kZstd = nullptr;
#endif

// The methods the ZIP format names, in number order.
constexpr std::array kMethods = {
    TZipMethod{kMethodStored, "Stored", Unpacker},
    TZipMethod{1, "Shrink", nullptr},
    TZipMethod{2, "Reduce 1", nullptr},
    TZipMethod{3, "Reduce 2", nullptr},
    TZipMethod{4, "Reduce 3", nullptr},
    TZipMethod{5, "Reduce 4", nullptr},
    TZipMethod{6, "Implode", nullptr},
    TZipMethod{7, "Tokenize", nullptr},
    TZipMethod{kMethodDeflate, "Deflate", Unpacker},
    TZipMethod{kMethodDeflate64, "Deflate64", Deflate64},
    TZipMethod{10, "DCL Implode", nullptr},
    TZipMethod{kMethodBzip2, "bzip2", kBzip2},
    TZipMethod{kMethodLzma, "LZMA", kLzma},
    TZipMethod{16, "IBM CMPSC", nullptr},
    TZipMethod{18, "IBM TERSE", nullptr},
    TZipMethod{19, "IBM LZ77", nullptr},
    // Early Zstandard writers used 20 before 93 was assigned.
    TZipMethod{20, "Zstandard", kZstd},
    TZipMethod{kMethodZstd, "Zstandard", kZstd},
    TZipMethod{94, "MP3", nullptr},
    TZipMethod{kMethodXz, "xz", kXz},
    TZipMethod{96, "JPEG", nullptr},
    TZipMethod{97, "WavPack", nullptr},
    TZipMethod{kMethodPpmd, "PPMd", nullptr},
    TZipMethod{kMethodAes, "AES", Unpacker},
};

// FindZipMethod searches by halving, so a row out of number order could be missed; this stops the
// build instead.
static_assert(std::ranges::is_sorted(kMethods, {}, &TZipMethod::number));

}  // namespace

// The result points into the constant table: it stays valid for the whole run and must not be
// freed.
const TZipMethod* FindZipMethod(std::uint16_t number) {
  const auto it = std::ranges::lower_bound(kMethods, number, {}, &TZipMethod::number);
  // lower_bound yields the first row not below the number, so a gap needs the equality test: 11
  // lands on the row for 12 and gives null, and 100 gives end().
  return it != kMethods.end() && it->number == number ? &*it : nullptr;
}

std::string_view ZipMethodName(std::uint16_t number) {
  const TZipMethod* method = FindZipMethod(number);
  return method != nullptr ? method->name : "unknown";
}

std::optional<TAesExtra> AesExtraOf(const TDirItem& entry) {
  if (entry.CompressMethod != kMethodAes) return std::nullopt;
  for (std::size_t i = 0; i < entry.ExtraFields.size(); ++i) {
    const ExtraFieldEntry block = entry.ExtraFields[i];
    // The first block with the AES tag decides, even when it fails to parse; later ones are not
    // tried.
    if (block.Tag == kExtraAes) return ParseAesExtra(block.Data);
  }
  return std::nullopt;
}

TItemMethod ItemMethodOf(const TDirItem& entry) {
  TItemMethod result{entry.CompressMethod, 0, 0};
  if (const std::optional<TAesExtra> aes = AesExtraOf(entry)) {
    result.method = aes->Method;
    // The key length is in bytes: 32 bytes become 256 bits.
    result.aesBits = static_cast<std::uint16_t>(AesKeyLen(aes->Strength) * 8);
    result.aesVersion = aes->Version;
  }
  return result;
}

std::string ItemMethodText(const TItemMethod& method) {
  std::string text(ZipMethodName(method.method));
  // Zero bits means no usable AES block, so such an AES item reads just "AES". A number outside
  // the table with 128 bits reads "AES-128 unknown".
  if (method.aesBits != 0) text = "AES-" + std::to_string(method.aesBits) + " " + text;
  return text;
}

}  // namespace za
