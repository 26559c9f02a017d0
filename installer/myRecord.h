#pragma once
// The package trailer that the packaging tool appends behind the installer
// program, and the package data loaded from it.
//
// File layout, front to back: the program image, the target archives, M
// target records of 16928 bytes, M, N watched-module entries of 128 bytes, N,
// the description text (L bytes), L. Counts and lengths are signed 32-bit
// little-endian; records and entries are numbered outward from their count,
// so record 1 and entry 1 lie directly in front of it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ZAStream.h"

namespace installer {

inline constexpr std::size_t kTargetRecordSize = 16928;
inline constexpr std::size_t kWatchedEntrySize = 128;
inline constexpr std::size_t kMaxWatchedNameLength = 127;
inline constexpr std::size_t kTextFieldSize = 256;  // length byte + 255 characters
inline constexpr std::size_t kMaxTextLength = 255;
inline constexpr std::size_t kRegistryLookupCount = 32;
inline constexpr std::size_t kRegistryLookupSize = 512;

// Offsets inside a target record.
inline constexpr std::size_t kTargetNameOffset = 0;
inline constexpr std::size_t kRequiredOffset = 256;
inline constexpr std::size_t kTargetFolderOffset = 257;
inline constexpr std::size_t kLookupsOffset = 513;
inline constexpr std::size_t kArchiveOffsetOffset = 16904;
inline constexpr std::size_t kArchiveSizeOffset = 16912;
inline constexpr std::size_t kFileCountOffset = 16920;
// Offsets inside a registry lookup pair.
inline constexpr std::size_t kKeyPathOffset = 0;
inline constexpr std::size_t kValueNameOffset = 256;

// The folder text that selects the system folder as a target's destination
// (exact bytes, letter case included).
inline constexpr std::string_view kSystemFolderTarget = "System32";

// One target record, an exact copy of the stored bytes. Text fields are ANSI
// (system code page): a length byte and that many characters; whatever
// follows in the 255-character area never appears in a string.
class TargetRecord {
 public:
  TargetRecord() { m_bytes.fill(0); }
  explicit TargetRecord(const std::array<std::uint8_t, kTargetRecordSize>& bytes) : m_bytes(bytes) {}

  std::string TargetName() const { return TextAt(kTargetNameOffset); }
  std::uint8_t Required() const { return m_bytes[kRequiredOffset]; }
  std::string TargetFolder() const { return TextAt(kTargetFolderOffset); }
  // Pair k = 0 ... 31. An empty key path ends the list of pairs.
  std::string KeyPath(std::size_t k) const { return TextAt(kLookupsOffset + kRegistryLookupSize * k + kKeyPathOffset); }
  std::string ValueName(std::size_t k) const {
    return TextAt(kLookupsOffset + kRegistryLookupSize * k + kValueNameOffset);
  }
  std::int64_t ArchiveOffset() const { return static_cast<std::int64_t>(U64At(kArchiveOffsetOffset)); }
  std::int64_t ArchiveSize() const { return static_cast<std::int64_t>(U64At(kArchiveSizeOffset)); }
  std::int32_t FileCount() const { return static_cast<std::int32_t>(U32At(kFileCountOffset)); }

  const std::array<std::uint8_t, kTargetRecordSize>& Bytes() const { return m_bytes; }

 private:
  std::string TextAt(std::size_t offset) const;
  std::uint64_t U64At(std::size_t offset) const;
  std::uint32_t U32At(std::size_t offset) const;

  std::array<std::uint8_t, kTargetRecordSize> m_bytes;
};

// What a trailer holds, as the loader reads it.
struct PackageContents {
  // The description split into lines (CR LF, lone CR and lone LF each end a
  // line; the first NUL ends the text). Empty when L is 0.
  std::vector<std::string> DescriptionLines;
  // Entry 1 first.
  std::vector<std::string> WatchedModules;
  // Element 0 is record 1, the one directly in front of M.
  std::vector<TargetRecord> TargetRecords;
};

// Why a trailer was refused.
enum class TrailerDamage {
  tdNone,
  tdFileTooLarge,          // the file has 2^31 bytes or more
  tdTooShort,              // shorter than the smallest trailer (L, N and M: 12 bytes)
  tdBadDescriptionLength,  // L negative, or the description (with N and M) does not fit
  tdBadEntryCount,         // N negative, or the entries do not fit
  tdBadEntryLength,        // an entry's length byte is above 127
  tdBadRecordCount,        // M negative, or the records do not fit
  tdBadFileCount,          // a FileCount is negative, or the sum reaches 2^31
  tdOverlapsProgram,       // the trailer begins in front of the end of the program image
  tdBadCertificateTable,   // the security entry does not describe a table behind the image that ends the file
};

// The certificate table that a code-signing tool appends to a program and
// records in the security entry (data directory entry 4) of its PE optional
// header. Unlike the other entries, its offset is a file position.
struct CertificateTable {
  std::int64_t Offset = 0;
  std::int64_t Size = 0;
};

struct TrailerResult {
  TrailerDamage Damage = TrailerDamage::tdNone;
  PackageContents Contents;  // empty unless Damage is tdNone
  // The package's own bytes are [0, PackageEnd): the whole file, or in a
  // signed package everything in front of the certificate table and its
  // alignment padding. 0 when the package was refused.
  std::int64_t PackageEnd = 0;
  // Where the trailer begins: its lowest record, or M when it has none.
  std::int64_t TrailerStart = 0;
  // The signed package's table, as its security entry gives it.
  std::optional<CertificateTable> Certificates;
};

// Reads the trailer at the end of `file` (the whole stream is the installer
// file) and checks that it fits the file before anything is taken from it:
// counts and lengths are non-negative and everything from the first record
// to the last byte lies inside the file and behind the program image
// (`imageEnd`, 0 when unknown), the file is below 2^31 bytes, entry lengths
// are at most 127, file counts are non-negative and add up to less than
// 2^31. A trailer that fails any check gives its TrailerDamage and empty
// contents; nothing outside the file is read. Stream read errors (EReadError)
// propagate.
TrailerResult ParsePackageTrailer(za::TZAStream& file, std::int64_t imageEnd);

// Reads a package file as the installer does: the program headers, then the
// trailer. In a signed package (a non-empty security entry) the trailer is
// read in front of the certificate table, as if the file ended there, so
// that every byte the installer takes is covered by the signature; up to 7
// zero bytes of alignment padding may lie between the two. The entry must
// describe a table that lies behind the program image and ends exactly at
// the end of the file (else tdBadCertificateTable): bytes appended behind a
// signed package are refused, never read. Without an entry, as
// ParsePackageTrailer on the whole file. Stream read errors propagate.
TrailerResult ReadPackageTrailer(za::TZAStream& file);

// The end of the program image of a Windows executable held in `file`: the
// end of its last section's raw data (or of its headers and section table,
// when that is later). 0 when the file does not start with a valid MZ/PE
// header or the headers disagree with the file (a section or the headers
// reaching past its end), so that only the checks on the trailer itself
// apply. Reads nothing outside the file.
std::int64_t ProgramImageEnd(za::TZAStream& file);

// The program image's end (as ProgramImageEnd) and, when the headers hold a
// security entry that is not empty (offset or size not 0), that entry as it
// stands, unchecked. No entry is given for a file whose headers are not
// valid (ImageEnd 0).
struct ProgramLayout {
  std::int64_t ImageEnd = 0;
  std::optional<CertificateTable> Certificates;
};
ProgramLayout ReadProgramLayout(za::TZAStream& file);

// Splits description bytes into lines as the memo shows them: CR LF, a lone
// CR and a lone LF each end a line, the first NUL ends the text, and a break
// at the very end begins no further line ("a\r\n" is one line "a";
// "a\r\n\r\nb" is "a", "", "b"; an empty text has no lines).
std::vector<std::string> SplitDescriptionLines(std::string_view text);

// A short English sentence for each damage kind, for tools and logs.
std::string_view TrailerDamageText(TrailerDamage damage);

}  // namespace installer
