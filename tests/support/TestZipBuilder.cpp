/*
 * Assembles ZIP archives in memory, byte by byte, so that tests can choose unusual or
 * contradictory header values. Entries and archive-wide settings are collected first through
 * chained calls; Build then writes the prefix, the local headers with their data, the central
 * directory and the end records in that order. The offsets and packed sizes noted during the local
 * pass feed the central pass. The small helpers append little-endian numbers and wrap extra-field
 * blocks, and deflate and the password cipher turn an entry's data into its stored form.
 */
#include "TestZipBuilder.h"

#include <zlib.h>

#include <random>
#include <stdexcept>

namespace za::test {

// Low byte first, whatever the host's byte order: 0x1234 is appended as 34 12.
void PutU16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}

void PutU32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void PutU64(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// The length counts the data without the 4-byte tag and length, and has 16 bits, so data must stay
// below 65,536 bytes for it to be exact.
std::string ExtraBlock(std::uint16_t tag, const std::string& data) {
  std::string out;
  PutU16(out, tag);
  PutU16(out, static_cast<std::uint16_t>(data.size()));
  return out + data;
}

// The count is in UTF-16 units, not bytes or characters, so a surrogate pair counts as two. An
// override changes the recorded count alone; the units written stay the same.
std::string UnicodeNameBlock(const std::u16string& name, std::optional<std::int32_t> countOverride,
                             std::uint32_t signature) {
  std::string data;
  PutU32(data, signature);
  PutU32(data, static_cast<std::uint32_t>(countOverride.value_or(static_cast<std::int32_t>(name.size()))));
  for (char16_t c : name) PutU16(data, c);
  return ExtraBlock(0x554E, data);
}

std::string UnicodePathBlock(const std::string& utf8Name, const std::string& storedName, std::uint8_t version) {
  std::string data(1, static_cast<char>(version));
  // The CRC-32 of the header's name ties the block to that name, so a reader can notice when the
  // name was changed without it.
  PutU32(data, Crc32Of(storedName));
  return ExtraBlock(0x7075, data + utf8Name);
}

std::string WindowsTimesBlock(std::uint64_t written, std::uint64_t accessed, std::uint64_t created) {
  // Four reserved bytes come before the first attribute.
  std::string data(4, '\0');
  PutU16(data, 1);
  // The attribute's length: three times of 8 bytes each.
  PutU16(data, 24);
  PutU64(data, written);
  PutU64(data, accessed);
  PutU64(data, created);
  return ExtraBlock(0x000A, data);
}

std::string UnixTimeBlock(std::int32_t written, std::uint8_t flags) {
  std::string data(1, static_cast<char>(flags));
  PutU32(data, static_cast<std::uint32_t>(written));
  return ExtraBlock(0x5455, data);
}

std::uint32_t Crc32Of(const std::string& data) {
  return static_cast<std::uint32_t>(
      ::crc32(0L, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

// Mixes stretches that compress well with stretches that hardly compress. The same arguments give
// the same bytes, since std::mt19937 has a fixed sequence. Runs may overshoot size, and the final
// resize cuts the last one.
std::vector<std::uint8_t> MixedData(std::size_t size, unsigned seed, int wordsPerRun) {
  std::vector<std::uint8_t> out;
  std::mt19937 random(seed);
  static const std::string kWords[] = {"installer ", "archive ", "folder\r\n", "target ", "zip "};
  while (out.size() < size) {
    if (random() % 4 == 0) {
      for (int i = 0; i < 300; ++i) out.push_back(static_cast<std::uint8_t>(random()));
    } else {
      for (int i = 0; i < wordsPerRun; ++i) {
        const std::string& w = kWords[random() % 5];
        out.insert(out.end(), w.begin(), w.end());
      }
    }
  }
  out.resize(size);
  return out;
}

// The sign and range of windowBits choose the wrapper: positive for zlib, negative for raw
// deflate, above 15 for gzip.
std::vector<std::uint8_t> ZlibCompress(const std::vector<std::uint8_t>& data, int level, int windowBits, int strategy) {
  z_stream z{};
  if (::deflateInit2(&z, level, Z_DEFLATED, windowBits, 8, strategy) != Z_OK)
    throw std::runtime_error("deflateInit2 failed");
  // deflateBound gives room for the worst case, so a single Z_FINISH call can complete the stream
  // without a loop.
  std::vector<std::uint8_t> out(::deflateBound(&z, static_cast<uLong>(data.size())));
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = ::deflate(&z, Z_FINISH);
  // Cut to the bytes really produced. The result code is checked only after deflateEnd, so zlib's
  // state is released on failure too.
  out.resize(z.total_out);
  ::deflateEnd(&z);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate failed");
  return out;
}

// ZIP method 8 holds a bare deflate stream, hence the negative window bits that leave out the zlib
// header and checksum.
std::string RawDeflate(const std::string& data) {
  const std::vector<std::uint8_t> packed =
      ZlibCompress(std::vector<std::uint8_t>(data.begin(), data.end()), Z_DEFAULT_COMPRESSION, -MAX_WBITS);
  return std::string(packed.begin(), packed.end());
}

namespace {

// The cipher written out from the application note, apart from the engine's
// own code, so that a fault in one does not hide in the other.
struct PkwareKeys {
  std::uint32_t k0 = 0x12345678, k1 = 0x23456789, k2 = 0x34567890;
  static std::uint32_t CrcByte(std::uint32_t crc, std::uint8_t b) {
    crc ^= b;
    // 0u - (crc & 1) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // applied without a branch.
    for (int i = 0; i < 8; ++i) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    return crc;
  }
  // The order matters: k1 takes the new k0, and k2 takes the top byte of the new k1.
  void Update(std::uint8_t plain) {
    k0 = CrcByte(k0, plain);
    k1 = (k1 + (k0 & 0xFF)) * 134775813u + 1;
    k2 = CrcByte(k2, static_cast<std::uint8_t>(k1 >> 24));
  }
  std::uint8_t Encrypt(std::uint8_t plain) {
    // With t held to 16 bits, the product fits 32 bits: at most 65535 * 65534 = 4294770690.
    const std::uint32_t t = (k2 | 2) & 0xFFFF;
    const auto cipher = static_cast<std::uint8_t>(plain ^ ((t * (t ^ 1)) >> 8));
    // The keys advance by the plain byte, not the cipher byte, and only after the keystream byte
    // was taken from the old state.
    Update(plain);
    return cipher;
  }
};

}  // namespace

// The result is 12 bytes longer than data, for the encryption header in front. That header's last
// byte is checkByte, which a reader compares after decrypting to reject most wrong passwords.
std::string PkwareEncrypt(const std::string& password, const std::string& data, std::uint8_t checkByte) {
  PkwareKeys keys;
  for (char c : password) keys.Update(static_cast<std::uint8_t>(c));
  std::string plain;
  // Fixed filler instead of random bytes, so the same input gives the same archive.
  for (int i = 0; i < 11; ++i) plain.push_back(static_cast<char>(0x5A + 17 * i));
  plain.push_back(static_cast<char>(checkByte));
  plain += data;
  std::string out;
  for (char c : plain) out.push_back(static_cast<char>(keys.Encrypt(static_cast<std::uint8_t>(c))));
  return out;
}

TestZipBuilder& TestZipBuilder::Add(TestEntry entry) {
  m_entries.push_back(std::move(entry));
  return *this;
}

TestZipBuilder& TestZipBuilder::AddFile(std::string name, std::string data, std::uint16_t method) {
  TestEntry e;
  e.name = std::move(name);
  e.data = std::move(data);
  e.method = method;
  return Add(std::move(e));
}

// 0x10 is the DOS directory attribute; the name is stored as given, so the caller supplies any
// trailing slash.
TestZipBuilder& TestZipBuilder::AddFolder(std::string name) {
  TestEntry e;
  e.name = std::move(name);
  e.externalAttr = 0x10;
  return Add(std::move(e));
}

TestZipBuilder& TestZipBuilder::Prefix(std::string bytes, bool offsetsIncludePrefix) {
  m_prefix = std::move(bytes);
  m_offsetsIncludePrefix = offsetsIncludePrefix;
  return *this;
}

TestZipBuilder& TestZipBuilder::Comment(std::string comment) {
  m_comment = std::move(comment);
  return *this;
}

TestZipBuilder& TestZipBuilder::Zip64Records(bool on) {
  m_zip64Records = on;
  return *this;
}

TestZipBuilder& TestZipBuilder::CommentLengthOverride(std::uint16_t length) {
  m_commentLength = length;
  return *this;
}

TestZipBuilder& TestZipBuilder::TotalEntriesOverride(std::uint16_t count) {
  m_totalEntries = count;
  return *this;
}

TestZipBuilder& TestZipBuilder::DirectorySizeOverride(std::uint32_t size) {
  m_directorySize = size;
  return *this;
}

BuiltZip TestZipBuilder::Build() const {
  BuiltZip result;
  std::string out = m_prefix;
  // Subtracted from real positions to get recorded ones. With a 100-byte prefix the first entry
  // lies at 100 and is recorded as 0, or as 100 when offsets include the prefix.
  const std::uint32_t base = m_offsetsIncludePrefix ? 0 : static_cast<std::uint32_t>(m_prefix.size());
  std::vector<std::string> packed;
  std::vector<std::uint32_t> recorded;  // offsets as the headers record them

  for (const TestEntry& e : m_entries) {
    // A given packed payload wins over the method. Without one, only method 8 is compressed; other
    // methods get the data as it is.
    std::string data = e.packed ? *e.packed : e.method == 8 ? RawDeflate(e.data) : e.data;
    // Taken from the plain data, before compression and encryption.
    const std::uint32_t crc = e.crcOverride.value_or(Crc32Of(e.data));
    const std::uint16_t flags =
        static_cast<std::uint16_t>(e.flags | (e.dataDescriptor ? 0x0008 : 0) | (e.password.empty() ? 0 : 0x0001));
    // With a data descriptor the local header has no CRC yet, so the check byte is the high byte
    // of the time instead. Encryption follows compression, and the packed size includes its
    // header: 5 stored bytes become 17.
    if (!e.password.empty())
      data = PkwareEncrypt(e.password, data, static_cast<std::uint8_t>(e.dataDescriptor ? e.time >> 8 : crc >> 24));
    result.localOffsets.push_back(static_cast<std::int64_t>(out.size()));
    recorded.push_back(static_cast<std::uint32_t>(out.size()) - base);
    std::string localExtra = e.localExtra;
    if (e.zip64Local) {
      std::string z;
      // Unpacked size first, then packed, the reverse of the order in the descriptor below.
      PutU64(z, e.dataDescriptor ? 0 : e.data.size());
      PutU64(z, e.dataDescriptor ? 0 : data.size());
      localExtra = ExtraBlock(0x0001, z) + localExtra;
    }
    std::string h;
    PutU32(h, 0x04034B50);
    PutU16(h, e.neededVersion != 0 ? e.neededVersion : e.zip64 ? 45 : 20);
    PutU16(h, flags);
    PutU16(h, e.method);
    PutU16(h, e.time);
    PutU16(h, e.date);
    // With a descriptor, the CRC and sizes are left 0 here and follow the data; the central
    // directory still gets the real values.
    PutU32(h, e.dataDescriptor ? 0 : crc);
    PutU32(h, e.zip64Local ? 0xFFFFFFFF : e.dataDescriptor ? 0 : static_cast<std::uint32_t>(data.size()));
    PutU32(h, e.zip64Local ? 0xFFFFFFFF : e.dataDescriptor ? 0 : static_cast<std::uint32_t>(e.data.size()));
    PutU16(h, static_cast<std::uint16_t>(e.name.size()));
    PutU16(h, static_cast<std::uint16_t>(localExtra.size()));
    out += h + e.name + localExtra + data;
    if (e.dataDescriptor) {
      std::string d;
      // The signature is optional in the format, so both forms can be made.
      if (e.descriptorSignature) PutU32(d, 0x08074B50);
      PutU32(d, crc);
      if (e.descriptorZip64) {
        PutU64(d, data.size());
        PutU64(d, e.data.size());
      } else {
        PutU32(d, static_cast<std::uint32_t>(data.size()));
        PutU32(d, static_cast<std::uint32_t>(e.data.size()));
      }
      out += d;
    }
    // Kept for the central pass, which needs the final packed size.
    packed.push_back(data);
  }

  result.centralOffset = static_cast<std::int64_t>(out.size());
  for (std::size_t i = 0; i < m_entries.size(); ++i) {
    const TestEntry& e = m_entries[i];
    std::string extra = e.centralExtra;
    // The block supplies the three values whose 32-bit fields below hold 0xFFFFFFFF, in the fixed
    // order unpacked, packed, offset.
    if (e.zip64) {
      std::string z;
      PutU64(z, e.data.size());
      PutU64(z, packed[i].size());
      PutU64(z, recorded[i]);
      extra = ExtraBlock(0x0001, z) + extra;
    }
    std::string h;
    PutU32(h, 0x02014B50);
    PutU16(h, 20);
    PutU16(h, e.neededVersion != 0 ? e.neededVersion : e.zip64 ? 45 : 20);
    PutU16(h,
           static_cast<std::uint16_t>(e.flags | (e.dataDescriptor ? 0x0008 : 0) | (e.password.empty() ? 0 : 0x0001)));
    PutU16(h, e.method);
    PutU16(h, e.time);
    PutU16(h, e.date);
    PutU32(h, e.crcOverride.value_or(Crc32Of(e.data)));
    PutU32(h, e.zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(packed[i].size()));
    // This override and the name length one below touch the central header only, so it can
    // disagree with the local one. With zip64 set, the size override has no effect.
    PutU32(h, e.zip64 ? 0xFFFFFFFF : e.unpackedSizeOverride.value_or(static_cast<std::uint32_t>(e.data.size())));
    PutU16(h, e.nameLengthOverride.value_or(static_cast<std::uint16_t>(e.name.size())));
    PutU16(h, static_cast<std::uint16_t>(extra.size()));
    PutU16(h, static_cast<std::uint16_t>(e.comment.size()));
    PutU16(h, 0);
    PutU16(h, 0);
    PutU32(h, e.externalAttr);
    PutU32(h, e.zip64 ? 0xFFFFFFFF : recorded[i]);
    out += h + e.name + extra + e.comment;
  }
  const auto centralSize = static_cast<std::uint32_t>(out.size() - static_cast<std::size_t>(result.centralOffset));
  const std::uint32_t centralRecorded = static_cast<std::uint32_t>(result.centralOffset) - base;
  const auto count = static_cast<std::uint16_t>(m_entries.size());

  if (m_zip64Records) {
    const auto recordOffset = static_cast<std::uint64_t>(out.size());
    std::string r;
    PutU32(r, 0x06064B50);
    // The record's size without its first 12 bytes: 2 + 2 + 4 + 4 + 4 * 8 = 44.
    PutU64(r, 44);
    PutU16(r, 45);
    PutU16(r, 45);
    PutU32(r, 0);
    PutU32(r, 0);
    PutU64(r, m_entries.size());
    PutU64(r, m_entries.size());
    // A directory size override lands here when ZIP64 records are on, and in the end record
    // otherwise.
    PutU64(r, m_directorySize.value_or(centralSize));
    PutU64(r, centralRecorded);
    std::string l;
    PutU32(l, 0x07064B50);
    PutU32(l, 0);
    PutU64(l, recordOffset);
    PutU32(l, 1);
    out += r + l;
  }

  result.endOffset = static_cast<std::int64_t>(out.size());
  std::string end;
  PutU32(end, 0x06054B50);
  PutU16(end, 0);
  PutU16(end, 0);
  // 0xFFFF sends the reader to the ZIP64 record for the real count; an override replaces even
  // that, in both count fields.
  PutU16(end, m_totalEntries.value_or(m_zip64Records ? 0xFFFF : count));
  PutU16(end, m_totalEntries.value_or(m_zip64Records ? 0xFFFF : count));
  PutU32(end, m_zip64Records ? 0xFFFFFFFF : m_directorySize.value_or(centralSize));
  PutU32(end, m_zip64Records ? 0xFFFFFFFF : centralRecorded);
  // An override changes the recorded length only; the comment is still written whole.
  PutU16(end, m_commentLength.value_or(static_cast<std::uint16_t>(m_comment.size())));
  out += end + m_comment;

  result.bytes.assign(out.begin(), out.end());
  return result;
}

}  // namespace za::test
