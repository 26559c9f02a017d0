// Opening the archive of a zaextract command, and names made printable.

#include "ZaExtractArchive.h"

#include "WideStrUtils.h"

namespace za::tool {

// Opens the file for reading while denying others write access, passes the command line's masks to
// the archiver, then opens the archive on that stream and reports a rebuilt directory.
OpenedArchive::OpenedArchive(const Options& options, std::ostream& err)
    : m_file(options.archive, fmOpenRead | fmShareDenyWrite) {
  if (options.masks.empty()) {
    m_archiver.FileMasks().Add(u"*.*");
  } else {
    for (const auto& mask : options.masks) m_archiver.FileMasks().Add(mask);
  }
  for (const auto& mask : options.exclusions) m_archiver.ExclusionMasks().Add(mask);
  m_archiver.OpenArchiveStream(m_file, false);
  if (m_archiver.DirectoryRebuilt()) {
    err << "zaextract: " << Printable(options.archive)
        << ": the central directory is damaged; items were recovered from the local headers";
    if (const std::int32_t dropped = m_archiver.DroppedItems(); dropped > 0)
      err << " (" << dropped << (dropped == 1 ? " more is" : " more are") << " cut off)";
    err << "\n";
  }
}

// Replaces one UTF-16 unit by one "?", so a line break in a name cannot split a line of the
// listing or of a message.
std::string Printable(std::u16string_view text) {
  std::u16string shown(text);
  for (auto& c : shown)
    if (c < 0x20 || c == 0x7F) c = u'?';
  return Utf16ToUtf8(shown);
}

}  // namespace za::tool
