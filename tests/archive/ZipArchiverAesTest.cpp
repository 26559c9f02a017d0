// AES-encrypted items. The primitives of this build (OpenSSL natively, the
// system's CNG on Windows, so Wine's under wine64) against published
// known answers: PBKDF2-HMAC-SHA1, HMAC-SHA1 fed in pieces, AES-128/192/256.
// Then the item format on top: items written by another archiver, round
// trips through the counter mode in pieces of odd sizes, wrong passwords,
// damaged data and codes, the 0x9901 extra block, and keys derived ahead
// on worker threads. Natively, items that
// the archiver installed by scripts/setup encrypts at test time as well.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "TestFiles.h"
#include "ZipArchiverAes.h"
#include "ZipArchiverAesAhead.h"
#include "ZipArchiverAesCrypto.h"

namespace za {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Hex(std::string_view hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

Bytes Text(std::string_view text) { return Bytes(text.begin(), text.end()); }

Bytes Repeat(std::uint8_t value, std::size_t count) { return Bytes(count, value); }

Bytes Random(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  Bytes out(size);
  for (auto& b : out) b = static_cast<std::uint8_t>(random());
  return out;
}

// Calls fn(offset, length) over [0, size) in pieces whose sizes cycle
// through pieces (0 stands for "the rest").
template <typename Fn>
void InPieces(std::size_t size, const std::vector<std::size_t>& pieces, Fn fn) {
  std::size_t offset = 0;
  for (std::size_t i = 0; offset < size; ++i) {
    const std::size_t want = pieces[i % pieces.size()];
    const std::size_t length = want == 0 || want > size - offset ? size - offset : want;
    fn(offset, length);
    offset += length;
  }
}

// ------------------------------------------------------------- primitives

struct Pbkdf2Case {
  std::string password;
  std::string salt;
  std::uint32_t iterations;
  std::string expected;
};

TEST(ZipArchiverAesCryptoTest, Pbkdf2HmacSha1GivesTheKnownAnswers) {
  // Published test vectors (the one with 16,777,216 rounds is left out).
  using namespace std::string_literals;
  const Pbkdf2Case cases[] = {
      {"password", "salt", 1, "0c60c80f961f0e71f3a9b524af6012062fe037a6"},
      {"password", "salt", 2, "ea6c014dc72d6f8ccd1ed92ace1d41f0d8de8957"},
      {"password", "salt", 4096, "4b007901b765489abead49d926f721d065a429c1"},
      {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096,
       "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
      {"pass\0word"s, "sa\0lt"s, 4096, "56fa6aa75548099dcc37d7f03425e0c3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.password + " / " + std::to_string(c.iterations));
    const Bytes expected = Hex(c.expected);
    Bytes out(expected.size());
    std::string reason;
    ASSERT_TRUE(DerivePbkdf2HmacSha1(Text(c.password), Text(c.salt), c.iterations, out, reason)) << reason;
    EXPECT_EQ(out, expected);
  }
}

TEST(ZipArchiverAesCryptoTest, HmacSha1GivesTheKnownAnswersWhateverThePieces) {
  struct Case {
    Bytes key;
    Bytes data;
    std::string expected;
  };
  Bytes key4;
  for (std::uint8_t i = 1; i <= 25; ++i) key4.push_back(i);
  const Case cases[] = {
      {Repeat(0x0B, 20), Text("Hi There"), "b617318655057264e28bc0b6fb378c8ef146be00"},
      {Text("Jefe"), Text("what do ya want for nothing?"), "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      {Repeat(0xAA, 20), Repeat(0xDD, 50), "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
      {key4, Repeat(0xCD, 50), "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
      {Repeat(0x0C, 20), Text("Test With Truncation"), "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
      // Keys longer than SHA-1's 64-byte block are hashed first.
      {Repeat(0xAA, 80), Text("Test Using Larger Than Block-Size Key - Hash Key First"),
       "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
      {Repeat(0xAA, 80), Text("Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data"),
       "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
  };
  const std::vector<std::vector<std::size_t>> splits = {{0}, {1}, {7, 0}, {3, 64, 2}};
  // One object for every case: Start after Final must begin afresh.
  THmacSha1 hmac;
  for (std::size_t c = 0; c < std::size(cases); ++c) {
    for (const auto& split : splits) {
      SCOPED_TRACE("case " + std::to_string(c + 1) + ", first piece " + std::to_string(split[0]));
      std::string reason;
      ASSERT_TRUE(hmac.Start(cases[c].key, reason)) << reason;
      InPieces(cases[c].data.size(), split, [&](std::size_t offset, std::size_t length) {
        ASSERT_TRUE(hmac.Update(cases[c].data.data() + offset, length, reason)) << reason;
      });
      ASSERT_TRUE(hmac.Update(nullptr, 0, reason)) << reason;
      std::uint8_t code[kSha1DigestSize] = {};
      ASSERT_TRUE(hmac.Final(code, reason)) << reason;
      EXPECT_EQ(Bytes(code, code + sizeof code), Hex(cases[c].expected));
    }
  }
}

TEST(ZipArchiverAesCryptoTest, HmacSha1NeedsStart) {
  THmacSha1 hmac;
  std::string reason;
  const std::uint8_t byte = 0;
  EXPECT_FALSE(hmac.Update(&byte, 1, reason));
  EXPECT_FALSE(reason.empty());
  std::uint8_t code[kSha1DigestSize] = {};
  ASSERT_TRUE(hmac.Start(Text("key"), reason)) << reason;
  ASSERT_TRUE(hmac.Final(code, reason)) << reason;
  reason.clear();
  EXPECT_FALSE(hmac.Final(code, reason)) << "a second Final without Start";
  EXPECT_FALSE(reason.empty());
}

TEST(ZipArchiverAesCryptoTest, AesEncryptsBlocksToTheKnownAnswers) {
  struct Case {
    std::string key;
    std::string plain;
    std::string expected;
  };
  const Case cases[] = {
      {"2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734", "3925841d02dc09fbdc118597196a0b32"},
      {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff", "69c4e0d86a7b0430d8cdb78070b4c55a"},
      {"000102030405060708090a0b0c0d0e0f1011121314151617", "00112233445566778899aabbccddeeff",
       "dda97ca4864cdfe06eaf70a0ec0d7191"},
      {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "00112233445566778899aabbccddeeff",
       "8ea2b7ca516745bfeafc49904b496089"},
  };
  // One object, keyed again for each case; many blocks per call must each
  // be encrypted on their own (no chaining from block to block).
  TAesBlockEncryptor aes;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    std::string reason;
    ASSERT_TRUE(aes.SetKey(Hex(c.key), reason)) << reason;
    for (const std::size_t blocks : {std::size_t{1}, std::size_t{300}}) {
      Bytes in, expected;
      for (std::size_t b = 0; b < blocks; ++b) {
        const Bytes plain = Hex(c.plain), cipher = Hex(c.expected);
        in.insert(in.end(), plain.begin(), plain.end());
        expected.insert(expected.end(), cipher.begin(), cipher.end());
      }
      Bytes out(in.size());
      ASSERT_TRUE(aes.EncryptBlocks(in.data(), out.data(), blocks, reason)) << reason;
      EXPECT_EQ(out, expected) << blocks << " blocks";
    }
  }
}

TEST(ZipArchiverAesCryptoTest, AesRefusesOtherKeySizesAndWorksOnlyWithAKey) {
  TAesBlockEncryptor aes;
  std::uint8_t block[kAesBlockSize] = {};
  std::uint8_t out[kAesBlockSize] = {};
  std::string reason;
  EXPECT_FALSE(aes.EncryptBlocks(block, out, 1, reason));
  EXPECT_FALSE(reason.empty());
  for (const std::size_t size : {0, 8, 15, 17, 20, 33}) {
    reason.clear();
    EXPECT_FALSE(aes.SetKey(Repeat(1, size), reason)) << size;
    EXPECT_FALSE(reason.empty()) << size;
  }
  reason.clear();
  ASSERT_TRUE(aes.SetKey(Repeat(1, 16), reason)) << reason;
  EXPECT_FALSE(aes.SetKey(Repeat(1, 20), reason));
  EXPECT_FALSE(aes.EncryptBlocks(block, out, 1, reason)) << "a refused key drops the earlier one";
}

TEST(ZipArchiverAesCryptoTest, ConstantTimeEqualComparesEveryByte) {
  const Bytes a = Text("0123456789");
  for (std::size_t i = 0; i < a.size(); ++i) {
    Bytes b = a;
    b[i] ^= 0x80;
    EXPECT_FALSE(ConstantTimeEqual(a.data(), b.data(), a.size())) << i;
  }
  EXPECT_TRUE(ConstantTimeEqual(a.data(), Text("0123456789").data(), a.size()));
  EXPECT_TRUE(ConstantTimeEqual(a.data(), Text("x").data(), 0));
}

// ------------------------------------------------------------ item format

// The data of an encrypted item, split into its parts.
struct Item {
  std::uint8_t strength;
  Bytes salt;
  std::uint8_t verifier[kAesVerifierLen];
  Bytes encrypted;
  std::uint8_t code[kAesAuthCodeLen];
};

Item Split(std::uint8_t strength, const Bytes& data) {
  Item item{strength, {}, {}, {}, {}};
  const std::size_t salt = AesSaltLen(strength);
  EXPECT_GE(data.size(), AesOverhead(strength));
  if (data.size() < AesOverhead(strength)) return item;
  item.salt.assign(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(salt));
  std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(salt), kAesVerifierLen, item.verifier);
  item.encrypted.assign(data.begin() + static_cast<std::ptrdiff_t>(AesHeaderLen(strength)),
                        data.end() - static_cast<std::ptrdiff_t>(kAesAuthCodeLen));
  std::copy_n(data.end() - static_cast<std::ptrdiff_t>(kAesAuthCodeLen), kAesAuthCodeLen, item.code);
  return item;
}

// The item's plain data, decrypted in pieces of the given sizes, or nothing
// when the password does not fit or the code differs.
std::optional<Bytes> Decrypt(const Item& item, const std::string& password,
                             const std::vector<std::size_t>& pieces = {0}) {
  TAesItemDecryptor aes;
  const TAesStart start = aes.Start(Text(password), item.strength, item.salt, item.verifier);
  EXPECT_NE(start, TAesStart::Failed) << aes.FailureReason();
  if (start != TAesStart::Ready) return std::nullopt;
  Bytes data = item.encrypted;
  InPieces(data.size(), pieces, [&](std::size_t offset, std::size_t length) {
    EXPECT_TRUE(aes.Decrypt(data.data() + offset, length)) << aes.FailureReason();
  });
  const bool authentic = aes.Finish(item.code);
  EXPECT_EQ(aes.FailureReason(), "");
  if (!authentic) return std::nullopt;
  return data;
}

// Encrypts plain data as an item: the counter mode through the decryptor
// (its own inverse), the code over the result with the derived key.
Item Encrypt(const Bytes& plain, const std::string& password, std::uint8_t strength, unsigned seed,
             const std::vector<std::size_t>& pieces) {
  Item item{strength, Random(AesSaltLen(strength), seed), {}, plain, {}};
  TAesKeys keys;
  std::string reason;
  EXPECT_TRUE(DeriveAesKeys(Text(password), strength, item.salt, keys, reason)) << reason;
  std::copy_n(keys.Verifier, kAesVerifierLen, item.verifier);
  TAesItemDecryptor aes;
  EXPECT_EQ(aes.Start(Text(password), strength, item.salt, item.verifier), TAesStart::Ready) << aes.FailureReason();
  InPieces(item.encrypted.size(), pieces, [&](std::size_t offset, std::size_t length) {
    EXPECT_TRUE(aes.Decrypt(item.encrypted.data() + offset, length)) << aes.FailureReason();
  });
  THmacSha1 hmac;
  std::uint8_t digest[kSha1DigestSize] = {};
  EXPECT_TRUE(hmac.Start(keys.AuthenticationKey, reason) &&
              hmac.Update(item.encrypted.data(), item.encrypted.size(), reason) && hmac.Final(digest, reason))
      << reason;
  std::copy_n(digest, kAesAuthCodeLen, item.code);
  return item;
}

TEST(ZipArchiverAesTest, SizesFollowTheKeyStrength) {
  struct Case {
    std::uint8_t strength;
    std::size_t key, salt, header, overhead;
  };
  const Case cases[] = {{0, 0, 0, 0, 0}, {1, 16, 8, 10, 20}, {2, 24, 12, 14, 24}, {3, 32, 16, 18, 28}, {4, 0, 0, 0, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(AesKeyLen(c.strength), c.key) << int{c.strength};
    EXPECT_EQ(AesSaltLen(c.strength), c.salt) << int{c.strength};
    EXPECT_EQ(AesHeaderLen(c.strength), c.header) << int{c.strength};
    EXPECT_EQ(AesOverhead(c.strength), c.overhead) << int{c.strength};
  }
}

TEST(ZipArchiverAesTest, DecryptsItemsOfAnotherArchiver) {
  // Stored items with the password "SECRET", written by another archiver:
  // salt, verifier, encrypted data and code as they stood in the archive.
  struct Case {
    std::uint8_t strength;
    std::string data;
    std::string plain;
  };
  const Case cases[] = {
      {1,
       "ca8b8d26de30385c"
       "1ee5"
       "151515b881aaa07f0df8638dca47ec68f3517c7de9950e67e2b80733959cb3ad7f349301"
       "6ad2d7db8ed35c46782d",
       "A stored item under a 128-bit key.\r\n"},
      {3,
       "1e6ca242b062fa068ff290796bef47a1"
       "13e2"
       "1100c3821e0188c04d45af3371f02daeb6380350dc75c0cf4dcaa95d3cf0"
       "547850aa7df795e83c84",
       "And one under a 256-bit key.\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.plain);
    const Item item = Split(c.strength, Hex(c.data));
    for (const auto& pieces : std::vector<std::vector<std::size_t>>{{0}, {1}, {5, 16, 0}, {17}}) {
      EXPECT_EQ(Decrypt(item, "SECRET", pieces), Text(c.plain)) << "first piece " << pieces[0];
    }
    EXPECT_EQ(Decrypt(item, "secret"), std::nullopt);
  }
}

TEST(ZipArchiverAesTest, RoundTripsInPiecesOfEverySize) {
  // Sizes around a block and beyond the 4 KiB the decryptor makes at once;
  // encryption and decryption split the data differently.
  const std::size_t sizes[] = {0, 1, 15, 16, 17, 4095, 4096, 4097, 10000};
  const std::vector<std::vector<std::size_t>> encryptPieces = {{0}, {3, 16, 4097}, {1}};
  const std::vector<std::vector<std::size_t>> decryptPieces = {{0}, {13, 4100}, {16, 1, 31}};
  unsigned seed = 1;
  for (std::uint8_t strength = 1; strength <= 3; ++strength) {
    for (const std::size_t size : sizes) {
      const Bytes plain = Random(size, ++seed);
      const auto& inPieces = encryptPieces[seed % encryptPieces.size()];
      const auto& outPieces = decryptPieces[(seed / 3) % decryptPieces.size()];
      SCOPED_TRACE("strength " + std::to_string(strength) + ", " + std::to_string(size) + " bytes");
      const Item item = Encrypt(plain, "pass word", strength, seed, inPieces);
      if (size >= kAesBlockSize) {
        EXPECT_NE(item.encrypted, plain);
      }
      EXPECT_EQ(Decrypt(item, "pass word", outPieces), plain);
    }
  }
}

TEST(ZipArchiverAesTest, ChangedDataOrCodeFailsTheCheck) {
  const Bytes plain = Random(100, 7);
  const Item item = Encrypt(plain, "password", 2, 7, {0});
  ASSERT_EQ(Decrypt(item, "password"), plain);

  for (const std::size_t at : {std::size_t{0}, std::size_t{50}, plain.size() - 1}) {
    Item changed = item;
    changed.encrypted[at] ^= 0x01;
    EXPECT_EQ(Decrypt(changed, "password"), std::nullopt) << "data byte " << at;
  }
  for (const std::size_t at : {std::size_t{0}, kAesAuthCodeLen - 1}) {
    Item changed = item;
    changed.code[at] ^= 0x01;
    EXPECT_EQ(Decrypt(changed, "password"), std::nullopt) << "code byte " << at;
  }
  Item shorter = item;
  shorter.encrypted.pop_back();
  EXPECT_EQ(Decrypt(shorter, "password"), std::nullopt) << "a byte less";
  Item changedSalt = item;
  changedSalt.salt[0] ^= 0x01;
  // A changed salt gives other keys: the verifier or else the code tells.
  EXPECT_EQ(Decrypt(changedSalt, "password"), std::nullopt);
}

TEST(ZipArchiverAesTest, AWrongPasswordIsRefusedBeforeAnyOutput) {
  const Item item = Encrypt(Random(40, 9), "right", 3, 9, {0});
  TAesItemDecryptor aes;
  // Each of these differs from the right password in the 2-byte verifier.
  for (const std::string wrong : {"", "Right", "right ", "wrong"}) {
    SCOPED_TRACE(wrong);
    EXPECT_EQ(aes.Start(Text(wrong), item.strength, item.salt, item.verifier), TAesStart::WrongPassword);
    EXPECT_EQ(aes.FailureReason(), "");
    Bytes data = item.encrypted;
    EXPECT_FALSE(aes.Decrypt(data.data(), data.size()));
    EXPECT_EQ(data, item.encrypted) << "nothing decrypted";
    EXPECT_FALSE(aes.Finish(item.code));
  }
  // The same object serves a later item once the password fits.
  EXPECT_EQ(aes.Start(Text("right"), item.strength, item.salt, item.verifier), TAesStart::Ready);
}

TEST(ZipArchiverAesTest, StartFailsOnArgumentsThatDoNotFit) {
  const std::uint8_t verifier[kAesVerifierLen] = {};
  struct Case {
    std::uint8_t strength;
    std::size_t salt;
  };
  const Case cases[] = {{0, 8}, {4, 16}, {1, 16}, {3, 8}, {2, 0}};
  TAesItemDecryptor aes;
  for (const auto& c : cases) {
    EXPECT_EQ(aes.Start(Text("password"), c.strength, Repeat(0x55, c.salt), verifier), TAesStart::Failed)
        << int{c.strength} << " / " << c.salt;
    EXPECT_NE(aes.FailureReason(), "");
  }
}

TEST(ZipArchiverAesTest, ParsesTheExtraBlockAndRefusesMalformedOnes) {
  struct Case {
    std::string data;  // hex, the block without id and size
    std::optional<TAesExtra> expected;
  };
  const Case cases[] = {
      {"01004145030800", TAesExtra{1, 3, 8}},
      {"02004145010000", TAesExtra{2, 1, 0}},
      {"0200414502e803", TAesExtra{2, 2, 1000}},
      {"", std::nullopt},
      {"020041450100", std::nullopt},      // a byte short
      {"0200414501000000", std::nullopt},  // a byte more
      {"00004145010000", std::nullopt},    // version 0
      {"03004145010000", std::nullopt},    // version 3
      {"02014145010000", std::nullopt},    // version 0x0102
      {"02004146010000", std::nullopt},    // vendor "AF"
      {"02006165010000", std::nullopt},    // vendor "ae"
      {"02004541010000", std::nullopt},    // vendor "EA"
      {"02004145000000", std::nullopt},    // strength 0
      {"02004145040000", std::nullopt},    // strength 4
      {"02004145016300", std::nullopt},    // method 99 inside
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    const auto parsed = ParseAesExtra(Hex(c.data));
    ASSERT_EQ(parsed.has_value(), c.expected.has_value());
    if (!parsed) continue;
    EXPECT_EQ(parsed->Version, c.expected->Version);
    EXPECT_EQ(parsed->Strength, c.expected->Strength);
    EXPECT_EQ(parsed->Method, c.expected->Method);
  }
}

#ifndef _WIN32
std::uint16_t U16(const std::string& bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[at]) |
                                    (static_cast<std::uint8_t>(bytes[at + 1]) << 8));
}

std::uint32_t U32(const std::string& bytes, std::size_t at) {
  return static_cast<std::uint32_t>(U16(bytes, at)) | (static_cast<std::uint32_t>(U16(bytes, at + 2)) << 16);
}

TEST(ZipArchiverAesTest, DecryptsWhatTheInstalledArchiverEncryptsNow) {
  if (std::system("command -v 7zz >/dev/null 2>&1") != 0) GTEST_SKIP() << "7zz is not installed";
  const test::TempFolder temp;
  // Not a multiple of 16 and beyond one batch of key stream.
  const Bytes plain = Random(100003, 11);
  test::WriteFileText(temp.FsPath() / "item.bin", std::string(plain.begin(), plain.end()));
  const struct {
    const char* option;
    std::uint8_t strength;
  } cases[] = {{"AES128", 1}, {"AES192", 2}, {"AES256", 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    const auto zip = temp.FsPath() / (std::string(c.option) + ".zip");
    const std::string command = "cd '" + temp.FsPath().string() + "' && 7zz a -tzip -mx=0 -mem=" + c.option +
                                " -pSECRET '" + zip.string() + "' item.bin >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const std::string archive = test::ReadFileText(zip);
    ASSERT_GE(archive.size(), 30u);
    ASSERT_EQ(U32(archive, 0), 0x04034B50u);
    EXPECT_EQ(U16(archive, 6) & 1, 1) << "encrypted";
    ASSERT_EQ(U16(archive, 8), kMethodAes);
    const std::size_t size = U32(archive, 18), nameLen = U16(archive, 26), extraLen = U16(archive, 28);
    const std::size_t extraAt = 30 + nameLen, dataAt = extraAt + extraLen;
    ASSERT_LE(dataAt + size, archive.size());
    std::optional<TAesExtra> extra;
    for (std::size_t at = extraAt; at + 4 <= dataAt; at += 4 + U16(archive, at + 2)) {
      if (U16(archive, at) != kExtraAes) continue;
      const std::size_t blockLen = std::min<std::size_t>(U16(archive, at + 2), dataAt - at - 4);
      extra = ParseAesExtra(std::span(reinterpret_cast<const std::uint8_t*>(archive.data()) + at + 4, blockLen));
    }
    ASSERT_TRUE(extra.has_value());
    EXPECT_EQ(extra->Strength, c.strength);
    EXPECT_EQ(extra->Method, 0) << "stored";
    const Item item = Split(extra->Strength, Bytes(archive.begin() + static_cast<std::ptrdiff_t>(dataAt),
                                                   archive.begin() + static_cast<std::ptrdiff_t>(dataAt + size)));
    EXPECT_EQ(Decrypt(item, "SECRET", {4096, 1, 65535, 0}), plain);
  }
}
#endif

// ------------------------------------------------------- keys derived ahead

// Keys taken from the look-ahead are the keys derived on the spot, whoever
// derived them and in whatever order they are taken; keys never asked for,
// or asked for under another password, strength or salt, are not there.
TEST(ZipArchiverAesAheadTest, TakesTheKeysOfExactlyWhatWasRequested) {
  for (const unsigned workers : {1u, 3u}) {
    SCOPED_TRACE(workers);
    TAesKeysAhead ahead(workers);
    std::vector<Bytes> salts;
    for (unsigned i = 0; i < 7; ++i) {
      salts.push_back(Random(AesSaltLen(3), 100 + i));
      ahead.Request(Text("password"), 3, salts.back());
    }
    ahead.Request(Text("password"), 3, salts[0]);  // the same again: one job
    // Taken out of order: the last first, while workers still derive.
    for (const std::size_t i : {6u, 0u, 3u, 1u, 2u, 5u, 4u}) {
      SCOPED_TRACE(i);
      const std::unique_ptr<TAesKeys> keys = ahead.Take(Text("password"), 3, salts[i]);
      ASSERT_NE(keys, nullptr);
      TAesKeys direct;
      std::string reason;
      ASSERT_TRUE(DeriveAesKeys(Text("password"), 3, salts[i], direct, reason)) << reason;
      EXPECT_EQ(keys->EncryptionKey, direct.EncryptionKey);
      EXPECT_EQ(keys->AuthenticationKey, direct.AuthenticationKey);
      EXPECT_TRUE(std::equal(std::begin(keys->Verifier), std::end(keys->Verifier), direct.Verifier));
    }
    EXPECT_EQ(ahead.Take(Text("password"), 3, salts[0]), nullptr) << "taken twice";
    ahead.Request(Text("password"), 3, salts[0]);
    EXPECT_EQ(ahead.Take(Text("Password"), 3, salts[0]), nullptr);
    EXPECT_EQ(ahead.Take(Text("password"), 2, Random(AesSaltLen(2), 100)), nullptr);
    EXPECT_EQ(ahead.Take(Text("password"), 3, salts[1]), nullptr);
    EXPECT_NE(ahead.Take(Text("password"), 3, salts[0]), nullptr);
  }
}

// Without workers nothing is queued; with jobs still queued or under way
// the object goes at once (its threads stop after the job in hand).
TEST(ZipArchiverAesAheadTest, NoWorkersQueueNothingAndPendingJobsDoNotHoldTheEnd) {
  TAesKeysAhead none(0);
  none.Request(Text("password"), 1, Random(AesSaltLen(1), 1));
  EXPECT_EQ(none.Take(Text("password"), 1, Random(AesSaltLen(1), 1)), nullptr);
  {
    TAesKeysAhead ahead(2);
    for (unsigned i = 0; i < 50; ++i) ahead.Request(Text("password"), 3, Random(AesSaltLen(3), i));
  }
}

}  // namespace
}  // namespace za
