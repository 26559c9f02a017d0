#pragma once
// AES-encrypted items (method 99, versions AE-1 and AE-2): the 0x9901 extra
// block, the layout of the item data and the decryption of that data.
//
// An encrypted item's data is: salt (8, 12 or 16 bytes for key strength 1,
// 2 or 3), a 2-byte password verification value, the encrypted data (the
// item compressed with the method of the extra block, then encrypted), and
// a 10-byte authentication code. PBKDF2-HMAC-SHA1 with 1,000 rounds turns
// password and salt into 2 * key size + 2 bytes: the AES key, the HMAC-SHA1
// key and the verification value. The code is the first 10 bytes of the
// HMAC-SHA1 of the encrypted data; the data is AES in counter mode with a
// 16-byte little-endian counter that starts at 1.
//
// AE-1 items keep the CRC-32 of the plain data and it must be checked; AE-2
// items store 0 there and rely on the authentication code alone.
//
// Platform-neutral: the primitives come from ZipArchiverAesCrypto.h.
// Private to the engine.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "ZAUserInteractionSecret.h"
#include "ZipArchiverAesCrypto.h"

namespace za {

inline constexpr std::uint16_t kMethodAes = 99;
inline constexpr std::uint16_t kExtraAes = 0x9901;
inline constexpr std::size_t kAesExtraDataLen = 7;  // the block's data, without its 4-byte header
inline constexpr std::uint16_t kAesVersion1 = 1;    // AE-1: the CRC-32 is stored and checked
inline constexpr std::uint16_t kAesVersion2 = 2;    // AE-2: the CRC-32 is 0
inline constexpr std::size_t kAesVerifierLen = 2;
inline constexpr std::size_t kAesAuthCodeLen = 10;
inline constexpr std::uint32_t kAesKeyRounds = 1000;
inline constexpr std::size_t kAesMaxSaltLen = 16;
inline constexpr std::size_t kAesMaxKeyLen = 32;

// Key and salt sizes in bytes of strength 1, 2, 3 (AES-128, -192, -256);
// 0 for any other strength.
std::size_t AesKeyLen(std::uint8_t strength);
std::size_t AesSaltLen(std::uint8_t strength);
// The bytes in front of the encrypted data (salt and verifier); 0 for an
// unknown strength.
std::size_t AesHeaderLen(std::uint8_t strength);
// What encryption adds to the item data: header and authentication code.
// The encrypted data is the compressed size minus this; a compressed size
// smaller than it is damage.
std::size_t AesOverhead(std::uint8_t strength);

// The 0x9901 extra block.
struct TAesExtra {
  std::uint16_t Version = 0;  // kAesVersion1 or kAesVersion2
  std::uint8_t Strength = 0;  // 1, 2 or 3
  std::uint16_t Method = 0;   // the compression method of the plain data
};

// The block's data (what follows its id and size fields). Nothing unless it
// has exactly 7 bytes, version 1 or 2, vendor "AE", strength 1 to 3 and a
// method other than 99.
std::optional<TAesExtra> ParseAesExtra(std::span<const std::uint8_t> data);

// What password, strength and salt give: AES key, HMAC key and verifier.
struct TAesKeys {
  TZASecretBuffer<std::uint8_t> EncryptionKey;
  TZASecretBuffer<std::uint8_t> AuthenticationKey;
  std::uint8_t Verifier[kAesVerifierLen] = {};

  ~TAesKeys() { WipeSecret(Verifier, sizeof Verifier); }
};

// False with reason on an unknown strength, a salt of the wrong size or when
// the system cannot derive keys.
bool DeriveAesKeys(std::span<const std::uint8_t> password, std::uint8_t strength, std::span<const std::uint8_t> salt,
                   TAesKeys& keys, std::string& reason);

enum class TAesStart {
  Ready,          // the password fits: Decrypt may follow
  WrongPassword,  // the verification value differs; nothing was set up
  Failed,         // bad arguments or a system failure (FailureReason)
};

// Decrypts one item's encrypted data in pieces of any size and checks its
// authentication code. A decryptor serves one item after each Start; Start
// again for the next.
//
//   TAesItemDecryptor aes;
//   switch (aes.Start(password, extra.Strength, salt, verifier)) ...
//   aes.Decrypt(piece, count);   // as often as needed, in place
//   if (!aes.Finish(storedCode)) // damaged, or a password that merely
//                                // matched the 2-byte verifier
//
// Because the counter mode is its own inverse, Decrypt of plain data gives
// encrypted data (the code then covers the plain data).
class TAesItemDecryptor {
 public:
  TAesItemDecryptor();
  ~TAesItemDecryptor();
  TAesItemDecryptor(const TAesItemDecryptor&) = delete;
  TAesItemDecryptor& operator=(const TAesItemDecryptor&) = delete;

  // Derives the keys from password (the bytes as the item was encrypted
  // with them), strength (1 to 3) and salt (AesSaltLen(strength) bytes) and
  // compares the verification value with verifier. Takes about as long as
  // 2,000 to 6,000 SHA-1 blocks.
  TAesStart Start(std::span<const std::uint8_t> password, std::uint8_t strength, std::span<const std::uint8_t> salt,
                  const std::uint8_t (&verifier)[kAesVerifierLen]);
  // The same with keys derived already (DeriveAesKeys).
  TAesStart Start(const TAesKeys& keys, const std::uint8_t (&verifier)[kAesVerifierLen]);
  // Decrypts count bytes at data in place; the pieces of an item may have
  // any sizes. False after a system failure (FailureReason) or without a
  // successful Start.
  bool Decrypt(std::uint8_t* data, std::size_t count);
  // True when the first 10 bytes of the HMAC-SHA1 over everything Decrypt
  // was given equal code. False on a mismatch (FailureReason empty) or a
  // system failure (FailureReason says it). The item is done either way.
  bool Finish(const std::uint8_t (&code)[kAesAuthCodeLen]);

  // Why the last Start, Decrypt or Finish failed; empty otherwise.
  const std::string& FailureReason() const { return m_reason; }

 private:
  void Stop();

  static constexpr std::size_t kBatchBlocks = 256;  // 4 KiB of key stream per call to AES

  TAesBlockEncryptor m_aes;
  THmacSha1 m_hmac;
  bool m_ready = false;
  std::uint8_t m_counter[kAesBlockSize] = {};
  // Key stream made ahead: m_stream[m_used, m_made) is not used yet.
  std::uint8_t m_counters[kBatchBlocks * kAesBlockSize] = {};
  std::uint8_t m_stream[kBatchBlocks * kAesBlockSize] = {};
  std::size_t m_used = 0;
  std::size_t m_made = 0;
  std::string m_reason;
};

}  // namespace za
