#pragma once
// zapack's ZIP writer: one complete archive per target folder, laid out the
// same way every time so that the same files give the same bytes.
//
// Every item gets a local header and a central directory entry, in the
// order given: no data descriptors, no Zip64, no extra blocks, no comments.
// Files are deflated (zlib, raw deflate) or stored when deflating does not
// make them smaller; folders are stored entries named "folder/". Names are
// "/"-separated; an ASCII name is stored as it is, any other as UTF-8 with
// general-purpose flag bit 11. "Version made by" says MS-DOS (host 0), so
// the external attributes are MS-DOS attributes: 0x10 for a folder, 0x20
// for a file, plus 0x01 for a file that is not writable. The engine sets
// these on the extracted files. Dates and times are the MS-DOS form of the
// last-write time in local time.

#include <cstdint>
#include <string>
#include <vector>

#include "ZAStream.h"

namespace za::pack {

inline constexpr std::size_t kMaxZipEntries = 65535;
inline constexpr std::uint64_t kMaxZipFileSize = 0xFFFFFFFF;  // a file must stay below 4 GiB

struct ZipItem {
  std::string Name;  // UTF-8, "/" between folders; a folder's ends with "/"
  bool Folder = false;
  bool ReadOnly = false;
  std::u16string Path;              // the file on disk (engine form); unused for folders
  std::string Shown;                // the file or folder as messages show it (UTF-8)
  std::uint64_t Size = 0;           // as listed; the bytes read count
  std::uint64_t LastWriteTime = 0;  // FILETIME
};

struct ZipSummary {
  std::int64_t Size = 0;     // bytes of the archive
  std::int32_t Entries = 0;  // files and folders
  std::int32_t Files = 0;    // files only
};

// The MS-DOS date (high 16 bits) and time (low 16 bits) of a FILETIME in
// local time; before 1980-01-02 (UTC) it is 1980-01-01 00:00:00, after
// 2107-12-30 it is 2107-12-31 23:59:58.
std::uint32_t DosDateTime(std::uint64_t fileTime);
// The external attributes of an item: 0x10, 0x20 or 0x21.
std::uint32_t DosAttributes(const ZipItem& item);

// Writes the archive of items, in their order, into out from its current
// position (the archive's offsets count from there) and leaves out at its
// end; out is cut there when an abandoned attempt had left more behind. The
// output never reaches the absolute position limit. Raises ZaPackError,
// "field: reason", for more than 65,535 items, a file that cannot be read,
// that is 4 GiB or larger or that changes while it is read, and when the
// limit would be reached; stream write errors pass unchanged.
ZipSummary WriteZipArchive(const std::vector<ZipItem>& items, za::TZAStream& out, std::int64_t limit,
                           const std::string& field);

// The message of the limit above.
extern const char* const kPackageTooLarge;

}  // namespace za::pack
