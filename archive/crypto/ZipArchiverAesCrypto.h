#pragma once
// The cryptographic primitives behind AES-encrypted items: PBKDF2 with
// HMAC-SHA1, AES encryption of independent 16-byte blocks and incremental
// HMAC-SHA1. None of them is written here: the native build calls OpenSSL's
// libcrypto, and Nettle for PBKDF2 (ZipArchiverAesCrypto_openssl.cpp); the
// Windows builds call the system's CNG in bcrypt.dll, loaded at run time
// from the system folder (ZipArchiverAesCrypto_cng.cpp), so the programs
// still start on a system that lacks a function; the operation that needs
// it then fails.
//
// Every failure comes with a short English reason. Key material the objects
// hold is wiped when they are destroyed. Private to the engine.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace za {

inline constexpr std::size_t kAesBlockSize = 16;
inline constexpr std::size_t kSha1DigestSize = 20;

// PBKDF2 with HMAC-SHA1: fills out (any length > 0) from password, salt and
// iterations (> 0). False with reason when the system cannot derive keys.
bool DerivePbkdf2HmacSha1(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
                          std::uint32_t iterations, std::span<std::uint8_t> out, std::string& reason);

// True when the two buffers of size bytes are equal; the time taken does not
// depend on where they differ.
bool ConstantTimeEqual(const void* a, const void* b, std::size_t size) noexcept;

// AES in ECB mode without padding, encryption only: each 16-byte block is
// encrypted on its own (the counter blocks of CTR mode).
class TAesBlockEncryptor {
 public:
  TAesBlockEncryptor();
  ~TAesBlockEncryptor();
  TAesBlockEncryptor(const TAesBlockEncryptor&) = delete;
  TAesBlockEncryptor& operator=(const TAesBlockEncryptor&) = delete;

  // Takes a key of 16, 24 or 32 bytes (AES-128, -192, -256), replacing an
  // earlier one. False with reason on another size or a system failure.
  bool SetKey(std::span<const std::uint8_t> key, std::string& reason);
  // Encrypts blocks 16-byte blocks from in to out; the two may be the same
  // buffer but must not overlap otherwise. Needs a key.
  bool EncryptBlocks(const std::uint8_t* in, std::uint8_t* out, std::size_t blocks, std::string& reason);

 private:
  struct TImpl;
  std::unique_ptr<TImpl> m_impl;
};

// HMAC-SHA1 over data given in pieces: Start, any number of Update, Final.
class THmacSha1 {
 public:
  THmacSha1();
  ~THmacSha1();
  THmacSha1(const THmacSha1&) = delete;
  THmacSha1& operator=(const THmacSha1&) = delete;

  // Begins a new code under key (any length), dropping one in progress.
  bool Start(std::span<const std::uint8_t> key, std::string& reason);
  bool Update(const std::uint8_t* data, std::size_t count, std::string& reason);
  // Writes the 20-byte code; Start must come again before the next Update.
  bool Final(std::uint8_t (&code)[kSha1DigestSize], std::string& reason);

 private:
  struct TImpl;
  std::unique_ptr<TImpl> m_impl;
};

}  // namespace za
