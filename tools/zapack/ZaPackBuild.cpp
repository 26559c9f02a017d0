// zapack build: the trailer encoded, and the package written under a
// temporary name and renamed when complete.

#include "ZaPackBuild.h"

#include <memory>

#include "WideClasses.h"
#include "WideStrUtils.h"
#include "WideSysUtils.h"
#include "WideSystem.h"
#include "ZaPackPlatform.h"
#include "ZaPackText.h"
#include "ZaPackTree.h"
#include "ZaPackZip.h"
#include "myRecord.h"

namespace za::pack {

namespace {

constexpr std::size_t kCopyChunk = 1 << 16;

// Appends the least significant byte first, whatever the host's byte order: 0x01020304 becomes 04
// 03 02 01.
void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Overwrites bytes in place, in the same order as Put32. The buffer must already reach at + bytes,
// and bytes may be 8 at most.
void PutAt(std::vector<std::uint8_t>& out, std::size_t at, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A length byte and the text; the rest of the area stays zero.
void PutText(std::vector<std::uint8_t>& out, std::size_t at, const std::string& text) {
  // One byte holds the length, so the text must be at most 255 bytes, and it must fit its area
  // because the copy does not know where that ends. "abc" is stored as 03 61 62 63.
  out[at] = static_cast<std::uint8_t>(text.size());
  std::copy(text.begin(), text.end(), out.begin() + static_cast<std::ptrdiff_t>(at + 1));
}

std::string Message(const std::exception& e) { return Utf16ToUtf8(za::AnsiToWide(e.what())); }

// The package file while it is written: removed unless Keep was called.
class PartialFile {
 public:
  // When opening fails the constructor throws, so the destructor does not run and nothing is
  // deleted.
  PartialFile(const std::u16string& path, const std::string& shown) : m_path(path) {
    try {
      m_stream = std::make_unique<za::TWideFileStream>(path, za::fmCreate);
    } catch (const std::exception& e) {
      throw ZaPackError(Quoted(shown) + " cannot be written: " + Message(e));
    }
  }
  ~PartialFile() {
    // An open stream marks a file that MoveTo has not taken over; this is what removes the partial
    // package when BuildPackage throws.
    if (!m_stream) return;
    // Closed before the deletion, because Windows normally refuses to delete a file that is still
    // open.
    m_stream.reset();
    za::WideFsDeleteFile(m_path);
  }
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;

  // The reference is good only until MoveTo, which destroys the stream.
  za::TZAStream& Stream() { return *m_stream; }
  // Closes the file and moves it onto target.
  void MoveTo(const std::u16string& target, const std::string& shown) {
    // Closes the file for the move and also turns off the destructor's clean-up, so the failure
    // branch below has to delete the file itself.
    m_stream.reset();
    std::string error;
    if (!MoveOnto(m_path, target, error)) {
      za::WideFsDeleteFile(m_path);
      throw ZaPackError(Quoted(shown) + " cannot be written: " + error);
    }
  }

 private:
  std::u16string m_path;
  std::unique_ptr<za::TWideFileStream> m_stream;
};

}  // namespace

// Must agree to the byte with what EncodeTrailer writes, because BuildPackage works out the size
// limit and the padding from it before the trailer exists. The 12 bytes are the three 32-bit
// counts M, N and L.
std::int64_t TrailerSize(const Manifest& manifest) {
  return 12 + static_cast<std::int64_t>(manifest.Description.size()) +
         static_cast<std::int64_t>(installer::kWatchedEntrySize * manifest.Watched.size()) +
         static_cast<std::int64_t>(installer::kTargetRecordSize * manifest.Targets.size());
}

// Each count is written behind the data it counts, so the trailer can be read backwards from the
// end of the package, starting with L.
std::vector<std::uint8_t> EncodeTrailer(const Manifest& manifest, const std::vector<ArchivePlace>& places) {
  using namespace installer;
  std::vector<std::uint8_t> out;
  out.reserve(static_cast<std::size_t>(TrailerSize(manifest)));
  // Records M ... 1: record 1 (the first target) directly in front of M.
  for (std::size_t t = manifest.Targets.size(); t-- > 0;) {
    const ManifestTarget& target = manifest.Targets[t];
    // Starts as zeros, so unused lookups have an empty key path, which is where inspect stops
    // listing them.
    std::vector<std::uint8_t> record(kTargetRecordSize, 0);
    PutText(record, kTargetNameOffset, target.Name);
    record[kRequiredOffset] = target.Required ? 1 : 0;
    // The record holds either the system folder marker or an empty text; the folder the files were
    // packed from is not stored.
    PutText(record, kTargetFolderOffset, target.System32 ? std::string(kSystemFolderTarget) : std::string());
    for (std::size_t k = 0; k < target.Lookups.size(); ++k) {
      PutText(record, kLookupsOffset + kRegistryLookupSize * k + kKeyPathOffset, target.Lookups[k].Key);
      PutText(record, kLookupsOffset + kRegistryLookupSize * k + kValueNameOffset, target.Lookups[k].Value);
    }
    // A target without a place gets zeros for offset, size and file count, and the trailer keeps
    // its length.
    const ArchivePlace place = t < places.size() ? places[t] : ArchivePlace{};
    PutAt(record, kArchiveOffsetOffset, static_cast<std::uint64_t>(place.Offset), 8);
    PutAt(record, kArchiveSizeOffset, static_cast<std::uint64_t>(place.Size), 8);
    PutAt(record, kFileCountOffset, static_cast<std::uint32_t>(place.Files), 4);
    out.insert(out.end(), record.begin(), record.end());
  }
  Put32(out, static_cast<std::uint32_t>(manifest.Targets.size()));
  // Entries N ... 1: entry 1 (the first watched name) directly in front of N.
  for (std::size_t e = manifest.Watched.size(); e-- > 0;) {
    // An entry has a fixed size: a length byte, the name, then zeros. The name must therefore be
    // shorter than kWatchedEntrySize.
    std::vector<std::uint8_t> entry(kWatchedEntrySize, 0);
    entry[0] = static_cast<std::uint8_t>(manifest.Watched[e].size());
    std::copy(manifest.Watched[e].begin(), manifest.Watched[e].end(), entry.begin() + 1);
    out.insert(out.end(), entry.begin(), entry.end());
  }
  Put32(out, static_cast<std::uint32_t>(manifest.Watched.size()));
  out.insert(out.end(), manifest.Description.begin(), manifest.Description.end());
  Put32(out, static_cast<std::uint32_t>(manifest.Description.size()));
  return out;
}

BuildSummary BuildPackage(const BuildRequest& request) {
  const Manifest manifest = ReadManifest(request.Manifest, request.ManifestShown, request.CodePage);
  const std::int64_t trailerSize = TrailerSize(manifest);
  // The package has to stay below the limit, so a size equal to it is already too large.
  if (trailerSize >= request.SizeLimit) throw ZaPackError(kPackageTooLarge);
  // What the stub and the archives may take up together. With a limit of 2147483648 and a trailer
  // of 4096 bytes this is 2147479552.
  const std::int64_t archiveLimit = request.SizeLimit - trailerSize;

  // Everything is checked before anything is written.
  std::vector<std::vector<ZipItem>> trees;
  // Keeps trees in the order of manifest.Targets; the packing loop and EncodeTrailer pair trees,
  // targets and places by index.
  for (const ManifestTarget& target : manifest.Targets)
    trees.push_back(CollectFolder(target.Folder, target.Field + ".folder", target.FolderText));

  std::unique_ptr<za::TWideFileStream> stub;
  try {
    // Opened before the output is created, so an unreadable stub leaves no temporary file behind.
    stub = std::make_unique<za::TWideFileStream>(request.Stub, za::fmOpenRead | za::fmShareDenyWrite);
  } catch (const std::exception& e) {
    throw ZaPackError("installer program " + Quoted(request.StubShown) + " cannot be read: " + Message(e));
  }

  // Declared outside the try block and before any write: whatever is thrown from here on, its
  // destructor removes the unfinished package.
  PartialFile partial(request.Output + u".zapack-tmp", request.OutputShown);
  za::TZAStream& out = partial.Stream();
  try {
    // The stub, as it is.
    std::vector<std::uint8_t> buffer(kCopyChunk);
    std::int64_t position = 0;
    for (;;) {
      std::size_t n = 0;
      // Reading and writing both raise EStreamError. This inner handler names the installer
      // program; without it the outer one would blame the output file.
      try {
        n = stub->Read(buffer.data(), buffer.size());
      } catch (const za::EStreamError& e) {
        throw ZaPackError("installer program " + Quoted(request.StubShown) + " cannot be read: " + Message(e));
      }
      if (n == 0) break;
      position += static_cast<std::int64_t>(n);
      // Checked before the chunk is written, so an oversized stub stops without writing the chunk
      // that crosses the limit.
      if (position >= archiveLimit) throw ZaPackError(kPackageTooLarge);
      out.WriteBuffer(buffer.data(), n);
    }
    stub.reset();

    BuildSummary summary;
    std::vector<ArchivePlace> places;
    BuildProgress progress;
    for (const std::vector<ZipItem>& tree : trees) {
      // The totals cover all targets before the first archive starts, so they do not grow while
      // progress is shown.
      progress.ItemsTotal += static_cast<std::int64_t>(tree.size());
      for (const ZipItem& item : tree) progress.BytesTotal += static_cast<std::int64_t>(item.Size);
    }
    ZipOptions zipOptions;
    zipOptions.Level = request.Level;
    zipOptions.Jobs = request.Jobs;
    for (std::size_t t = 0; t < manifest.Targets.size(); ++t) {
      ArchivePlace place;
      place.Offset = out.Position();
      if (request.Progress) {
        // The callback's counts start again with each archive, so they are added to a copy taken
        // before it. If the first target had 10 items, the second one's reports of 1 and 2 become
        // 11 and 12. Adding to the running value would count items twice.
        const BuildProgress before = progress;
        zipOptions.Progress = [&request, &progress, before](const ZipProgress& zip) {
          progress.ItemsDone = before.ItemsDone + zip.Items;
          progress.BytesDone = before.BytesDone + zip.Bytes;
          request.Progress(progress);
        };
      }
      const ZipSummary zip =
          WriteZipArchive(trees[t], out, archiveLimit, manifest.Targets[t].Field + ".folder", zipOptions);
      place.Size = zip.Size;
      place.Files = zip.Files;
      summary.Files += zip.Files;
      places.push_back(place);
    }
    // Zero bytes between the last archive and the first record, where
    // nothing reads them, make the package a multiple of 8 bytes; they count
    // towards the size limit like every other byte.
    const std::int64_t padding = AlignmentPadding(out.Position() + trailerSize);
    // Tested again because the padding can add up to 7 bytes that archiveLimit does not allow for.
    if (out.Position() + padding + trailerSize >= request.SizeLimit) throw ZaPackError(kPackageTooLarge);
    constexpr std::uint8_t kZeros[kPackageAlignment] = {};
    out.WriteBuffer(kZeros, static_cast<std::size_t>(padding));
    // Encoded last, since the records need the offset, size and file count of each finished
    // archive.
    const std::vector<std::uint8_t> trailer = EncodeTrailer(manifest, places);
    out.WriteBuffer(trailer.data(), trailer.size());
    // Read before MoveTo, which closes the stream that out refers to.
    summary.Size = out.Position();
    summary.Targets = manifest.Targets.size();
    partial.MoveTo(request.Output, request.OutputShown);
    return summary;
  } catch (const za::EStreamError& e) {
    throw ZaPackError(Quoted(request.OutputShown) + " cannot be written: " + Message(e));
  }
}

}  // namespace za::pack
