/*
 * Makes an archive entry whose payload is encrypted beforehand, so that the archive builder can
 * copy it through unchanged. The password and a random salt give the keys, the data is ciphered
 * with them, and the resulting ciphertext is then authenticated. A failure in key derivation,
 * ciphering or authentication ends in std::runtime_error.
 */
#include "TestAesEntry.h"

#include <span>
#include <stdexcept>

#include "ZipArchiverAes.h"
#include "ZipArchiverAesCrypto.h"

namespace za::test {

namespace {

constexpr std::uint8_t kStrength256 = 3;
constexpr std::uint16_t kAesExtraTag = 0x9901;

std::span<const std::uint8_t> BytesOf(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The 0x9901 block: AE-2, vendor "AE", AES-256, stored data inside.
std::string AesExtra() {
  std::string data;
  PutU16(data, kAesVersion2);
  data += "AE";
  data += static_cast<char>(kStrength256);
  // The real method, 0 for stored, goes here because the header's method field holds kMethodAes.
  PutU16(data, 0);
  return ExtraBlock(kAesExtraTag, data);
}

// Salt, verifier, the data in counter mode, the authentication code.
std::string EncryptStored(const std::string& plain, const std::string& password, std::mt19937& random) {
  std::string salt(AesSaltLen(kStrength256), '\0');
  for (char& c : salt) c = static_cast<char>(random());
  TAesKeys keys;
  std::string reason;
  if (!DeriveAesKeys(BytesOf(password), kStrength256, BytesOf(salt), keys, reason)) throw std::runtime_error(reason);
  TAesItemDecryptor cipher;
  // Handing over the keys' own verifier makes the password check compare equal.
  if (cipher.Start(keys, keys.Verifier) != TAesStart::Ready) throw std::runtime_error(cipher.FailureReason());
  std::string encrypted = plain;
  if (!cipher.Decrypt(reinterpret_cast<std::uint8_t*>(encrypted.data()), encrypted.size()))
    throw std::runtime_error(cipher.FailureReason());
  // The code covers the ciphertext alone, without salt or verifier, so it has to follow the
  // encryption.
  THmacSha1 hmac;
  std::uint8_t code[kSha1DigestSize] = {};
  if (!hmac.Start(keys.AuthenticationKey, reason) ||
      !hmac.Update(reinterpret_cast<const std::uint8_t*>(encrypted.data()), encrypted.size(), reason) ||
      !hmac.Final(code, reason))
    throw std::runtime_error(reason);
  return salt + std::string(reinterpret_cast<const char*>(keys.Verifier), kAesVerifierLen) + encrypted +
         std::string(reinterpret_cast<const char*>(code), kAesAuthCodeLen);
}

}  // namespace

TestEntry AesStoredEntry(std::string name, std::string data, const std::string& password, std::mt19937& random) {
  TestEntry e;
  e.name = std::move(name);
  e.method = kMethodAes;
  e.flags = 0x0001;
  e.neededVersion = 51;
  e.centralExtra = e.localExtra = AesExtra();
  // A set packed field bypasses the builder's compression, and the entry's password stays empty so
  // that the builder's own cipher is not applied on top.
  e.packed = EncryptStored(data, password, random);
  e.crcOverride = 0;  // AE-2 stores no CRC-32
  // Moved last, since EncryptStored reads it above; the builder takes the unpacked size from it.
  e.data = std::move(data);
  return e;
}

}  // namespace za::test
