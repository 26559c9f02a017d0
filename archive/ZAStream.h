#pragma once
// The engine's byte streams: an abstract seekable stream and the memory and
// bounded slice streams. The file stream opened by wide name is
// TWideFileStream (WideClasses.h). A stream handed to the archive component
// stays its caller's: the component never frees it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace za {

// Platform-level stream failures. They are not the engine's own exception
// (EZAException) and keep their type when they pass through the engine.
class EStreamError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
class EReadError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
class EWriteError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

class TZAStream {
 public:
  virtual ~TZAStream() = default;
  TZAStream() = default;
  TZAStream(const TZAStream&) = delete;
  TZAStream& operator=(const TZAStream&) = delete;

  // Reads up to count bytes at the position and advances it; returns how many
  // were read (0 at or past the end). Raises only on a device error.
  virtual std::size_t Read(void* buffer, std::size_t count) = 0;
  // Writes count bytes at the position, growing the stream as needed;
  // returns how many were written.
  virtual std::size_t Write(const void* buffer, std::size_t count) = 0;
  // Moves the position and returns the new one. A position before the start
  // raises EStreamError; a position past the end is allowed (reads there
  // return 0 bytes).
  virtual std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) = 0;
  virtual std::int64_t Size() = 0;
  // Truncates or extends (with zero bytes) the stream. A read-only stream
  // raises EStreamError.
  virtual void SetSize(std::int64_t newSize) = 0;

  std::int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
  void SetPosition(std::int64_t position) { Seek(position, TSeekOrigin::soBeginning); }

  // Reads exactly count bytes or raises EReadError ("Stream read error").
  void ReadBuffer(void* buffer, std::size_t count);
  // Writes exactly count bytes or raises EWriteError ("Stream write error").
  void WriteBuffer(const void* buffer, std::size_t count);
};

// A growable stream held in memory.
class TZAMemoryStream final : public TZAStream {
 public:
  TZAMemoryStream() = default;
  explicit TZAMemoryStream(std::vector<std::uint8_t> bytes) : m_bytes(std::move(bytes)) {}

  std::size_t Read(void* buffer, std::size_t count) override;
  std::size_t Write(const void* buffer, std::size_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  std::int64_t Size() override { return static_cast<std::int64_t>(m_bytes.size()); }
  void SetSize(std::int64_t newSize) override;

  const std::vector<std::uint8_t>& Bytes() const { return m_bytes; }

 private:
  std::vector<std::uint8_t> m_bytes;
  std::int64_t m_position = 0;
};

// A sink that discards what is written and counts it: Size is the number of
// bytes written so far. Reads return nothing.
class TZANullStream final : public TZAStream {
 public:
  std::size_t Read(void*, std::size_t) override { return 0; }
  std::size_t Write(const void*, std::size_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  std::int64_t Size() override { return m_size; }
  void SetSize(std::int64_t newSize) override;

 private:
  std::int64_t m_size = 0;
  std::int64_t m_position = 0;
};

// A read-only view of bytes [offset, offset + length) of another stream, which
// stays its caller's and must outlive the slice. The slice keeps its own
// position and seeks the base stream before every read.
class TZASliceStream final : public TZAStream {
 public:
  // Raises EStreamError when the range is negative.
  TZASliceStream(TZAStream& base, std::int64_t offset, std::int64_t length);

  std::size_t Read(void* buffer, std::size_t count) override;
  std::size_t Write(const void* buffer, std::size_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  std::int64_t Size() override { return m_length; }
  void SetSize(std::int64_t newSize) override;

 private:
  TZAStream& m_base;
  std::int64_t m_offset;
  std::int64_t m_length;
  std::int64_t m_position = 0;
};

// A read-only view of another stream through a buffer, for many small reads
// in order: reads that the buffer holds cost no call to the base stream, and
// seeks cost none at all. What a read needs beyond the buffer goes straight
// to the base when it is at least half the buffer's size. The base stays its caller's, must outlive the view and must
// not change while the view is in use.
class TZABufferedReadStream final : public TZAStream {
 public:
  explicit TZABufferedReadStream(TZAStream& base, std::size_t bufferSize = 65536);

  std::size_t Read(void* buffer, std::size_t count) override;
  std::size_t Write(const void* buffer, std::size_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  std::int64_t Size() override { return m_size; }
  void SetSize(std::int64_t newSize) override;

 private:
  TZAStream& m_base;
  std::vector<std::uint8_t> m_buffer;
  std::int64_t m_bufferStart = 0;  // stream position of m_buffer[0]
  std::size_t m_buffered = 0;      // valid bytes in m_buffer
  std::int64_t m_size;
  std::int64_t m_position;
};

// Computes the absolute position a seek asks for; raises EStreamError for a
// position before the start or an overflow.
std::int64_t ResolveSeek(std::int64_t current, std::int64_t size, std::int64_t offset, TSeekOrigin origin);

}  // namespace za
