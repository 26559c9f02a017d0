#pragma once
// zapack's ZIP writer: one complete archive per target folder, laid out the
// same way every time so that the same files give the same bytes.
//
// Every item gets a local header and a central directory entry, in the
// order given: no data descriptors, no Zip64, no extra blocks, no comments.
// Files are deflated (raw deflate, ZaPackDeflate.h) or stored when deflating
// does not make them smaller; folders are stored entries named "folder/". Names are
// "/"-separated; an ASCII name is stored as it is, any other as UTF-8 with
// general-purpose flag bit 11. "Version made by" says MS-DOS (host 0), so
// the external attributes are MS-DOS attributes: 0x10 for a folder, 0x20
// for a file, plus 0x01 for a file that is not writable. The engine sets
// these on the extracted files. Dates and times are the MS-DOS form of the
// last-write time in local time.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ZAStream.h"
#include "ZaPackDeflate.h"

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

// Files up to this size are read whole and deflated on worker threads, one
// file per thread at a time; larger ones stream through zlib in 64 KiB
// chunks on the writing thread. Whole files let libdeflate (which has no
// streaming interface) see all of a file and let the workers share nothing;
// 32 MiB holds all but the rare large file of a package, whose own size
// then dominates its time anyway, while a file in flight costs its bytes
// twice (read and deflated), so a larger limit would let a few such files
// take hundreds of MiB.
inline constexpr std::size_t kWholeFileLimit = std::size_t{32} << 20;

// What the writer has done, after each item.
struct ZipProgress {
  std::int64_t Items = 0;  // files and folders written
  std::int64_t Bytes = 0;  // their listed sizes
};

struct ZipOptions {
  int Level = kDefaultDeflateLevel;  // kMinDeflateLevel..kMaxDeflateLevel
  // Worker threads that read and deflate files; 0: one per core. The
  // archive's bytes do not depend on it.
  unsigned Jobs = 0;
  // Files larger than this stream through zlib (tests lower it).
  std::size_t WholeFileLimit = kWholeFileLimit;
  // Called on the calling thread after each item; may be empty.
  std::function<void(const ZipProgress&)> Progress;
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
// limit would be reached; stream write errors pass unchanged. Of several
// failing files, the first in the order given is reported. Files are read
// and deflated ahead of the writing by options.Jobs threads, with at most
// about 128 MiB of file bytes (plus one file) in memory at a time.
ZipSummary WriteZipArchive(const std::vector<ZipItem>& items, za::TZAStream& out, std::int64_t limit,
                           const std::string& field, const ZipOptions& options = {});

// The message of the limit above.
extern const char* const kPackageTooLarge;

}  // namespace za::pack
