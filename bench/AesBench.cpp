// AES-256 items: an archive of many small encrypted files, as installers
// and backups of configuration folders hold them. Each item derives its
// keys on its own (PBKDF2-HMAC-SHA1, 1000 rounds, a salt of its own), so
// the key derivation, not the data, sets the time of such an archive.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "TestZipBuilder.h"
#include "WideStrUtils.h"
#include "ZAStream.h"
#include "ZipArchiver.h"
#include "ZipArchiverAes.h"
#include "ZipArchiverAesCrypto.h"

namespace {

using za::test::TestEntry;
using za::test::TestZipBuilder;

constexpr std::uint8_t kStrength256 = 3;
constexpr std::uint16_t kAesExtraTag = 0x9901;
constexpr const char* kPassword = "bench password";

std::span<const std::uint8_t> BytesOf(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The 0x9901 block: AE-2, vendor "AE", AES-256, stored data inside.
std::string AesExtra() {
  std::string data;
  za::test::PutU16(data, za::kAesVersion2);
  data += "AE";
  data += static_cast<char>(kStrength256);
  za::test::PutU16(data, 0);
  return za::test::ExtraBlock(kAesExtraTag, data);
}

// A stored item's data under AES-256: salt, verifier, the data in counter
// mode (the decryptor is its own inverse), the authentication code.
std::string EncryptStored(const std::string& plain, std::mt19937& random) {
  std::string salt(za::AesSaltLen(kStrength256), '\0');
  for (char& c : salt) c = static_cast<char>(random());
  za::TAesKeys keys;
  std::string reason;
  if (!za::DeriveAesKeys(BytesOf(kPassword), kStrength256, BytesOf(salt), keys, reason))
    throw std::runtime_error(reason);
  za::TAesItemDecryptor cipher;
  if (cipher.Start(BytesOf(kPassword), kStrength256, BytesOf(salt), keys.Verifier) != za::TAesStart::Ready)
    throw std::runtime_error(cipher.FailureReason());
  std::string encrypted = plain;
  if (!cipher.Decrypt(reinterpret_cast<std::uint8_t*>(encrypted.data()), encrypted.size()))
    throw std::runtime_error(cipher.FailureReason());
  za::THmacSha1 hmac;
  std::uint8_t code[za::kSha1DigestSize] = {};
  if (!hmac.Start(keys.AuthenticationKey, reason) ||
      !hmac.Update(reinterpret_cast<const std::uint8_t*>(encrypted.data()), encrypted.size(), reason) ||
      !hmac.Final(code, reason))
    throw std::runtime_error(reason);
  return salt + std::string(reinterpret_cast<const char*>(keys.Verifier), za::kAesVerifierLen) + encrypted +
         std::string(reinterpret_cast<const char*>(code), za::kAesAuthCodeLen);
}

// count items of 200 to 2,000 bytes in a few folders.
std::vector<std::uint8_t> AesArchive(std::int64_t count) {
  std::mt19937 random(7);
  TestZipBuilder builder;
  for (std::int64_t i = 0; i < count; ++i) {
    TestEntry e;
    e.name = "folder" + std::to_string(i % 13) + "/item" + std::to_string(i) + ".cfg";
    e.data.assign(200 + random() % 1800, static_cast<char>('a' + i % 26));
    e.method = za::kMethodAes;
    e.flags = 0x0001;
    e.neededVersion = 51;
    e.centralExtra = e.localExtra = AesExtra();
    e.packed = EncryptStored(e.data, random);
    e.crcOverride = 0;  // AE-2
    builder.Add(e);
  }
  return builder.Build().bytes;
}

// The whole archive extracted into an empty folder (range(1) = 1) or
// tested (0): every item's keys derived, its data decrypted and checked.
void BM_AesItems(benchmark::State& state) {
  const std::int64_t count = state.range(0);
  const bool toFiles = state.range(1) != 0;
  const std::vector<std::uint8_t> bytes = AesArchive(count);
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("za-aes-bench-" + std::to_string(std::random_device()()));
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    state.ResumeTiming();
    za::TZAMemoryStream stream(bytes);
    za::TZipArchiver archiver;
    archiver.Password = kPassword;
    archiver.BaseDir = za::Utf8ToUtf16(folder.string());
    archiver.OpenArchiveStream(stream, false);
    archiver.FileMasks().Add(u"*.*");
    if (toFiles)
      archiver.ExtractMatchingFiles();
    else
      archiver.TestMatchingFiles();
    if (archiver.ProcessedCount() != count) state.SkipWithError("an item failed");
  }
  std::filesystem::remove_all(folder);
  state.counters["items/s"] =
      benchmark::Counter(static_cast<double>(count), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_AesItems)->ArgNames({"items", "files"})->Args({2000, 0})->Args({2000, 1})->Unit(benchmark::kMillisecond);

}  // namespace
