// The signature scanner and the buffered reader of the directory reader.

#include "ZipScan.h"

#include <algorithm>
#include <cstring>

#include "ZipFormat.h"

namespace za::zipformat {

namespace {
// Reads a stream through a memory buffer in two ways: hunting for four-byte marks and delivering
// bytes in order. The scanner keeps an absolute scan position and a buffered window, and refills
// the window when fewer than four bytes lie ahead in it. The reader refills when its buffer runs
// out and turns an early end into an exception, where the scanner returns -1. The scanner sets the
// stream position before a refill, but the reader sets it once, so nothing else may move the
// stream while the reader is in use.
constexpr std::size_t kReaderBufferSize = 65536;
}

SignatureScanner::SignatureScanner(TZAStream& stream, std::uint32_t signature, std::int64_t from, std::size_t chunkSize)
    : SignatureScanner(stream, std::span<const std::uint32_t>(&signature, 1), from, chunkSize) {}

SignatureScanner::SignatureScanner(TZAStream& stream, std::span<const std::uint32_t> signatures, std::int64_t from,
                                   std::size_t chunkSize)
    : m_stream(stream),
      m_size(stream.Size()),
      m_signatures(signatures.begin(), signatures.end()),
      m_firstByte(signatures.empty() ? 0 : static_cast<std::uint8_t>(signatures.front() & 0xFF)),
      m_buffer(std::max<std::size_t>(chunkSize, 4)),
      m_position(std::max<std::int64_t>(from, 0)) {}

void SignatureScanner::SkipTo(std::int64_t position) { m_position = std::max(m_position, position); }

std::int64_t SignatureScanner::Next() {
  while (m_position <= m_size - 4) {
    const std::int64_t bufferEnd = m_bufferStart + static_cast<std::int64_t>(m_bufferLen);
    if (m_position < m_bufferStart || m_position + 4 > bufferEnd) {
      // Refill from the scan position; consecutive chunks overlap by the
      // three bytes a signature can straddle.
      m_bufferStart = m_position;
      const auto want = static_cast<std::size_t>(
          std::min<std::int64_t>(static_cast<std::int64_t>(m_buffer.size()), m_size - m_position));
      m_stream.SetPosition(m_position);
      m_bufferLen = 0;
      // Read may deliver less than asked for, so it is repeated until the chunk is full or the
      // stream ends.
      while (m_bufferLen < want) {
        const std::size_t n = m_stream.Read(m_buffer.data() + m_bufferLen, want - m_bufferLen);
        if (n == 0) break;
        m_bufferLen += n;
      }
      // With fewer than four bytes the subtraction for last below would wrap around.
      if (m_bufferLen < 4) return -1;
    }
    const std::uint8_t* base = m_buffer.data();
    auto k = static_cast<std::size_t>(m_position - m_bufferStart);
    const std::size_t last = m_bufferLen - 4;  // last position with four bytes behind it
    while (k <= last) {
      // The first byte in the stream is the signature's low byte. The search stops at last, so
      // LoadU32 stays within the bytes read.
      const void* p = std::memchr(base + k, m_firstByte, last - k + 1);
      if (p == nullptr) break;
      k = static_cast<std::size_t>(static_cast<const std::uint8_t*>(p) - base);
      const std::uint32_t word = LoadU32(base + k);
      if (std::find(m_signatures.begin(), m_signatures.end(), word) != m_signatures.end()) {
        const std::int64_t hit = m_bufferStart + static_cast<std::int64_t>(k);
        // The window is kept, so the next call goes on in it without reading again.
        m_position = hit + 1;
        m_lastSignature = word;
        return hit;
      }
      ++k;
    }
    // With an 8-byte buffer at 0, last is 4 and the scan goes on at 5, so the refill covers 5 to
    // 12.
    m_position = m_bufferStart + static_cast<std::int64_t>(last) + 1;
    if (m_bufferStart + static_cast<std::int64_t>(m_bufferLen) >= m_size) break;
  }
  return -1;
}

SequentialReader::SequentialReader(TZAStream& stream, std::int64_t position)
    : m_stream(stream), m_bufferStart(position), m_buffer(kReaderBufferSize) {
  m_stream.SetPosition(position);
}

void SequentialReader::Fill() {
  // Called when m_pos equals m_len, so Position() is the same before and after, even when the read
  // fails.
  m_bufferStart += static_cast<std::int64_t>(m_len);
  m_pos = 0;
  m_len = m_stream.Read(m_buffer.data(), m_buffer.size());
  if (m_len == 0) throw EReadError("Stream read error");
}

void SequentialReader::Read(void* buffer, std::size_t count) {
  auto* out = static_cast<std::uint8_t*>(buffer);
  while (count > 0) {
    if (m_pos == m_len) Fill();
    // With 6 bytes left and 10 wanted, 6 are copied, the buffer is refilled and 4 follow. If that
    // refill throws, the first 6 are already in the caller's buffer.
    const std::size_t n = std::min(count, m_len - m_pos);
    std::memcpy(out, m_buffer.data() + m_pos, n);
    out += n;
    m_pos += n;
    count -= n;
  }
}

void SequentialReader::Skip(std::size_t count) {
  while (count > 0) {
    // Skipped bytes are still read, so skipping past the end raises EReadError as Read does.
    if (m_pos == m_len) Fill();
    const std::size_t n = std::min(count, m_len - m_pos);
    m_pos += n;
    count -= n;
  }
}

}  // namespace za::zipformat
