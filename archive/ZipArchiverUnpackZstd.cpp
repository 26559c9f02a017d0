// Zstandard items (method 93, and 20 of early writers) through libzstd.
// The window is capped at kDecoderMemoryLimit; a frame that asks for more
// fails. Frames may follow one another; the data ends with the item.

#include <zstd.h>

#include <bit>

#include "ZipArchiverUnpackDecoder.h"

namespace za {

namespace {

struct TDCtxFree {
  void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
};

class TZstdDecoder final : public TStreamDecoder {
 public:
  bool Init() {
    m_context.reset(ZSTD_createDCtx());
    if (!m_context) return false;
    const int windowLog = std::bit_width(kDecoderMemoryLimit) - 1;
    return !ZSTD_isError(ZSTD_DCtx_setParameter(m_context.get(), ZSTD_d_windowLogMax, windowLog));
  }

  void SetInput(const std::uint8_t* data, std::size_t count) override { m_input = {data, count, 0}; }

  void Reset() override {
    ZSTD_DCtx_reset(m_context.get(), ZSTD_reset_session_only);
    m_input = {nullptr, 0, 0};
  }

  TDecodeState Decode(std::uint8_t* out, std::size_t capacity, std::size_t& produced) override {
    ZSTD_outBuffer output{out, capacity, 0};
    const std::size_t inputBefore = m_input.pos;
    const std::size_t rc = ZSTD_decompressStream(m_context.get(), &output, &m_input);
    produced = output.pos;
    if (ZSTD_isError(rc)) return TDecodeState::Error;
    const bool inputTaken = m_input.pos == m_input.size;
    if (inputTaken && output.pos < output.size) return TDecodeState::Starved;
    if (produced == 0 && m_input.pos == inputBefore) return TDecodeState::Error;
    return TDecodeState::More;
  }

 private:
  std::unique_ptr<ZSTD_DCtx, TDCtxFree> m_context;
  ZSTD_inBuffer m_input{nullptr, 0, 0};
};

}  // namespace

std::unique_ptr<TStreamDecoder> MakeZstdDecoder(const TDecoderParams&) {
  auto decoder = std::make_unique<TZstdDecoder>();
  if (!decoder->Init()) return nullptr;
  return decoder;
}

}  // namespace za
