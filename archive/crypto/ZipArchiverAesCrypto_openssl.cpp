// The primitives of ZipArchiverAesCrypto.h in the native builds: an EVP
// cipher context of OpenSSL's libcrypto with AES in ECB mode and padding off,
// its EVP_MAC "HMAC" with the digest SHA1, and PBKDF2 of Nettle. The
// contexts clear their key schedules when they are freed.
//
// Key derivation sets the time of an archive of many small AES items: 4,000
// HMAC-SHA1 computations per AES-256 item. OpenSSL 3 copies its digest
// contexts through the provider layer at every round, an allocation, a copy
// and a wipe each, which made PKCS5_PBKDF2_HMAC take four times as long as
// the hashing itself; Nettle keeps the keyed HMAC state in one plain
// structure and copies it by value, at about twice the hashing.

#include <nettle/hmac.h>
#include <nettle/pbkdf2.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <climits>
#include <string>

#include "ZAUserInteractionSecret.h"
#include "ZipArchiverAesCrypto.h"

namespace za {
namespace {

// "what failed: the library's first queued error"; the queue is emptied so
// an old error never explains a later failure.
std::string Reason(const char* what) {
  std::string reason = what;
  const unsigned long code = ERR_get_error();
  if (code != 0) {
    char text[256] = {};
    ERR_error_string_n(code, text, sizeof text);
    reason += ": ";
    reason += text;
  }
  ERR_clear_error();
  return reason;
}

// A pointer for an empty span: the library reads no byte of it, but some
// functions take a null pointer as "no key" rather than "an empty one".
const unsigned char* BytesOf(std::span<const std::uint8_t> bytes) {
  static const unsigned char kNone = 0;
  return bytes.empty() ? &kNone : bytes.data();
}

// Nettle's PBKDF2 takes its MAC as functions of an untyped context.
void HmacSha1Update(void* context, std::size_t length, const std::uint8_t* data) {
  hmac_sha1_update(static_cast<hmac_sha1_ctx*>(context), length, data);
}
void HmacSha1Digest(void* context, std::size_t length, std::uint8_t* digest) {
  hmac_sha1_digest(static_cast<hmac_sha1_ctx*>(context), length, digest);
}

}  // namespace

bool DerivePbkdf2HmacSha1(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
                          std::uint32_t iterations, std::span<std::uint8_t> out, std::string& reason) {
  static_assert(sizeof(unsigned) >= sizeof iterations, "Nettle counts the rounds in unsigned");
  // Nettle asserts on a zero count or length rather than failing.
  if (out.empty() || iterations == 0) {
    reason = "PBKDF2: a size or the iteration count is out of range";
    return false;
  }
  // The keyed state is ours, so that it can be wiped; Nettle's own rounds
  // copy it for each HMAC.
  struct TKeyedHmac {
    hmac_sha1_ctx Context;
    ~TKeyedHmac() { WipeSecret(&Context, sizeof Context); }
  } hmac;
  hmac_sha1_set_key(&hmac.Context, password.size(), BytesOf(password));
  pbkdf2(&hmac.Context, HmacSha1Update, HmacSha1Digest, SHA1_DIGEST_SIZE, static_cast<unsigned>(iterations),
         salt.size(), BytesOf(salt), out.size(), out.data());
  return true;
}

bool ConstantTimeEqual(const void* a, const void* b, std::size_t size) noexcept {
  return CRYPTO_memcmp(a, b, size) == 0;
}

// ---------------------------------------------------------------- AES-ECB

struct TAesBlockEncryptor::TImpl {
  EVP_CIPHER_CTX* Context = nullptr;
  bool Keyed = false;

  ~TImpl() { EVP_CIPHER_CTX_free(Context); }
};

TAesBlockEncryptor::TAesBlockEncryptor() : m_impl(std::make_unique<TImpl>()) {}
TAesBlockEncryptor::~TAesBlockEncryptor() = default;

bool TAesBlockEncryptor::SetKey(std::span<const std::uint8_t> key, std::string& reason) {
  m_impl->Keyed = false;
  const EVP_CIPHER* cipher = nullptr;
  switch (key.size()) {
    case 16:
      cipher = EVP_aes_128_ecb();
      break;
    case 24:
      cipher = EVP_aes_192_ecb();
      break;
    case 32:
      cipher = EVP_aes_256_ecb();
      break;
    default:
      reason = "AES: the key must have 16, 24 or 32 bytes";
      return false;
  }
  if (m_impl->Context == nullptr) {
    m_impl->Context = EVP_CIPHER_CTX_new();
    if (m_impl->Context == nullptr) {
      reason = Reason("AES: no cipher context");
      return false;
    }
  }
  if (EVP_EncryptInit_ex2(m_impl->Context, cipher, key.data(), nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_set_padding(m_impl->Context, 0) != 1) {
    reason = Reason("AES: the key was refused");
    return false;
  }
  m_impl->Keyed = true;
  return true;
}

bool TAesBlockEncryptor::EncryptBlocks(const std::uint8_t* in, std::uint8_t* out, std::size_t blocks,
                                       std::string& reason) {
  if (!m_impl->Keyed) {
    reason = "AES: no key";
    return false;
  }
  // The library counts in int: large calls go in slices of whole blocks.
  constexpr std::size_t kMaxSlice = (INT_MAX / kAesBlockSize) * kAesBlockSize;
  std::size_t left = blocks * kAesBlockSize;
  while (left != 0) {
    const std::size_t slice = left < kMaxSlice ? left : kMaxSlice;
    int written = 0;
    if (EVP_EncryptUpdate(m_impl->Context, out, &written, in, static_cast<int>(slice)) != 1 ||
        static_cast<std::size_t>(written) != slice) {
      reason = Reason("AES encryption failed");
      return false;
    }
    in += slice;
    out += slice;
    left -= slice;
  }
  return true;
}

// -------------------------------------------------------------- HMAC-SHA1

struct THmacSha1::TImpl {
  EVP_MAC* Mac = nullptr;
  EVP_MAC_CTX* Context = nullptr;
  bool Started = false;

  ~TImpl() {
    EVP_MAC_CTX_free(Context);
    EVP_MAC_free(Mac);
  }
};

THmacSha1::THmacSha1() : m_impl(std::make_unique<TImpl>()) {}
THmacSha1::~THmacSha1() = default;

bool THmacSha1::Start(std::span<const std::uint8_t> key, std::string& reason) {
  m_impl->Started = false;
  if (m_impl->Context == nullptr) {
    m_impl->Mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    if (m_impl->Mac == nullptr) {
      reason = Reason("HMAC is not available");
      return false;
    }
    m_impl->Context = EVP_MAC_CTX_new(m_impl->Mac);
    if (m_impl->Context == nullptr) {
      reason = Reason("HMAC: no context");
      return false;
    }
  }
  char digest[] = "SHA1";
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("digest", digest, 0), OSSL_PARAM_construct_end()};
  if (EVP_MAC_init(m_impl->Context, BytesOf(key), key.size(), params) != 1) {
    reason = Reason("HMAC-SHA1: the key was refused");
    return false;
  }
  m_impl->Started = true;
  return true;
}

bool THmacSha1::Update(const std::uint8_t* data, std::size_t count, std::string& reason) {
  if (!m_impl->Started) {
    reason = "HMAC-SHA1: not started";
    return false;
  }
  if (count != 0 && EVP_MAC_update(m_impl->Context, data, count) != 1) {
    reason = Reason("HMAC-SHA1 failed");
    return false;
  }
  return true;
}

bool THmacSha1::Final(std::uint8_t (&code)[kSha1DigestSize], std::string& reason) {
  if (!m_impl->Started) {
    reason = "HMAC-SHA1: not started";
    return false;
  }
  m_impl->Started = false;
  std::size_t written = 0;
  if (EVP_MAC_final(m_impl->Context, code, &written, sizeof code) != 1 || written != sizeof code) {
    reason = Reason("HMAC-SHA1 failed");
    return false;
  }
  return true;
}

}  // namespace za
