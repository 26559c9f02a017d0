// Reading the package trailer from the end of the package file, and the
// program headers that say where a signed package's own bytes end.

#include "myRecord.h"

#include <algorithm>

namespace installer {

namespace {

constexpr std::int64_t kFileLimit = std::int64_t{1} << 31;  // the file stays below 2^31 bytes
constexpr std::int64_t kCountSize = 4;
constexpr std::int64_t kSmallestTrailer = 3 * kCountSize;  // L, N and M, all 0
constexpr auto kEntrySize = static_cast<std::int64_t>(kWatchedEntrySize);
constexpr auto kRecordSize = static_cast<std::int64_t>(kTargetRecordSize);

std::uint32_t LeU32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::uint16_t LeU16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

// The signed 32-bit count at position; the caller has made sure that its
// four bytes lie inside the file.
std::int32_t ReadCount(za::TZAStream& file, std::int64_t position) {
  std::uint8_t bytes[4];
  file.SetPosition(position);
  file.ReadBuffer(bytes, sizeof bytes);
  return static_cast<std::int32_t>(LeU32(bytes));
}

// True when count bytes at position lie inside a file of size bytes.
bool Inside(std::int64_t position, std::int64_t count, std::int64_t size) {
  return position >= 0 && count >= 0 && count <= size && position <= size - count;
}

// Reads count bytes at position when they lie inside the file; false
// otherwise, with nothing read.
bool ReadInside(za::TZAStream& file, std::int64_t size, std::int64_t position, void* buffer, std::size_t count) {
  if (!Inside(position, static_cast<std::int64_t>(count), size)) return false;
  file.SetPosition(position);
  file.ReadBuffer(buffer, count);
  return true;
}

// True when the trailer names at least one archive and every archive lies
// between the program image and the trailer.
bool ArchivesLieInFront(const TrailerResult& trailer, std::int64_t imageEnd) {
  const std::vector<TargetRecord>& records = trailer.Contents.TargetRecords;
  return !records.empty() && std::all_of(records.begin(), records.end(), [&](const TargetRecord& record) {
    const std::int64_t offset = record.ArchiveOffset();
    const std::int64_t size = record.ArchiveSize();
    return offset >= imageEnd && size >= 0 && offset <= trailer.TrailerStart && size <= trailer.TrailerStart - offset;
  });
}

TrailerResult Refused(TrailerDamage damage) {
  TrailerResult result;
  result.Damage = damage;
  return result;
}

}  // namespace

std::string TargetRecord::TextAt(std::size_t offset) const {
  const std::size_t length = m_bytes[offset];  // at most 255: the area always holds it
  return std::string(reinterpret_cast<const char*>(m_bytes.data() + offset + 1), length);
}

std::uint64_t TargetRecord::U64At(std::size_t offset) const {
  return static_cast<std::uint64_t>(U32At(offset)) | (static_cast<std::uint64_t>(U32At(offset + 4)) << 32);
}

std::uint32_t TargetRecord::U32At(std::size_t offset) const { return LeU32(m_bytes.data() + offset); }

TrailerResult ParsePackageTrailer(za::TZAStream& file, std::int64_t imageEnd) {
  const std::int64_t size = file.Size();
  if (size >= kFileLimit) return Refused(TrailerDamage::tdFileTooLarge);
  if (size < kSmallestTrailer) return Refused(TrailerDamage::tdTooShort);
  // Where the program image ends; the trailer must not begin in front of it.
  const std::int64_t floor = imageEnd > 0 ? imageEnd : 0;

  // L, the description and N (with M behind them) must fit.
  const std::int64_t l = ReadCount(file, size - kCountSize);
  if (l < 0 || kSmallestTrailer + l > size) return Refused(TrailerDamage::tdBadDescriptionLength);
  if (size - kSmallestTrailer - l < floor) return Refused(TrailerDamage::tdOverlapsProgram);

  // N and the entries in front of it.
  const std::int64_t entryCountAt = size - 2 * kCountSize - l;
  const std::int64_t n = ReadCount(file, entryCountAt);
  if (n < 0 || kSmallestTrailer + l + kEntrySize * n > size) return Refused(TrailerDamage::tdBadEntryCount);
  if (size - kSmallestTrailer - l - kEntrySize * n < floor) return Refused(TrailerDamage::tdOverlapsProgram);

  // M and the records in front of it (64-bit: M times 16928 passes 2^31).
  const std::int64_t recordCountAt = entryCountAt - kCountSize - kEntrySize * n;
  const std::int64_t m = ReadCount(file, recordCountAt);
  if (m < 0 || kSmallestTrailer + l + kEntrySize * n + kRecordSize * m > size)
    return Refused(TrailerDamage::tdBadRecordCount);
  if (recordCountAt - kRecordSize * m < floor) return Refused(TrailerDamage::tdOverlapsProgram);

  TrailerResult result;
  PackageContents& contents = result.Contents;

  // Entries, entry 1 (directly in front of N) first.
  contents.WatchedModules.reserve(static_cast<std::size_t>(n));
  for (std::int64_t i = 1; i <= n; ++i) {
    std::uint8_t entry[kWatchedEntrySize];
    file.SetPosition(entryCountAt - kEntrySize * i);
    file.ReadBuffer(entry, sizeof entry);
    if (entry[0] > kMaxWatchedNameLength) return Refused(TrailerDamage::tdBadEntryLength);
    contents.WatchedModules.emplace_back(reinterpret_cast<const char*>(entry + 1), entry[0]);
  }

  // Records, record 1 (directly in front of M) first.
  std::int64_t fileCountSum = 0;
  contents.TargetRecords.reserve(static_cast<std::size_t>(m));
  for (std::int64_t i = 1; i <= m; ++i) {
    std::array<std::uint8_t, kTargetRecordSize> bytes;
    file.SetPosition(recordCountAt - kRecordSize * i);
    file.ReadBuffer(bytes.data(), bytes.size());
    TargetRecord record(bytes);
    const std::int32_t fileCount = record.FileCount();
    if (fileCount < 0) return Refused(TrailerDamage::tdBadFileCount);
    fileCountSum += fileCount;
    if (fileCountSum >= kFileLimit) return Refused(TrailerDamage::tdBadFileCount);
    contents.TargetRecords.push_back(record);
  }

  // The description last: nothing is taken from a trailer that fails.
  std::string text(static_cast<std::size_t>(l), '\0');
  if (l > 0) {
    file.SetPosition(size - kCountSize - l);
    file.ReadBuffer(text.data(), text.size());
  }
  contents.DescriptionLines = SplitDescriptionLines(text);
  result.PackageEnd = size;
  result.TrailerStart = recordCountAt - kRecordSize * m;
  return result;
}

ProgramLayout ReadProgramLayout(za::TZAStream& file) {
  constexpr std::int64_t kDosHeaderSize = 64;
  constexpr std::int64_t kNewHeaderPointerAt = 0x3C;
  constexpr std::int64_t kFileHeaderSize = 20;  // behind the four signature bytes
  constexpr std::int64_t kSectionHeaderSize = 40;
  constexpr std::int64_t kSizeOfHeadersAt = 60;  // inside the optional header, PE32 and PE32+
  constexpr std::uint16_t kMagicPe32 = 0x10B;
  constexpr std::uint16_t kMagicPe32Plus = 0x20B;
  // The data directory count and the directories: at 92 and 96 in PE32, 16
  // bytes later in PE32+ (its image base is 8 bytes, two stack and heap
  // sizes too). Each directory is an address and a size, 4 bytes each.
  constexpr std::int64_t kDirectoryCountAtPe32 = 92;
  constexpr std::int64_t kDirectoryCountAtPe32Plus = 108;
  constexpr std::int64_t kDirectorySize = 8;
  constexpr std::int64_t kSecurityDirectory = 4;

  const std::int64_t size = file.Size();
  std::uint8_t dos[kDosHeaderSize];
  if (!ReadInside(file, size, 0, dos, sizeof dos)) return {};
  if (dos[0] != 'M' || dos[1] != 'Z') return {};
  const std::int64_t peAt = LeU32(dos + kNewHeaderPointerAt);

  std::uint8_t pe[4 + kFileHeaderSize];
  if (!ReadInside(file, size, peAt, pe, sizeof pe)) return {};
  if (pe[0] != 'P' || pe[1] != 'E' || pe[2] != 0 || pe[3] != 0) return {};
  const std::int64_t sectionCount = LeU16(pe + 4 + 2);
  const std::int64_t optionalSize = LeU16(pe + 4 + 16);
  if (optionalSize < kSizeOfHeadersAt + 4) return {};

  const std::int64_t optionalAt = peAt + 4 + kFileHeaderSize;
  std::vector<std::uint8_t> optional(static_cast<std::size_t>(optionalSize));
  if (!ReadInside(file, size, optionalAt, optional.data(), optional.size())) return {};
  const std::uint16_t magic = LeU16(optional.data());
  if (magic != kMagicPe32 && magic != kMagicPe32Plus) return {};
  const std::int64_t headersSize = LeU32(optional.data() + kSizeOfHeadersAt);

  const std::int64_t tableAt = optionalAt + optionalSize;
  const std::int64_t tableSize = kSectionHeaderSize * sectionCount;
  if (!Inside(tableAt, tableSize, size) || headersSize > size) return {};
  ProgramLayout layout;
  layout.ImageEnd = std::max(headersSize, tableAt + tableSize);
  std::vector<std::uint8_t> table(static_cast<std::size_t>(tableSize));
  if (tableSize > 0) {
    file.SetPosition(tableAt);
    file.ReadBuffer(table.data(), table.size());
  }
  for (std::int64_t s = 0; s < sectionCount; ++s) {
    const std::uint8_t* section = table.data() + kSectionHeaderSize * s;
    const std::int64_t rawSize = LeU32(section + 16);
    const std::int64_t rawAt = LeU32(section + 20);
    if (rawSize == 0) continue;  // uninitialised data has no bytes in the file
    if (!Inside(rawAt, rawSize, size)) return {};
    layout.ImageEnd = std::max(layout.ImageEnd, rawAt + rawSize);
  }

  // A header too short for the security entry, or one that counts fewer
  // directories, has none.
  const std::int64_t countAt = magic == kMagicPe32 ? kDirectoryCountAtPe32 : kDirectoryCountAtPe32Plus;
  const std::int64_t entryAt = countAt + 4 + kDirectorySize * kSecurityDirectory;
  if (entryAt + kDirectorySize <= optionalSize && LeU32(optional.data() + countAt) > kSecurityDirectory) {
    const CertificateTable entry{LeU32(optional.data() + entryAt), LeU32(optional.data() + entryAt + 4)};
    if (entry.Offset != 0 || entry.Size != 0) layout.Certificates = entry;
  }
  return layout;
}

std::int64_t ProgramImageEnd(za::TZAStream& file) { return ReadProgramLayout(file).ImageEnd; }

TrailerResult ReadPackageTrailer(za::TZAStream& file) {
  const ProgramLayout layout = ReadProgramLayout(file);
  if (!layout.Certificates) return ParsePackageTrailer(file, layout.ImageEnd);

  const CertificateTable table = *layout.Certificates;
  const std::int64_t size = file.Size();
  if (table.Size <= 0 || table.Offset < layout.ImageEnd || table.Offset > size || table.Size != size - table.Offset)
    return Refused(TrailerDamage::tdBadCertificateTable);

  // A signing tool pads the file with zero bytes to a multiple of 8 before
  // it appends the table, and how many it added is not recorded. Read at a
  // wrong end, a trailer can still fit (zero padding read as an empty
  // description, say), but then it practically never names archives that
  // lie between the program image and itself, as every packaging tool
  // writes them. So the first end (the shortest padding first; packages
  // built aligned have none) whose trailer does that is the package's; when
  // none does (a package without targets), the first end whose trailer fits.
  constexpr std::int64_t kMaxPadding = 7;
  std::uint8_t gap[kMaxPadding] = {};
  const std::int64_t gapSize = std::min(kMaxPadding, table.Offset);
  if (gapSize > 0) {
    file.SetPosition(table.Offset - gapSize);
    file.ReadBuffer(gap, static_cast<std::size_t>(gapSize));
  }
  std::optional<TrailerResult> fitting;
  TrailerResult unpadded;
  for (std::int64_t padding = 0; padding <= gapSize; ++padding) {
    if (padding > 0 && gap[gapSize - padding] != 0) break;
    za::TZASliceStream signedBytes(file, 0, table.Offset - padding);
    TrailerResult result = ParsePackageTrailer(signedBytes, layout.ImageEnd);
    result.Certificates = table;
    if (result.Damage == TrailerDamage::tdNone && ArchivesLieInFront(result, layout.ImageEnd)) return result;
    if (result.Damage == TrailerDamage::tdNone && !fitting)
      fitting = std::move(result);
    else if (padding == 0)
      unpadded = std::move(result);
  }
  if (fitting) return std::move(*fitting);
  unpadded.Certificates.reset();
  return unpadded;
}

std::vector<std::string> SplitDescriptionLines(std::string_view text) {
  if (const auto nul = text.find('\0'); nul != std::string_view::npos) text = text.substr(0, nul);
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' && text[i] != '\n') continue;
    lines.emplace_back(text.substr(start, i - start));
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  // A break at the very end ends the last line and begins none.
  if (start < text.size()) lines.emplace_back(text.substr(start));
  return lines;
}

std::string_view TrailerDamageText(TrailerDamage damage) {
  switch (damage) {
    case TrailerDamage::tdNone:
      return "The package trailer is intact.";
    case TrailerDamage::tdFileTooLarge:
      return "The file has 2 GiB (2^31 bytes) or more.";
    case TrailerDamage::tdTooShort:
      return "The file is too short to hold a package trailer.";
    case TrailerDamage::tdBadDescriptionLength:
      return "The description length is negative or does not fit the file.";
    case TrailerDamage::tdBadEntryCount:
      return "The watched-module count is negative or its entries do not fit the file.";
    case TrailerDamage::tdBadEntryLength:
      return "A watched-module entry is longer than 127 characters.";
    case TrailerDamage::tdBadRecordCount:
      return "The target count is negative or its records do not fit the file.";
    case TrailerDamage::tdBadFileCount:
      return "A target's file count is negative, or the file counts add up to 2^31 or more.";
    case TrailerDamage::tdOverlapsProgram:
      return "The package trailer reaches into the program image.";
    case TrailerDamage::tdBadCertificateTable:
      return "The signature's certificate table does not lie behind the program image or does not end the file.";
  }
  return "The package trailer is damaged.";
}

}  // namespace installer
