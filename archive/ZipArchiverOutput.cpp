// The output file of one item, and the replacement of an existing file by
// a complete item only.

#include "ZipArchiverOutput.h"

#include <chrono>
#include <cstdint>

#include "WideStrUtils.h"
#include "WideSysUtils.h"
#include "ZAConst.h"
#include "ZAExcept.h"

namespace za {

namespace {

// How many names a temporary file may try before creation gives up: another
// file with the same name is unlikely, many of them mean something else is
// wrong.
constexpr int kTemporaryNameAttempts = 32;
constexpr std::uint32_t kNameSpread = 0x9E3779B9;  // odd: steps through every 32-bit value

// "~za" and eight hexadecimal digits, ".tmp": short, so that a path that fits
// for the item's own name rarely fails for the temporary one.
std::u16string TemporaryName(std::uint32_t value) {
  static constexpr char16_t kDigits[] = u"0123456789abcdef";
  std::u16string name = u"~za";
  for (int shift = 28; shift >= 0; shift -= 4) name += kDigits[(value >> shift) & 0xF];
  return name + u".tmp";
}

}  // namespace

TItemOutputFile::TItemOutputFile(const std::u16string& path, bool replace, const TZAComponent* archiver)
    : m_path(path), m_writtenPath(path), m_replace(replace), m_archiver(archiver) {
  if (!replace) {
    try {
      m_file = std::make_unique<TWideFileStream>(path, fmCreateNew);
    } catch (const EFCreateError& e) {
      RaiseCannotCreate(e.SystemError());
    }
    return;
  }
  const std::u16string folder = WideFsFolderPart(path);
  const auto seed = static_cast<std::uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  std::uint32_t systemError = 0;
  for (int attempt = 0; attempt < kTemporaryNameAttempts && !m_file; ++attempt) {
    m_writtenPath = folder + TemporaryName(seed + static_cast<std::uint32_t>(attempt) * kNameSpread);
    try {
      m_file = std::make_unique<TWideFileStream>(m_writtenPath, fmCreateNew);
    } catch (const EFCreateError& e) {
      systemError = e.SystemError();
      // Only a name that is taken is worth another try.
      TWideFindData taken;
      if (!WideFsGetFileData(m_writtenPath, taken)) break;
    }
  }
  if (!m_file) {
    m_writtenPath = path;
    RaiseCannotCreate(systemError);
  }
}

TItemOutputFile::TItemOutputFile(const std::u16string& path, TIfNew, const TZAComponent* archiver)
    : m_path(path), m_writtenPath(path), m_replace(false), m_archiver(archiver) {
  try {
    m_file = std::make_unique<TWideFileStream>(path, fmCreateNew);
  } catch (const EFCreateError& e) {
    if (e.SystemError() != kErrorFileExists && e.SystemError() != kErrorAlreadyExists)
      RaiseCannotCreate(e.SystemError());
    // Not ours: nothing to delete when this goes.
    m_committed = true;
  }
}

TItemOutputFile::~TItemOutputFile() {
  if (m_committed) return;
  m_file.reset();
  WideFsDeleteFile(m_writtenPath);
}

void TItemOutputFile::Commit() {
  m_file.reset();
  if (m_replace) {
    const std::uint32_t oldAttributes = WideFsGetAttributes(m_path);
    const bool cleared = oldAttributes != kInvalidFileAttributes && !PlainFileAttributes(oldAttributes) &&
                         WideFsSetAttributes(m_path, 0);
    if (!WideFsMoveReplace(m_writtenPath, m_path)) {
      // The move's reason (a file another program holds open, a protected
      // one) before the attributes' restoration can overwrite it; the probe
      // runs while the attributes are still cleared, so that a read-only
      // file is not taken for a held one.
      std::uint32_t systemError = WideFsLastError();
      if (systemError == kErrorAccessDenied && WideFsHeldOpenByAnother(m_path)) systemError = kErrorSharingViolation;
      if (cleared) WideFsSetAttributes(m_path, oldAttributes);
      RaiseCannotCreate(systemError);
    }
  }
  m_committed = true;
}

void TItemOutputFile::Keep() {
  m_file.reset();
  m_committed = true;
}

void TItemOutputFile::RaiseCannotCreate(std::uint32_t systemError) const {
  throw EZAException::CreateFmt(native::kCannotCreateFile, m_archiver, {m_path}, systemError);
}

}  // namespace za
