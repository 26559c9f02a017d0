// The primitives of ZipArchiverAesCrypto.h on Windows' CNG (bcrypt.dll).
// The library is loaded at run time from the system folder, never from the
// program's or the current folder or the PATH, and its functions are looked
// up by name: the programs import nothing of it, so they start on every
// supported Windows, and an operation whose function the system lacks fails
// with a reason that names it (BCryptDeriveKeyPBKDF2 came with Windows 7).
//
// Key and hash objects live in buffers this code allocates (systems before
// Windows 7 do not allocate them themselves); the buffers are wiped with
// WipeSecret after the object is destroyed. The algorithm providers
// are opened once and stay open for the life of the process.

#include <windows.h>
// After windows.h, which it needs.
#include <bcrypt.h>

#include <climits>
#include <cstdio>
#include <string>
#include <type_traits>

#include "WideText_win32.h"
#include "ZAUserInteractionSecret.h"
#include "ZipArchiverAesCrypto.h"

namespace za {
namespace {

// A function of a loaded library, or null. Through void(*)(), the one
// function type any other converts to and from without a warning.
template <typename Fn>
Fn LibraryFunction(HMODULE module, const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(::GetProcAddress(module, name)));
}

std::string StatusReason(const char* what, NTSTATUS status) {
  char text[32] = {};
  std::snprintf(text, sizeof text, " (status 0x%08lX)", static_cast<unsigned long>(status));
  return std::string(what) + text;
}

// bcrypt.dll of the system folder, its functions and the three providers:
// AES in ECB mode, SHA-1 for HMAC (also the PRF of PBKDF2). Made once, on
// first use; what failed is kept as the reason of every later call.
class TBcrypt {
 public:
  decltype(&::BCryptOpenAlgorithmProvider) OpenAlgorithmProvider = nullptr;
  decltype(&::BCryptGetProperty) GetProperty = nullptr;
  decltype(&::BCryptSetProperty) SetProperty = nullptr;
  decltype(&::BCryptGenerateSymmetricKey) GenerateSymmetricKey = nullptr;
  decltype(&::BCryptDestroyKey) DestroyKey = nullptr;
  decltype(&::BCryptEncrypt) Encrypt = nullptr;
  decltype(&::BCryptCreateHash) CreateHash = nullptr;
  decltype(&::BCryptHashData) HashData = nullptr;
  decltype(&::BCryptFinishHash) FinishHash = nullptr;
  decltype(&::BCryptDestroyHash) DestroyHash = nullptr;
  // Windows 7 and later; null before.
  decltype(&::BCryptDeriveKeyPBKDF2) DeriveKeyPBKDF2 = nullptr;

  BCRYPT_ALG_HANDLE Aes = nullptr;
  BCRYPT_ALG_HANDLE HmacSha1 = nullptr;
  ULONG AesObjectSize = 0;
  ULONG HmacObjectSize = 0;
  // Empty when Aes and HmacSha1 are usable.
  std::string Failure;

  static const TBcrypt& Get() {
    static const TBcrypt instance;
    return instance;
  }

 private:
  TBcrypt() {
    const std::u16string folder = SystemFolderW();
    if (folder.empty()) {
      Failure = "the system folder is unknown, so bcrypt.dll cannot be loaded";
      return;
    }
    // A full path: the loader looks nowhere else.
    const std::u16string path = folder + u"\\bcrypt.dll";
    const HMODULE module = ::LoadLibraryW(WidePtr(path));
    if (module == nullptr) {
      Failure = "bcrypt.dll of the system folder cannot be loaded (error " + std::to_string(::GetLastError()) + ")";
      return;
    }
    // The library stays loaded: the providers below are never closed.
    const char* missing = nullptr;
    auto look = [&](auto& fn, const char* name) {
      fn = LibraryFunction<std::remove_reference_t<decltype(fn)>>(module, name);
      if (fn == nullptr && missing == nullptr) missing = name;
    };
    look(OpenAlgorithmProvider, "BCryptOpenAlgorithmProvider");
    look(GetProperty, "BCryptGetProperty");
    look(SetProperty, "BCryptSetProperty");
    look(GenerateSymmetricKey, "BCryptGenerateSymmetricKey");
    look(DestroyKey, "BCryptDestroyKey");
    look(Encrypt, "BCryptEncrypt");
    look(CreateHash, "BCryptCreateHash");
    look(HashData, "BCryptHashData");
    look(FinishHash, "BCryptFinishHash");
    look(DestroyHash, "BCryptDestroyHash");
    if (missing != nullptr) {
      Failure = std::string("bcrypt.dll has no ") + missing;
      return;
    }
    DeriveKeyPBKDF2 = LibraryFunction<decltype(DeriveKeyPBKDF2)>(module, "BCryptDeriveKeyPBKDF2");

    NTSTATUS status = OpenAlgorithmProvider(&Aes, BCRYPT_AES_ALGORITHM, nullptr, 0);
    if (!BCRYPT_SUCCESS(status)) {
      Aes = nullptr;
      Failure = StatusReason("AES is not available", status);
      return;
    }
    wchar_t ecb[] = BCRYPT_CHAIN_MODE_ECB;
    status = SetProperty(Aes, BCRYPT_CHAINING_MODE, reinterpret_cast<PUCHAR>(ecb), sizeof ecb, 0);
    if (!BCRYPT_SUCCESS(status)) {
      Failure = StatusReason("AES: ECB mode is not available", status);
      return;
    }
    if (!ObjectSize(Aes, AesObjectSize, "AES")) return;
    status = OpenAlgorithmProvider(&HmacSha1, BCRYPT_SHA1_ALGORITHM, nullptr, BCRYPT_ALG_HANDLE_HMAC_FLAG);
    if (!BCRYPT_SUCCESS(status)) {
      HmacSha1 = nullptr;
      Failure = StatusReason("HMAC-SHA1 is not available", status);
      return;
    }
    ObjectSize(HmacSha1, HmacObjectSize, "HMAC-SHA1");
  }

  bool ObjectSize(BCRYPT_ALG_HANDLE algorithm, ULONG& size, const char* name) {
    DWORD value = 0;
    ULONG written = 0;
    const NTSTATUS status =
        GetProperty(algorithm, BCRYPT_OBJECT_LENGTH, reinterpret_cast<PUCHAR>(&value), sizeof value, &written, 0);
    if (!BCRYPT_SUCCESS(status) || written != sizeof value) {
      Failure = StatusReason((std::string(name) + ": the object size is unknown").c_str(), status);
      return false;
    }
    size = value;
    return true;
  }
};

// The providers, or null with reason.
const TBcrypt* Providers(std::string& reason) {
  const TBcrypt& bcrypt = TBcrypt::Get();
  if (!bcrypt.Failure.empty()) {
    reason = bcrypt.Failure;
    return nullptr;
  }
  return &bcrypt;
}

// A buffer for a key or hash object, wiped before it is freed (by its
// allocator) and whenever the object in it is destroyed.
class TObjectBuffer {
 public:
  PUCHAR Data() { return m_bytes.data(); }
  ULONG Size() const { return static_cast<ULONG>(m_bytes.size()); }
  void Allocate(ULONG size) {
    Wipe();
    m_bytes.assign(size, 0);
  }
  void Wipe() noexcept { WipeString(m_bytes); }

 private:
  TZASecretBuffer<UCHAR> m_bytes;
};

// CNG counts bytes in ULONG: a pointer for an empty span that it reads no
// byte of (some versions refuse null).
PUCHAR BytesOf(std::span<const std::uint8_t> bytes) {
  static UCHAR none = 0;
  return bytes.empty() ? &none : const_cast<PUCHAR>(bytes.data());
}

}  // namespace

bool DerivePbkdf2HmacSha1(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
                          std::uint32_t iterations, std::span<std::uint8_t> out, std::string& reason) {
  const TBcrypt* bcrypt = Providers(reason);
  if (bcrypt == nullptr) return false;
  if (bcrypt->DeriveKeyPBKDF2 == nullptr) {
    reason = "key derivation needs BCryptDeriveKeyPBKDF2 of bcrypt.dll (Windows 7 or later)";
    return false;
  }
  if (password.size() > ULONG_MAX || salt.size() > ULONG_MAX || out.size() > ULONG_MAX || out.empty() ||
      iterations == 0) {
    reason = "PBKDF2: a size or the iteration count is out of range";
    return false;
  }
  const NTSTATUS status = bcrypt->DeriveKeyPBKDF2(
      bcrypt->HmacSha1, BytesOf(password), static_cast<ULONG>(password.size()), BytesOf(salt),
      static_cast<ULONG>(salt.size()), iterations, out.data(), static_cast<ULONG>(out.size()), 0);
  if (!BCRYPT_SUCCESS(status)) {
    reason = StatusReason("PBKDF2-HMAC-SHA1 failed", status);
    return false;
  }
  return true;
}

bool ConstantTimeEqual(const void* a, const void* b, std::size_t size) noexcept {
  const volatile unsigned char* x = static_cast<const volatile unsigned char*>(a);
  const volatile unsigned char* y = static_cast<const volatile unsigned char*>(b);
  unsigned char difference = 0;
  for (std::size_t i = 0; i < size; ++i) difference = static_cast<unsigned char>(difference | (x[i] ^ y[i]));
  return difference == 0;
}

// ---------------------------------------------------------------- AES-ECB

struct TAesBlockEncryptor::TImpl {
  BCRYPT_KEY_HANDLE Key = nullptr;
  TObjectBuffer Object;

  void Drop() {
    if (Key != nullptr) TBcrypt::Get().DestroyKey(Key);
    Key = nullptr;
    Object.Wipe();
  }
  ~TImpl() { Drop(); }
};

TAesBlockEncryptor::TAesBlockEncryptor() : m_impl(std::make_unique<TImpl>()) {}
TAesBlockEncryptor::~TAesBlockEncryptor() = default;

bool TAesBlockEncryptor::SetKey(std::span<const std::uint8_t> key, std::string& reason) {
  m_impl->Drop();
  if (key.size() != 16 && key.size() != 24 && key.size() != 32) {
    reason = "AES: the key must have 16, 24 or 32 bytes";
    return false;
  }
  const TBcrypt* bcrypt = Providers(reason);
  if (bcrypt == nullptr) return false;
  m_impl->Object.Allocate(bcrypt->AesObjectSize);
  const NTSTATUS status =
      bcrypt->GenerateSymmetricKey(bcrypt->Aes, &m_impl->Key, m_impl->Object.Data(), m_impl->Object.Size(),
                                   BytesOf(key), static_cast<ULONG>(key.size()), 0);
  if (!BCRYPT_SUCCESS(status)) {
    m_impl->Key = nullptr;
    m_impl->Object.Wipe();
    reason = StatusReason("AES: the key was refused", status);
    return false;
  }
  return true;
}

bool TAesBlockEncryptor::EncryptBlocks(const std::uint8_t* in, std::uint8_t* out, std::size_t blocks,
                                       std::string& reason) {
  if (m_impl->Key == nullptr) {
    reason = "AES: no key";
    return false;
  }
  const TBcrypt& bcrypt = TBcrypt::Get();
  // Sizes are ULONG: large calls go in slices of whole blocks.
  constexpr std::size_t kMaxSlice = (ULONG_MAX / kAesBlockSize) * kAesBlockSize;
  std::size_t left = blocks * kAesBlockSize;
  while (left != 0) {
    const std::size_t slice = left < kMaxSlice ? left : kMaxSlice;
    ULONG written = 0;
    const NTSTATUS status = bcrypt.Encrypt(m_impl->Key, const_cast<PUCHAR>(in), static_cast<ULONG>(slice), nullptr,
                                           nullptr, 0, out, static_cast<ULONG>(slice), &written, 0);
    if (!BCRYPT_SUCCESS(status) || written != slice) {
      reason = StatusReason("AES encryption failed", status);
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
  BCRYPT_HASH_HANDLE Hash = nullptr;
  TObjectBuffer Object;

  void Drop() {
    if (Hash != nullptr) TBcrypt::Get().DestroyHash(Hash);
    Hash = nullptr;
    Object.Wipe();
  }
  ~TImpl() { Drop(); }
};

THmacSha1::THmacSha1() : m_impl(std::make_unique<TImpl>()) {}
THmacSha1::~THmacSha1() = default;

bool THmacSha1::Start(std::span<const std::uint8_t> key, std::string& reason) {
  m_impl->Drop();
  const TBcrypt* bcrypt = Providers(reason);
  if (bcrypt == nullptr) return false;
  if (key.size() > ULONG_MAX) {
    reason = "HMAC-SHA1: the key is too long";
    return false;
  }
  m_impl->Object.Allocate(bcrypt->HmacObjectSize);
  const NTSTATUS status = bcrypt->CreateHash(bcrypt->HmacSha1, &m_impl->Hash, m_impl->Object.Data(),
                                             m_impl->Object.Size(), BytesOf(key), static_cast<ULONG>(key.size()), 0);
  if (!BCRYPT_SUCCESS(status)) {
    m_impl->Hash = nullptr;
    m_impl->Object.Wipe();
    reason = StatusReason("HMAC-SHA1: the key was refused", status);
    return false;
  }
  return true;
}

bool THmacSha1::Update(const std::uint8_t* data, std::size_t count, std::string& reason) {
  if (m_impl->Hash == nullptr) {
    reason = "HMAC-SHA1: not started";
    return false;
  }
  const TBcrypt& bcrypt = TBcrypt::Get();
  while (count != 0) {
    const ULONG slice = count < ULONG_MAX ? static_cast<ULONG>(count) : ULONG_MAX;
    const NTSTATUS status = bcrypt.HashData(m_impl->Hash, const_cast<PUCHAR>(data), slice, 0);
    if (!BCRYPT_SUCCESS(status)) {
      reason = StatusReason("HMAC-SHA1 failed", status);
      return false;
    }
    data += slice;
    count -= slice;
  }
  return true;
}

bool THmacSha1::Final(std::uint8_t (&code)[kSha1DigestSize], std::string& reason) {
  if (m_impl->Hash == nullptr) {
    reason = "HMAC-SHA1: not started";
    return false;
  }
  const NTSTATUS status = TBcrypt::Get().FinishHash(m_impl->Hash, code, sizeof code, 0);
  // A finished hash object cannot go on (reusable ones need Windows 8).
  m_impl->Drop();
  if (!BCRYPT_SUCCESS(status)) {
    reason = StatusReason("HMAC-SHA1 failed", status);
    return false;
  }
  return true;
}

}  // namespace za
