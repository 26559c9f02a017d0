// The raw deflate decoder of native builds: ISA-L's inflate, about twice as
// fast as zlib's on x86-64.

#include <isa-l/igzip_lib.h>

#include <memory>

#include "ZipArchiverUnpackInflate.h"

namespace za {

namespace {

class TIsalDecoder final : public TStreamDecoder {
 public:
  // The state is large (about 85 KiB, mostly its history buffer) and needs
  // no zeroing: isal_inflate_init sets every field it reads.
  TIsalDecoder() : m_state(std::make_unique_for_overwrite<inflate_state>()) { isal_inflate_init(m_state.get()); }

  void SetInput(const std::uint8_t* data, std::size_t count) override {
    // ISA-L never writes through next_in.
    m_state->next_in = const_cast<std::uint8_t*>(data);
    m_state->avail_in = static_cast<std::uint32_t>(count);
  }

  void Reset() override {
    isal_inflate_reset(m_state.get());
    SetInput(nullptr, 0);
  }

  TDecodeState Decode(std::uint8_t* out, std::size_t capacity, std::size_t& produced) override {
    inflate_state& s = *m_state;
    s.next_out = out;
    s.avail_out = static_cast<std::uint32_t>(capacity);
    const std::uint32_t inputBefore = s.avail_in;
    const int rc = isal_inflate(&s);
    produced = capacity - s.avail_out;
    if (rc != ISAL_DECOMP_OK) return TDecodeState::Error;
    if (s.block_state == ISAL_BLOCK_FINISH) return TDecodeState::End;
    if (s.avail_in == 0 && s.avail_out != 0) return TDecodeState::Starved;
    if (produced == 0 && s.avail_in == inputBefore) return TDecodeState::Error;
    return TDecodeState::More;
  }

 private:
  std::unique_ptr<inflate_state> m_state;
};

}  // namespace

std::unique_ptr<TStreamDecoder> MakeRawInflateDecoder() { return std::make_unique<TIsalDecoder>(); }

}  // namespace za
