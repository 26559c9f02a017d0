// TWideFileStream: the file stream opened by wide name, its open modes mapped
// onto the file layer's access, share and creation values.

#include <string>

#include "WideClasses.h"
#include "WideSysUtils.h"
#include "WideSystem.h"

namespace za {

namespace {

// Turns a stream mode into an open request, opens the file with it and then moves bytes through
// the owned handle. The constructor either leaves a valid handle or throws, so the other methods
// use the handle without checking it. Read, Write and Seek share a cached position: successful
// calls keep it current, and a failed one marks it unknown until a later Seek gets it from the
// system. Size and SetSize build on Seek and so rely on the same cache.
struct OpenRequest {
  std::uint32_t access = 0;
  std::uint32_t shareMode = 0;
  std::uint32_t disposition = kCreateAlways;
  bool valid = true;
};

// The two create modes are compared whole before any bits are decoded, because their low bits
// would otherwise be read as access and sharing: 0xFFFF & 0x03 is 3, which is rejected below. Mode
// 0x0042 gives read and write access with reading and writing shared. Bits outside 0x03 and 0xF0
// are ignored in an open mode.
OpenRequest RequestFor(std::uint16_t mode) {
  if (mode == fmCreate) return {kGenericRead | kGenericWrite, 0, kCreateAlways, true};
  if (mode == fmCreateNew) return {kGenericRead | kGenericWrite, 0, kCreateNew, true};
  OpenRequest request;
  request.disposition = kOpenExisting;
  switch (mode & 0x03) {
    case fmOpenRead:
      request.access = kGenericRead;
      break;
    case fmOpenWrite:
      request.access = kGenericWrite;
      break;
    case fmOpenReadWrite:
      request.access = kGenericRead | kGenericWrite;
      break;
    default:
      request.valid = false;
      break;
  }
  switch (mode & 0xF0) {
    case 0x00:
    case fmShareExclusive:
      request.shareMode = 0;
      break;
    case fmShareDenyWrite:
      request.shareMode = kFileShareRead;
      break;
    case fmShareDenyRead:
      request.shareMode = kFileShareWrite;
      break;
    case fmShareDenyNone:
      request.shareMode = kFileShareRead | kFileShareWrite;
      break;
    default:
      request.valid = false;
      break;
  }
  return request;
}

std::string FileErrorMessage(bool create, const std::u16string& path, std::uint32_t errorCode) {
  const std::u16string reason = WideFsSystemErrorText(errorCode);
  const std::u16string fullPath = WideFsFullPath(path);
  const std::u16string text =
      (create ? u"Cannot create file \"" : u"Cannot open file \"") + fullPath + u"\". " + reason;
  return WideToAnsi(text);
}

}  // namespace

TWideFileStream::TWideFileStream(const std::u16string& path, std::uint16_t mode) {
  const bool create = mode == fmCreate || mode == fmCreateNew;
  const OpenRequest request = RequestFor(mode);
  // Stands as the reported error when the mode is rejected, since no open is attempted then.
  std::uint32_t errorCode = kErrorInvalidParameter;
  if (request.valid) {
    m_handle = WideFsCreateFile(path, request.access, request.shareMode, request.disposition, kAttrNormal);
    // Read before anything else can overwrite it.
    if (m_handle == kInvalidNativeHandle) errorCode = WideFsLastError();
  }
  // A throw from here on skips the destructor, which is harmless because there is no handle to
  // close.
  if (m_handle != kInvalidNativeHandle) return;
  if (create) throw EFCreateError(FileErrorMessage(true, path, errorCode), errorCode);
  throw EFOpenError(FileErrorMessage(false, path, errorCode), errorCode);
}

TWideFileStream::~TWideFileStream() {
  if (m_handle != kInvalidNativeHandle) WideFsHandleClose(m_handle);
}

std::size_t TWideFileStream::Read(void* buffer, std::size_t count) {
  if (count == 0) return 0;
  const std::int64_t done = WideFsHandleRead(m_handle, buffer, count);
  if (done < 0) {
    m_position = kUnknownPosition;
    throw EReadError("Stream read error");
  }
  // Advances by the bytes actually read, not by count, so a short read keeps the cache exact. An
  // unknown position stays unknown, as there is no base to add to.
  if (m_position != kUnknownPosition) m_position += done;
  return static_cast<std::size_t>(done);
}

std::size_t TWideFileStream::Write(const void* buffer, std::size_t count) {
  if (count == 0) return 0;
  const std::int64_t done = WideFsHandleWrite(m_handle, buffer, count);
  if (done < 0) {
    m_position = kUnknownPosition;
    throw EWriteError("Stream write error");
  }
  if (m_position != kUnknownPosition) m_position += done;
  return static_cast<std::size_t>(done);
}

std::int64_t TWideFileStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  // The handle is ours alone, so the position it has is the one we keep:
  // asking for it or moving to it again needs no call into the system.
  if (m_position != kUnknownPosition && ((origin == TSeekOrigin::soCurrent && offset == 0) ||
                                         (origin == TSeekOrigin::soBeginning && offset == m_position)))
    return m_position;
  int platformOrigin = 0;
  switch (origin) {
    case TSeekOrigin::soBeginning:
      platformOrigin = 0;
      break;
    case TSeekOrigin::soCurrent:
      platformOrigin = 1;
      break;
    case TSeekOrigin::soEnd:
      platformOrigin = 2;
      break;
  }
  // Also reached for a zero offset from the current position when the cache is unknown, which is
  // how the stream recovers its position after a failure.
  const std::int64_t position = WideFsHandleSeek(m_handle, offset, platformOrigin);
  if (position < 0) {
    m_position = kUnknownPosition;
    throw EStreamError("Invalid stream position");
  }
  m_position = position;
  return position;
}

// Measures by moving to the end and back: at position 10 of a 100-byte file the seeks return 10,
// 100 and 10. A failing seek throws, possibly before the old position is restored.
std::int64_t TWideFileStream::Size() {
  const std::int64_t position = Seek(0, TSeekOrigin::soCurrent);
  const std::int64_t size = Seek(0, TSeekOrigin::soEnd);
  Seek(position, TSeekOrigin::soBeginning);
  return size;
}

void TWideFileStream::SetSize(std::int64_t newSize) {
  if (newSize < 0) throw EStreamError("Invalid stream size");
  if (!WideFsHandleSetSize(m_handle, newSize)) throw EStreamError(WideToAnsi(WideFsSystemErrorText(WideFsLastError())));
  // Same as the memory stream: a position past the new end moves to it.
  if (Position() > newSize) Seek(newSize, TSeekOrigin::soBeginning);
}

}  // namespace za
