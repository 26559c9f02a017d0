// Zstandard items (method 93, and 20 of early writers) through libzstd.
// The window is capped at kDecoderMemoryLimit; a frame that asks for more
// fails, and its header tells how much it asked for. Frames may follow one
// another; the data ends with the item.

// For ZSTD_getFrameHeader, which every release since 1.3 exports.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>
#include <zstd_errors.h>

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
    m_need.reset();
  }

  std::optional<TMemoryNeed> MemoryNeed() const override { return m_need; }

  TDecodeState Decode(std::uint8_t* out, std::size_t capacity, std::size_t& produced) override {
    ZSTD_outBuffer output{out, capacity, 0};
    const std::size_t inputBefore = m_input.pos;
    const std::size_t rc = ZSTD_decompressStream(m_context.get(), &output, &m_input);
    produced = output.pos;
    if (ZSTD_isError(rc)) {
      if (ZSTD_getErrorCode(rc) == ZSTD_error_frameParameter_windowTooLarge) NoteWindowNeed(inputBefore);
      return TDecodeState::Error;
    }
    const bool inputTaken = m_input.pos == m_input.size;
    if (inputTaken && output.pos < output.size) return TDecodeState::Starved;
    if (produced == 0 && m_input.pos == inputBefore) return TDecodeState::Error;
    return TDecodeState::More;
  }

 private:
  // A call returns at the end of each frame, so the refused frame's header
  // starts where the failing call began to read, unless it began in an
  // earlier piece of input; then the size stays unknown.
  void NoteWindowNeed(std::size_t frameStart) {
    ZSTD_frameHeader header{};
    const auto* src = static_cast<const std::uint8_t*>(m_input.src);
    const bool known = src != nullptr &&
                       ZSTD_getFrameHeader(&header, src + frameStart, m_input.size - frameStart) == 0 &&
                       header.windowSize > kDecoderMemoryLimit;
    m_need = TMemoryNeed{TMemoryNeed::TKind::Window, known ? header.windowSize : 0};
  }

  std::unique_ptr<ZSTD_DCtx, TDCtxFree> m_context;
  ZSTD_inBuffer m_input{nullptr, 0, 0};
  std::optional<TMemoryNeed> m_need;
};

}  // namespace

std::unique_ptr<TStreamDecoder> MakeZstdDecoder(const TDecoderParams&) {
  auto decoder = std::make_unique<TZstdDecoder>();
  if (!decoder->Init()) return nullptr;
  return decoder;
}

}  // namespace za
