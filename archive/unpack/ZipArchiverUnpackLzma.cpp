// LZMA (method 14) and xz (method 95) items through liblzma.
//
// An LZMA item starts with a header of its own: the writer's version (two
// bytes), the size of the properties (two bytes, little-endian, 5) and the
// properties, then the raw LZMA data. Flag bit 1 says an end marker closes
// the data; without it the data ends when the declared size is reached. The
// decoder is given the declared size and allows the marker either way, so
// both forms decode, and a stream never yields more than the size.
//
// An xz item holds one .xz stream or several, one after the other, with
// the null padding the format allows between and behind them (writers that
// compress in parallel or append make such items); liblzma verifies each
// stream's own checks.
//
// An LZMA stream never refers further back than what it has produced, so
// the dictionary is cut to the declared size: writers that keep their
// default dictionary for small items ask for far more than they use. What
// is left of it, or the memory an xz stream needs, may not exceed
// kDecoderMemoryLimit; the decoder then reports what was asked for.

#include <lzma.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "ZipArchiverUnpackDecoder.h"

namespace za {

namespace {

constexpr std::size_t kLzmaVersionLen = 2;
constexpr std::size_t kLzmaPropsSizeLen = 2;
constexpr std::size_t kLzmaPropsLen = 5;
constexpr std::size_t kLzmaHeaderLen = kLzmaVersionLen + kLzmaPropsSizeLen + kLzmaPropsLen;

// What the stream and its input have in common for both formats.
class TLzmaStreamDecoder : public TStreamDecoder {
 public:
  ~TLzmaStreamDecoder() override { lzma_end(&m_stream); }

  void SetInput(const std::uint8_t* data, std::size_t count) override {
    m_stream.next_in = data;
    m_stream.avail_in = count;
  }

  TDecodeState Decode(std::uint8_t* out, std::size_t capacity, std::size_t& produced) override {
    produced = 0;
    if (!m_ready) {
      const TDecodeState state = Start();
      if (state != TDecodeState::More) return state;
    }
    m_stream.next_out = out;
    m_stream.avail_out = capacity;
    const std::size_t inputBefore = m_stream.avail_in;
    const lzma_ret rc = lzma_code(&m_stream, LZMA_RUN);
    produced = capacity - m_stream.avail_out;
    if (rc == LZMA_STREAM_END) return TDecodeState::End;
    if (rc == LZMA_MEMLIMIT_ERROR) {
      m_need = TMemoryNeed{TMemoryNeed::TKind::Memory, lzma_memusage(&m_stream)};
      return TDecodeState::Error;
    }
    if (rc != LZMA_OK && rc != LZMA_BUF_ERROR) return TDecodeState::Error;
    if (m_stream.avail_in == 0 && m_stream.avail_out != 0) return TDecodeState::Starved;
    if (produced == 0 && m_stream.avail_in == inputBefore) return TDecodeState::Error;
    return TDecodeState::More;
  }

  void Reset() override {
    lzma_end(&m_stream);
    m_stream = LZMA_STREAM_INIT;
    m_ready = false;
    m_need.reset();
  }

  std::optional<TMemoryNeed> MemoryNeed() const override { return m_need; }

 protected:
  // Sets the decoder up once enough input is there: More when it is ready,
  // Starved when it needs more input, Error when it cannot start.
  virtual TDecodeState Start() = 0;

  lzma_stream m_stream = LZMA_STREAM_INIT;
  bool m_ready = false;
  std::optional<TMemoryNeed> m_need;
};

class TLzmaDecoder final : public TLzmaStreamDecoder {
 public:
  explicit TLzmaDecoder(const TDecoderParams& params) : m_unpackedSize(params.unpackedSize) {}

  void Reset() override {
    TLzmaStreamDecoder::Reset();
    m_headerHave = 0;
  }

 private:
  TDecodeState Start() override {
    const std::size_t take = std::min(kLzmaHeaderLen - m_headerHave, m_stream.avail_in);
    std::memcpy(m_header + m_headerHave, m_stream.next_in, take);
    m_headerHave += take;
    m_stream.next_in += take;
    m_stream.avail_in -= take;
    if (m_headerHave < kLzmaHeaderLen) return TDecodeState::Starved;

    const std::size_t propsSize = m_header[kLzmaVersionLen] | (m_header[kLzmaVersionLen + 1] << 8);
    if (propsSize != kLzmaPropsLen) return TDecodeState::Error;
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
    if (lzma_properties_decode(&filters[0], nullptr, m_header + kLzmaVersionLen + kLzmaPropsSizeLen, kLzmaPropsLen) !=
        LZMA_OK)
      return TDecodeState::Error;
    // The options belong to us from here on.
    std::unique_ptr<lzma_options_lzma, decltype(&std::free)> options(
        static_cast<lzma_options_lzma*>(filters[0].options), &std::free);
    // The decoder takes no dictionary under LZMA_DICT_SIZE_MIN.
    const std::uint64_t used =
        std::min<std::uint64_t>(options->dict_size, std::max<std::uint64_t>(m_unpackedSize, LZMA_DICT_SIZE_MIN));
    if (used > kDecoderMemoryLimit) {
      m_need = TMemoryNeed{TMemoryNeed::TKind::Dictionary, used};
      return TDecodeState::Error;
    }
    options->dict_size = static_cast<std::uint32_t>(used);
    filters[0].id = LZMA_FILTER_LZMA1EXT;
    options->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    lzma_set_ext_size(*options, m_unpackedSize);
    if (lzma_raw_decoder(&m_stream, filters) != LZMA_OK) return TDecodeState::Error;
    m_ready = true;
    return TDecodeState::More;
  }

  std::uint64_t m_unpackedSize;
  std::uint8_t m_header[kLzmaHeaderLen] = {};
  std::size_t m_headerHave = 0;
};

class TXzDecoder final : public TLzmaStreamDecoder {
 private:
  TDecodeState Start() override {
    // The item's data ends without the decoder being told (it never sees
    // LZMA_FINISH), so a last stream cut short goes unnoticed here: the
    // size and CRC checks of the item catch it.
    if (lzma_stream_decoder(&m_stream, kDecoderMemoryLimit, LZMA_CONCATENATED) != LZMA_OK) return TDecodeState::Error;
    m_ready = true;
    return TDecodeState::More;
  }
};

}  // namespace

std::unique_ptr<TStreamDecoder> MakeLzmaDecoder(const TDecoderParams& params) {
  return std::make_unique<TLzmaDecoder>(params);
}

std::unique_ptr<TStreamDecoder> MakeXzDecoder(const TDecoderParams&) { return std::make_unique<TXzDecoder>(); }

}  // namespace za
