// bzip2 items (method 12) through libbz2. The decoder's memory is fixed by
// the stream's block size, at most about 3.6 MiB.

#include <bzlib.h>

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "ZipArchiverUnpackDecoder.h"

#ifdef BZ_NO_STDIO
// libbz2 built without its functions on C files (the Windows builds) calls
// this when one of its internal consistency checks fails, which no input can
// cause; its stdio build prints the code and ends the program.
extern "C" void bz_internal_error(int) { std::abort(); }
#endif

namespace za {

namespace {

class TBzip2Decoder final : public TStreamDecoder {
 public:
  TBzip2Decoder() = default;
  ~TBzip2Decoder() override { End(); }
  TBzip2Decoder(const TBzip2Decoder&) = delete;
  TBzip2Decoder& operator=(const TBzip2Decoder&) = delete;

  bool Init() {
    m_stream = {};
    m_ready = BZ2_bzDecompressInit(&m_stream, 0, 0) == BZ_OK;
    return m_ready;
  }

  void SetInput(const std::uint8_t* data, std::size_t count) override {
    // libbz2 never writes through next_in; the unpacker's pieces are far
    // below 4 GiB.
    m_stream.next_in = const_cast<char*>(reinterpret_cast<const char*>(data));
    m_stream.avail_in = static_cast<unsigned>(count);
  }

  void Reset() override {
    End();
    Init();
  }

  TDecodeState Decode(std::uint8_t* out, std::size_t capacity, std::size_t& produced) override {
    produced = 0;
    if (!m_ready) return TDecodeState::Error;
    const auto room = static_cast<unsigned>(std::min<std::size_t>(capacity, std::numeric_limits<unsigned>::max()));
    m_stream.next_out = reinterpret_cast<char*>(out);
    m_stream.avail_out = room;
    const unsigned inputBefore = m_stream.avail_in;
    const int rc = BZ2_bzDecompress(&m_stream);
    produced = room - m_stream.avail_out;
    if (rc == BZ_STREAM_END) return TDecodeState::End;
    if (rc != BZ_OK) return TDecodeState::Error;
    if (m_stream.avail_in == 0 && m_stream.avail_out != 0) return TDecodeState::Starved;
    if (produced == 0 && m_stream.avail_in == inputBefore) return TDecodeState::Error;
    return TDecodeState::More;
  }

 private:
  void End() {
    if (m_ready) BZ2_bzDecompressEnd(&m_stream);
    m_ready = false;
  }

  bz_stream m_stream{};
  bool m_ready = false;
};

}  // namespace

std::unique_ptr<TStreamDecoder> MakeBzip2Decoder(const TDecoderParams&) {
  auto decoder = std::make_unique<TBzip2Decoder>();
  if (!decoder->Init()) return nullptr;
  return decoder;
}

}  // namespace za
