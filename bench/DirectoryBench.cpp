// Opening archives held in memory: the directory read with its name index,
// the end-record scan, the archive-start probe and the rebuild scan. Each is
// run over a range of sizes so that Google Benchmark can fit its complexity.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "TestZipBuilder.h"
#include "ZAStream.h"
#include "ZipArchiver.h"

namespace {

using za::TZAMemoryStream;
using za::TZipArchiver;
using za::test::TestZipBuilder;

std::vector<std::uint8_t> ArchiveOf(std::int64_t entries) {
  TestZipBuilder builder;
  for (std::int64_t i = 0; i < entries; ++i)
    builder.AddFile("folder" + std::to_string(i % 97) + "/file" + std::to_string(i) + ".txt", "x");
  if (entries > 65535) builder.Zip64Records();
  return builder.Build().bytes;
}

// Opening: end record, directory, names and the archive-start probe. Past a
// few hundred thousand entries the time per entry rises: the entry arrays
// outgrow the allocator's reuse and every run faults in fresh pages, which
// are costly on a virtual machine. The instruction count stays linear
// (callgrind).
void BM_OpenArchive(benchmark::State& state) {
  const auto bytes = ArchiveOf(state.range(0));
  TZAMemoryStream stream(bytes);  // opening only reads it
  for (auto _ : state) {
    TZipArchiver archiver;
    archiver.OpenArchiveStream(stream, false);
    benchmark::DoNotOptimize(archiver.DirManager()->Entries.EntryCount());
  }
  state.SetComplexityN(state.range(0));
  state.counters["entries/s"] =
      benchmark::Counter(static_cast<double>(state.range(0)), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_OpenArchive)
    ->RangeMultiplier(4)
    ->Range(1 << 10, 1 << 18)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

// Opening and one name lookup, which builds the hash table.
void BM_OpenAndLookUp(benchmark::State& state) {
  const auto bytes = ArchiveOf(state.range(0));
  TZAMemoryStream stream(bytes);  // opening only reads it
  for (auto _ : state) {
    TZipArchiver archiver;
    archiver.OpenArchiveStream(stream, false);
    benchmark::DoNotOptimize(archiver.DirManager()->Entries.FindName(u"folder1/file1.txt"));
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_OpenAndLookUp)->Arg(100000)->Unit(benchmark::kMillisecond);

// A stream of noise with an empty archive at its end: the end-record scan
// reads one tail window however large the stream is.
void BM_EndRecordScan(benchmark::State& state) {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(state.range(0)), 0x5A);
  const auto empty = TestZipBuilder().Build().bytes;
  bytes.insert(bytes.end(), empty.begin(), empty.end());
  TZAMemoryStream stream(bytes);
  for (auto _ : state) {
    za::TZADirManager manager(stream, nullptr, false);
    benchmark::DoNotOptimize(manager.FindEndRecord());
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_EndRecordScan)->RangeMultiplier(8)->Range(1 << 16, 1 << 25)->Complexity(benchmark::o1);

// An archive behind a prefix full of false local-header signatures: the
// archive-start probe must pass each of them once.
void BM_ArchiveStartProbe(benchmark::State& state) {
  std::string prefix = "MZ";  // not a header itself, so the probe cannot stop at offset 0
  while (prefix.size() < static_cast<std::size_t>(state.range(0))) prefix += "PK\x03\x04junk....";
  const auto bytes = TestZipBuilder().Prefix(prefix).AddFile("a.txt", "alpha").Build().bytes;
  TZAMemoryStream stream(bytes);  // opening only reads it
  for (auto _ : state) {
    TZipArchiver archiver;
    archiver.OpenArchiveStream(stream, false);
    benchmark::DoNotOptimize(archiver.DirManager()->ArchiveStart);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ArchiveStartProbe)->RangeMultiplier(4)->Range(1 << 16, 1 << 24)->Complexity(benchmark::oN);

// A stream without a directory: the rebuild scans it whole. Half of it is
// local headers of streamed items with no descriptor anywhere, the worst
// case for the descriptor search.
void BM_RebuildScan(benchmark::State& state) {
  std::vector<std::uint8_t> bytes;
  za::test::TestEntry streamed;
  streamed.name = "s";
  streamed.data = "data";
  streamed.flags = 0x0008;
  const auto one = TestZipBuilder().Add(streamed).Build();
  const auto local = std::vector<std::uint8_t>(one.bytes.begin(), one.bytes.begin() + one.centralOffset);
  while (bytes.size() < static_cast<std::size_t>(state.range(0))) {
    bytes.insert(bytes.end(), local.begin(), local.end());
    bytes.insert(bytes.end(), 64, 0x11);
  }
  TZAMemoryStream stream(bytes);  // opening only reads it
  for (auto _ : state) {
    TZipArchiver archiver;
    archiver.OpenArchiveStream(stream, false);
    benchmark::DoNotOptimize(archiver.DirManager()->Entries.EntryCount());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_RebuildScan)
    ->RangeMultiplier(4)
    ->Range(1 << 16, 1 << 24)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
