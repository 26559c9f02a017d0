// The memory, slice and buffered stream classes.

#include "ZAStream.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace za {

// Read may return fewer bytes than asked, so the loop asks again for the rest; a return of 0 is
// the only sign of the end. When it raises, the bytes already read are in buffer and the position
// has moved past them.
void TZAStream::ReadBuffer(void* buffer, std::size_t count) {
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::size_t done = 0;
  while (done < count) {
    const std::size_t n = Read(out + done, count - done);
    if (n == 0) throw EReadError("Stream read error");
    done += n;
  }
}

// Repeats short writes in the same way. A failure part way leaves the bytes already written in the
// stream.
void TZAStream::WriteBuffer(const void* buffer, std::size_t count) {
  const auto* in = static_cast<const std::uint8_t*>(buffer);
  std::size_t done = 0;
  while (done < count) {
    const std::size_t n = Write(in + done, count - done);
    if (n == 0) throw EWriteError("Stream write error");
    done += n;
  }
}

std::int64_t ResolveSeek(std::int64_t current, std::int64_t size, std::int64_t offset, TSeekOrigin origin) {
  std::int64_t base = 0;
  switch (origin) {
    case TSeekOrigin::soBeginning:
      base = 0;
      break;
    case TSeekOrigin::soCurrent:
      base = current;
      break;
    case TSeekOrigin::soEnd:
      base = size;
      break;
  }
  std::int64_t result = 0;
  // The built-in reports signed overflow, which a plain addition would leave undefined. With size
  // 100, soEnd and -10 give 90, while -101 gives -1 and raises. There is no upper limit, so
  // callers must cope with positions past the end.
  if (__builtin_add_overflow(base, offset, &result) || result < 0) throw EStreamError("Invalid stream position");
  return result;
}

std::size_t TZAMemoryStream::Read(void* buffer, std::size_t count) {
  const auto size = static_cast<std::int64_t>(m_bytes.size());
  // A seek may have left the position past the end; returning here keeps the subtraction below
  // positive.
  if (m_position >= size || count == 0) return 0;
  const std::size_t n = std::min<std::size_t>(count, static_cast<std::size_t>(size - m_position));
  std::memcpy(buffer, m_bytes.data() + m_position, n);
  m_position += static_cast<std::int64_t>(n);
  return n;
}

std::size_t TZAMemoryStream::Write(const void* buffer, std::size_t count) {
  // Returns before the resize, so an empty write past the end does not grow the stream.
  if (count == 0) return 0;
  // A write past the end fills the gap with zeros through resize: with 10 bytes held and position
  // 15, writing 5 bytes gives size 20 and zeros at 10 to 14.
  const auto end = static_cast<std::size_t>(m_position) + count;
  if (end > m_bytes.size()) m_bytes.resize(end);
  std::memcpy(m_bytes.data() + m_position, buffer, count);
  m_position = static_cast<std::int64_t>(end);
  return count;
}

std::int64_t TZAMemoryStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  m_position = ResolveSeek(m_position, Size(), offset, origin);
  return m_position;
}

void TZAMemoryStream::SetSize(std::int64_t newSize) {
  if (newSize < 0) throw EStreamError("Invalid stream size");
  m_bytes.resize(static_cast<std::size_t>(newSize));
  // Shrinking pulls the position back to the new end; growing leaves it alone.
  m_position = std::min(m_position, newSize);
}

std::size_t TZANullStream::Write(const void*, std::size_t count) {
  m_position += static_cast<std::int64_t>(count);
  // The size is the furthest position reached, so overwriting does not add to it: after 100 bytes,
  // a seek to 20 and 30 more, the position is 50 and the size still 100.
  m_size = std::max(m_size, m_position);
  return count;
}

std::int64_t TZANullStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  m_position = ResolveSeek(m_position, m_size, offset, origin);
  return m_position;
}

void TZANullStream::SetSize(std::int64_t newSize) {
  if (newSize < 0) throw EStreamError("Invalid stream size");
  m_size = newSize;
  m_position = std::min(m_position, newSize);
}

TZASliceStream::TZASliceStream(TZAStream& base, std::int64_t offset, std::int64_t length)
    : m_base(base), m_offset(offset), m_length(length) {
  // Both signs are tested first, so the subtraction cannot overflow. The check also keeps m_offset
  // + m_position in range in Read. The base's size is not consulted; a slice reaching beyond it
  // gets short reads.
  if (offset < 0 || length < 0 || offset > std::numeric_limits<std::int64_t>::max() - length)
    throw EStreamError("Invalid stream range");
}

std::size_t TZASliceStream::Read(void* buffer, std::size_t count) {
  if (m_position >= m_length || count == 0) return 0;
  const std::size_t n = std::min<std::size_t>(count, static_cast<std::size_t>(m_length - m_position));
  // Other users of the base may have moved it since the last read. The base is left positioned
  // after the bytes read here.
  m_base.SetPosition(m_offset + m_position);
  const std::size_t got = m_base.Read(buffer, n);
  m_position += static_cast<std::int64_t>(got);
  return got;
}

std::size_t TZASliceStream::Write(const void*, std::size_t) { throw EStreamError("Stream is read-only"); }

std::int64_t TZASliceStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  m_position = ResolveSeek(m_position, m_length, offset, origin);
  return m_position;
}

void TZASliceStream::SetSize(std::int64_t) { throw EStreamError("Stream is read-only"); }

// Size and position are taken from the base once, here. With m_buffered at 0, the first read finds
// nothing in the buffer.
TZABufferedReadStream::TZABufferedReadStream(TZAStream& base, std::size_t bufferSize)
    : m_base(base), m_buffer(bufferSize), m_size(base.Size()), m_position(base.Position()) {}

std::size_t TZABufferedReadStream::Read(void* buffer, std::size_t count) {
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::size_t done = 0;
  while (done < count) {
    // Seek moves only m_position, so each pass checks whether the buffer still covers it. With
    // m_bufferStart 1000 and 500 bytes buffered, position 1200 gives offset 200 and up to 300
    // bytes; position 1500 misses.
    const std::int64_t offset = m_position - m_bufferStart;
    if (offset >= 0 && offset < static_cast<std::int64_t>(m_buffered)) {
      const std::size_t n = std::min(count - done, m_buffered - static_cast<std::size_t>(offset));
      std::memcpy(out + done, m_buffer.data() + offset, n);
      done += n;
      m_position += static_cast<std::int64_t>(n);
      continue;
    }
    m_base.SetPosition(m_position);
    // A large remainder goes straight into the caller's memory: through the
    // buffer it would cost a second copy, and a run of large reads that
    // starts off the buffer's grid would never line up with it again.
    if (count - done >= m_buffer.size() / 2) {
      // The buffer and its start stay as they were, so a later seek back into that range is still
      // served from memory. Only one direct read is made, so the caller may get fewer bytes than
      // asked.
      const std::size_t n = m_base.Read(out + done, count - done);
      done += n;
      m_position += static_cast<std::int64_t>(n);
      break;
    }
    m_bufferStart = m_position;
    m_buffered = m_base.Read(m_buffer.data(), m_buffer.size());
    // The base has no more bytes here; what was gathered so far is returned.
    if (m_buffered == 0) break;
  }
  return done;
}

std::size_t TZABufferedReadStream::Write(const void*, std::size_t) { throw EStreamError("Stream is read-only"); }

std::int64_t TZABufferedReadStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  m_position = ResolveSeek(m_position, m_size, offset, origin);
  return m_position;
}

void TZABufferedReadStream::SetSize(std::int64_t) { throw EStreamError("Stream is read-only"); }

}  // namespace za
