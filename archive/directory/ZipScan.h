#pragma once
// Stream scanning helpers of the directory reader: a forward signature
// scanner and a sequential buffered reader. Private to the engine.

#include <cstdint>
#include <span>
#include <vector>

#include "ZAStream.h"

namespace za::zipformat {

// Finds every byte position of a stream at which a 4-byte little-endian
// signature starts, in stream order, reading the stream in chunks. Each byte
// is read once however many hits there are, so a scan is linear in the
// stream size. The scanner moves the stream's position.
class SignatureScanner {
 public:
  SignatureScanner(TZAStream& stream, std::uint32_t signature, std::int64_t from, std::size_t chunkSize);
  // Finds any of several signatures, which must share their first byte (the
  // record signatures all start with "PK").
  SignatureScanner(TZAStream& stream, std::span<const std::uint32_t> signatures, std::int64_t from,
                   std::size_t chunkSize);

  // The next hit at or after the scan position, or -1 when there is none.
  // The scan then goes on one byte behind the hit.
  std::int64_t Next();
  // The signature found by the last hit Next returned.
  std::uint32_t LastSignature() const { return m_lastSignature; }
  // Moves the scan position forward to position (never backward).
  void SkipTo(std::int64_t position);

 private:
  TZAStream& m_stream;
  std::int64_t m_size;
  std::vector<std::uint32_t> m_signatures;
  std::uint8_t m_firstByte;
  std::uint32_t m_lastSignature = 0;
  std::vector<std::uint8_t> m_buffer;
  std::int64_t m_bufferStart = 0;
  std::size_t m_bufferLen = 0;
  std::int64_t m_position;
};

// Reads a stream sequentially from a start position through a buffer.
class SequentialReader {
 public:
  SequentialReader(TZAStream& stream, std::int64_t position);
  // Exactly count bytes, or EReadError ("Stream read error").
  void Read(void* buffer, std::size_t count);
  void Skip(std::size_t count);
  // The stream offset of the next byte Read would return.
  std::int64_t Position() const { return m_bufferStart + static_cast<std::int64_t>(m_pos); }

 private:
  void Fill();
  TZAStream& m_stream;
  std::int64_t m_bufferStart;
  std::vector<std::uint8_t> m_buffer;
  std::size_t m_pos = 0;
  std::size_t m_len = 0;
};

}  // namespace za::zipformat
