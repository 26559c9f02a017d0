// The zlib decoders: raw deflate data and zlib streams with their Adler-32.

#include <zlib.h>

#include <cstdlib>

#include "ZipArchiverUnpackInflate.h"

namespace za {

namespace {

// The interface version the engine was written against; zlib accepts any
// library of the same major version.
constexpr char kZlibInterfaceVersion[] = "1.2.3";

// zlib's memory hooks: zero-filled blocks from the C heap.
void* ZeroAlloc(void*, uInt items, uInt size) { return std::calloc(items, size); }
void ZeroFree(void*, void* block) { std::free(block); }

class TZlibDecoder final : public TStreamDecoder {
 public:
  // windowBits as inflateInit2 takes them: negative for raw deflate data.
  explicit TZlibDecoder(int windowBits) {
    m_z.zalloc = ZeroAlloc;
    m_z.zfree = ZeroFree;
    m_initialised = inflateInit2_(&m_z, windowBits, kZlibInterfaceVersion, static_cast<int>(sizeof(z_stream))) == Z_OK;
  }
  ~TZlibDecoder() override {
    if (m_initialised) inflateEnd(&m_z);
  }
  TZlibDecoder(const TZlibDecoder&) = delete;
  TZlibDecoder& operator=(const TZlibDecoder&) = delete;

  bool Initialised() const { return m_initialised; }

  void SetInput(const std::uint8_t* data, std::size_t count) override {
    // zlib never writes through next_in; its type is not const only for
    // older compilers.
    m_z.next_in = const_cast<std::uint8_t*>(data);
    m_z.avail_in = static_cast<uInt>(count);
  }

  void Reset() override {
    inflateReset(&m_z);
    SetInput(nullptr, 0);
  }

  TDecodeState Decode(std::uint8_t* out, std::size_t capacity, std::size_t& produced) override {
    m_z.next_out = out;
    m_z.avail_out = static_cast<uInt>(capacity);
    const uInt inputBefore = m_z.avail_in;
    const int rc = inflate(&m_z, Z_NO_FLUSH);
    produced = capacity - m_z.avail_out;
    switch (rc) {
      case Z_STREAM_END:
        return TDecodeState::End;
      case Z_BUF_ERROR:
        // No progress was possible: the input is used up (the output had
        // room), which is not a fault.
        return TDecodeState::Starved;
      case Z_OK:
        // An answer that neither read nor wrote a byte would come back the
        // same on every call.
        if (produced == 0 && m_z.avail_in == inputBefore) return TDecodeState::Error;
        return m_z.avail_in == 0 && m_z.avail_out != 0 ? TDecodeState::Starved : TDecodeState::More;
      default:  // Z_NEED_DICT and the errors
        return TDecodeState::Error;
    }
  }

 private:
  z_stream m_z{};
  bool m_initialised = false;
};

std::unique_ptr<TStreamDecoder> MakeZlibDecoder(int windowBits) {
  auto decoder = std::make_unique<TZlibDecoder>(windowBits);
  if (!decoder->Initialised()) return nullptr;
  return decoder;
}

}  // namespace

std::unique_ptr<TStreamDecoder> MakeZlibRawDecoder() { return MakeZlibDecoder(-MAX_WBITS); }

std::unique_ptr<TStreamDecoder> MakeZlibStreamDecoder() { return MakeZlibDecoder(MAX_WBITS); }

}  // namespace za
