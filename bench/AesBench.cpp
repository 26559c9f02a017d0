// AES-256 items: an archive of many small encrypted files, as installers
// and backups of configuration folders hold them. Each item derives its
// keys on its own (PBKDF2-HMAC-SHA1, 1000 rounds, a salt of its own), so
// the key derivation, not the data, sets the time of such an archive; the
// engine derives the next items' keys on the other processors meanwhile.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "TestAesEntry.h"
#include "TestZipBuilder.h"
#include "WideStrUtils.h"
#include "ZAStream.h"
#include "ZipArchiver.h"

namespace {

using za::test::TestEntry;
using za::test::TestZipBuilder;

constexpr const char* kPassword = "bench password";

// count items of 200 to 2,000 bytes in a few folders.
std::vector<std::uint8_t> AesArchive(std::int64_t count) {
  std::mt19937 random(7);
  TestZipBuilder builder;
  for (std::int64_t i = 0; i < count; ++i) {
    const std::string name = "folder" + std::to_string(i % 13) + "/item" + std::to_string(i) + ".cfg";
    TestEntry e = za::test::AesStoredEntry(name, std::string(200 + random() % 1800, static_cast<char>('a' + i % 26)),
                                           kPassword, random);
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
