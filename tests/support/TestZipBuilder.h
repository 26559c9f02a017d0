#pragma once
// Builds small ZIP archives in memory for tests, with hooks to make them
// wrong in specific ways.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace za::test {

struct TestEntry {
  std::string name;          // stored name bytes
  std::string data;          // uncompressed content
  std::uint16_t method = 0;  // 0 stored, 8 deflated
  std::uint16_t flags = 0;
  std::uint16_t time = 0x6000;  // 12:00:00
  std::uint16_t date = 0x5A8F;  // 2025-04-15
  std::uint32_t externalAttr = 0x20;
  std::string centralExtra;  // raw extra area of the central header
  std::string localExtra;    // raw extra area of the local header
  std::string comment;
  // Writes the sizes and offset as all ones with a Zip64 block in front of
  // centralExtra.
  bool zip64 = false;
  // Writes the local header's sizes as all ones with a Zip64 block (zero with
  // dataDescriptor) in front of localExtra, as writers that force Zip64 do.
  bool zip64Local = false;
  std::optional<std::uint32_t> crcOverride;
  std::optional<std::uint16_t> nameLengthOverride;  // central header only
  bool dataDescriptor = false;                      // flag bit 3, zero sizes in the local header, a signed descriptor
  // The data descriptor's form: without its optional signature, and with
  // 8-byte sizes (as a streaming writer that forces Zip64 writes it).
  bool descriptorSignature = true;
  bool descriptorZip64 = false;
  // The item's data bytes as written, instead of data stored or deflated;
  // data still gives the CRC and the unpacked size.
  std::optional<std::string> packed;
  std::optional<std::uint32_t> unpackedSizeOverride;  // central header only
  std::uint16_t neededVersion = 0;                    // 0: 20, or 45 with zip64
  // Non-empty: traditional PKWARE encryption with this password (flag bit 0).
  std::string password;
};

struct BuiltZip {
  std::vector<std::uint8_t> bytes;
  std::vector<std::int64_t> localOffsets;  // stream offsets of the local headers
  std::int64_t centralOffset = 0;          // stream offset of the first central header
  std::int64_t endOffset = 0;              // stream offset of the end record
};

class TestZipBuilder {
 public:
  TestZipBuilder& Add(TestEntry entry);
  TestZipBuilder& AddFile(std::string name, std::string data, std::uint16_t method = 0);
  TestZipBuilder& AddFolder(std::string name);
  // Bytes in front of the archive; offsets count from the archive's own
  // start unless offsetsIncludePrefix.
  TestZipBuilder& Prefix(std::string bytes, bool offsetsIncludePrefix = false);
  TestZipBuilder& Comment(std::string comment);
  // Zip64 end record and locator in front of the end record, whose counts
  // and sizes then read all ones.
  TestZipBuilder& Zip64Records(bool on = true);
  TestZipBuilder& CommentLengthOverride(std::uint16_t length);
  // The classic end record's entry counts (also with Zip64Records).
  TestZipBuilder& TotalEntriesOverride(std::uint16_t count);
  TestZipBuilder& DirectorySizeOverride(std::uint32_t size);

  BuiltZip Build() const;

 private:
  std::vector<TestEntry> m_entries;
  std::string m_prefix;
  bool m_offsetsIncludePrefix = false;
  std::string m_comment;
  bool m_zip64Records = false;
  std::optional<std::uint16_t> m_commentLength;
  std::optional<std::uint16_t> m_totalEntries;
  std::optional<std::uint32_t> m_directorySize;
};

// Little-endian writers for building records by hand.
void PutU16(std::string& out, std::uint16_t v);
void PutU32(std::string& out, std::uint32_t v);
void PutU64(std::string& out, std::uint64_t v);
// An extra block: tag, size, data.
std::string ExtraBlock(std::uint16_t tag, const std::string& data);
// A Unicode name block ("NUCX", count, UTF-16LE units).
std::string UnicodeNameBlock(const std::u16string& name, std::optional<std::int32_t> countOverride = {},
                             std::uint32_t signature = 0x5843554E);
// A UTF-8 path block (0x7075): version, the CRC-32 of storedName, utf8Name.
std::string UnicodePathBlock(const std::string& utf8Name, const std::string& storedName, std::uint8_t version = 1);
// A Windows times block (0x000A) with attribute 1 holding the three FILETIME
// values.
std::string WindowsTimesBlock(std::uint64_t written, std::uint64_t accessed = 0, std::uint64_t created = 0);
// A Unix time block (0x5455) as the central directory holds it: flags, then
// the last-write time.
std::string UnixTimeBlock(std::int32_t written, std::uint8_t flags = 0x01);
std::uint32_t Crc32Of(const std::string& data);
std::string RawDeflate(const std::string& data);
// data through zlib's deflate: windowBits and strategy as deflateInit2 takes
// them (-15 raw deflate, 15 a zlib stream; 0 the default strategy). Throws
// std::runtime_error when zlib fails.
std::vector<std::uint8_t> ZlibCompress(const std::vector<std::uint8_t>& data, int level, int windowBits,
                                       int strategy = 0);
// Data for compressors: runs of words (long matches) between runs of 300
// random bytes (literals and stored blocks), the same for the same seed.
// wordsPerRun sets the length of the matches: at 20 no run of 258 bytes
// repeats.
std::vector<std::uint8_t> MixedData(std::size_t size, unsigned seed, int wordsPerRun = 40);
// Encrypts data with the traditional PKWARE cipher behind a 12-byte header
// whose last byte is checkByte.
std::string PkwareEncrypt(const std::string& password, const std::string& data, std::uint8_t checkByte);

}  // namespace za::test
