#pragma once
// Building a package: the installer program (the stub), one ZIP archive per
// target, zero bytes up to a multiple of 8, then the package trailer
// (installer/myRecord.h): records M ... 1, M, entries N ... 1, N, the
// description, L. Text areas and padding are zero-filled, so that the same
// inputs give the same bytes.
//
// The package size is a multiple of 8 because a code-signing tool pads a
// program to that before it appends its certificate table: an aligned
// package gets no padding, and the installer finds its trailer directly in
// front of the table. Nothing reads the zero bytes in front of the trailer.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ZaPackDeflate.h"
#include "ZaPackManifest.h"

namespace za::pack {

// How far a build is: files and folders of every target, and the files'
// bytes.
struct BuildProgress {
  std::int64_t ItemsDone = 0;
  std::int64_t ItemsTotal = 0;
  std::int64_t BytesDone = 0;
  std::int64_t BytesTotal = 0;
};

struct BuildRequest {
  std::u16string Manifest;  // engine form
  std::string ManifestShown;
  std::u16string Output;
  std::string OutputShown;
  std::u16string Stub;
  std::string StubShown;
  unsigned CodePage = 1252;
  // The package must stay below this many bytes: 2^31, what the installer
  // can read; tests lower it.
  std::int64_t SizeLimit = std::int64_t{1} << 31;
  int Level = kDefaultDeflateLevel;  // see ZipOptions
  unsigned Jobs = 0;
  // Called after each file and folder written, on the calling thread; may
  // be empty.
  std::function<void(const BuildProgress&)> Progress;
};

// Where a target's archive lies in the package.
struct ArchivePlace {
  std::int64_t Offset = 0;
  std::int64_t Size = 0;
  std::int32_t Files = 0;
};

struct BuildSummary {
  std::int64_t Size = 0;
  std::size_t Targets = 0;
  std::int64_t Files = 0;
};

// The bytes of the trailer: places[i] is the archive of manifest.Targets[i],
// which becomes record i + 1 (directly in front of M for i = 0).
std::vector<std::uint8_t> EncodeTrailer(const Manifest& manifest, const std::vector<ArchivePlace>& places);
std::int64_t TrailerSize(const Manifest& manifest);

inline constexpr std::int64_t kPackageAlignment = 8;
// The zero bytes that make a package of `size` bytes a multiple of
// kPackageAlignment.
constexpr std::int64_t AlignmentPadding(std::int64_t size) {
  return (kPackageAlignment - size % kPackageAlignment) % kPackageAlignment;
}

// Reads the manifest, checks and packs every target's folder and writes the
// package under a temporary name beside the output ("<output>.zapack-tmp"),
// which replaces the output at the end; after a failure nothing of it is
// left. Raises ZaPackError with a one-line reason.
BuildSummary BuildPackage(const BuildRequest& request);

}  // namespace za::pack
