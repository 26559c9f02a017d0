// The raw deflate decoder of builds without ISA-L: zlib's.

#include "ZipArchiverUnpackInflate.h"

namespace za {

std::unique_ptr<TStreamDecoder> MakeRawInflateDecoder() { return MakeZlibRawDecoder(); }

}  // namespace za
