// AES-encrypted items: the 0x9901 extra block, key derivation and the
// decryption of item data in counter mode with its authentication code.

#include "ZipArchiverAes.h"

#include <algorithm>

#include "ZipFormat.h"

namespace za {

// Turns a strength number into the sizes, keys and key stream needed to read an encrypted item.
// The length functions build on one another, and 0 from the first marks an unknown strength for
// all that follow. A password start derives keys and passes them to the start that takes ready
// keys. After that, Decrypt works in place through the data in stream order, in pieces of whatever
// size, and Finish compares the authentication code once at the end. Decrypted bytes are therefore
// handed out before they are authenticated.
std::size_t AesKeyLen(std::uint8_t strength) { return strength >= 1 && strength <= 3 ? 8u + 8u * strength : 0; }

// Strengths 1, 2 and 3 have keys of 16, 24 and 32 bytes, hence salts of 8, 12 and 16; an unknown
// strength gives 0.
std::size_t AesSaltLen(std::uint8_t strength) { return AesKeyLen(strength) / 2; }

std::size_t AesHeaderLen(std::uint8_t strength) {
  const std::size_t salt = AesSaltLen(strength);
  return salt == 0 ? 0 : salt + kAesVerifierLen;
}

// Without the zero check an unknown strength would seem to cost just the authentication code.
std::size_t AesOverhead(std::uint8_t strength) {
  const std::size_t header = AesHeaderLen(strength);
  return header == 0 ? 0 : header + kAesAuthCodeLen;
}

std::optional<TAesExtra> ParseAesExtra(std::span<const std::uint8_t> data) {
  if (data.size() != kAesExtraDataLen) return std::nullopt;
  zipformat::LeCursor cursor(data);
  TAesExtra extra;
  extra.Version = cursor.U16();
  const std::uint8_t vendor0 = cursor.U8();
  const std::uint8_t vendor1 = cursor.U8();
  extra.Strength = cursor.U8();
  extra.Method = cursor.U16();
  // Method is the compression under the encryption, so naming AES again there is refused.
  if (!cursor.ok() || (extra.Version != kAesVersion1 && extra.Version != kAesVersion2) || vendor0 != 'A' ||
      vendor1 != 'E' || AesKeyLen(extra.Strength) == 0 || extra.Method == kMethodAes) {
    return std::nullopt;
  }
  return extra;
}

bool DeriveAesKeys(std::span<const std::uint8_t> password, std::uint8_t strength, std::span<const std::uint8_t> salt,
                   TAesKeys& keys, std::string& reason) {
  const std::size_t keyLen = AesKeyLen(strength);
  if (keyLen == 0) {
    reason = "unknown AES key strength " + std::to_string(strength);
    return false;
  }
  if (salt.size() != AesSaltLen(strength)) {
    reason = "the salt does not fit the AES key strength";
    return false;
  }
  // One derivation yields encryption key, authentication key and verifier, in that order: for
  // strength 1, bytes 0 to 15, 16 to 31 and the rest.
  TZASecretBuffer<std::uint8_t> derived(2 * keyLen + kAesVerifierLen);
  if (!DerivePbkdf2HmacSha1(password, salt, kAesKeyRounds, derived, reason)) return false;
  keys.EncryptionKey.assign(derived.begin(), derived.begin() + static_cast<std::ptrdiff_t>(keyLen));
  keys.AuthenticationKey.assign(derived.begin() + static_cast<std::ptrdiff_t>(keyLen),
                                derived.begin() + static_cast<std::ptrdiff_t>(2 * keyLen));
  std::copy(derived.end() - kAesVerifierLen, derived.end(), keys.Verifier);
  return true;
}

TAesItemDecryptor::TAesItemDecryptor() = default;

TAesItemDecryptor::~TAesItemDecryptor() { Stop(); }

void TAesItemDecryptor::Stop() {
  m_ready = false;
  WipeSecret(m_counter, sizeof m_counter);
  WipeSecret(m_counters, sizeof m_counters);
  WipeSecret(m_stream, sizeof m_stream);
  m_used = 0;
  m_made = 0;
}

TAesStart TAesItemDecryptor::Start(std::span<const std::uint8_t> password, std::uint8_t strength,
                                   std::span<const std::uint8_t> salt,
                                   const std::uint8_t (&verifier)[kAesVerifierLen]) {
  Stop();
  m_reason.clear();
  TAesKeys keys;
  if (!DeriveAesKeys(password, strength, salt, keys, m_reason)) return TAesStart::Failed;
  return Start(keys, verifier);
}

TAesStart TAesItemDecryptor::Start(const TAesKeys& keys, const std::uint8_t (&verifier)[kAesVerifierLen]) {
  Stop();
  m_reason.clear();
  // A cheap early test; a wrong password can still match by chance, and then the code check in
  // Finish fails.
  if (!ConstantTimeEqual(keys.Verifier, verifier, kAesVerifierLen)) return TAesStart::WrongPassword;
  if (!m_aes.SetKey(keys.EncryptionKey, m_reason) || !m_hmac.Start(keys.AuthenticationKey, m_reason)) {
    return TAesStart::Failed;
  }
  // The first counter block is 1, not 0; the other bytes rely on the wipe in Stop.
  m_counter[0] = 1;
  m_ready = true;
  return TAesStart::Ready;
}

bool TAesItemDecryptor::Decrypt(std::uint8_t* data, std::size_t count) {
  if (!m_ready) {
    if (m_reason.empty()) m_reason = "AES decryption was not started";
    return false;
  }
  // The code covers the encrypted bytes, so they go to the HMAC first.
  if (!m_hmac.Update(data, count, m_reason)) {
    Stop();
    return false;
  }
  while (count != 0) {
    // Unused key stream carries over between calls: 20 bytes take two blocks, and the 12 bytes
    // left serve the next call first.
    if (m_used == m_made) {
      // Only as many counter blocks as this call still needs, up to a batch.
      const std::size_t blocks = std::min(kBatchBlocks, (count + kAesBlockSize - 1) / kAesBlockSize);
      for (std::size_t b = 0; b < blocks; ++b) {
        std::copy(m_counter, m_counter + kAesBlockSize, m_counters + b * kAesBlockSize);
        // A 128-bit little-endian increment.
        for (std::size_t i = 0; i < kAesBlockSize && ++m_counter[i] == 0; ++i) {
        }
      }
      if (!m_aes.EncryptBlocks(m_counters, m_stream, blocks, m_reason)) {
        Stop();
        return false;
      }
      m_used = 0;
      m_made = blocks * kAesBlockSize;
    }
    const std::size_t take = std::min(count, m_made - m_used);
    for (std::size_t i = 0; i < take; ++i) data[i] ^= m_stream[m_used + i];
    m_used += take;
    data += take;
    count -= take;
  }
  return true;
}

bool TAesItemDecryptor::Finish(const std::uint8_t (&code)[kAesAuthCodeLen]) {
  if (!m_ready) {
    if (m_reason.empty()) m_reason = "AES decryption was not started";
    return false;
  }
  // Ends decryption whatever the outcome, so a second Finish fails; the HMAC state is not touched
  // and can still be finalized.
  Stop();
  std::uint8_t digest[kSha1DigestSize] = {};
  if (!m_hmac.Final(digest, m_reason)) return false;
  // Only the leading bytes of the digest are stored with the item. A mismatch returns false
  // without setting a reason here.
  return ConstantTimeEqual(digest, code, kAesAuthCodeLen);
}

}  // namespace za
