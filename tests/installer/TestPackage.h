#pragma once
// Writes installer files for tests: a program image, archives and a package
// trailer laid out byte for byte, with hooks for damaging any count or
// length. Built straight from the layout, independently of the loader.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace installer::testing {

struct TestLookup {
  std::string KeyPath;
  std::string ValueName;
};

struct TestTarget {
  std::string Name = "target";
  std::uint8_t Required = 1;
  std::string Folder;  // "System32" selects the system folder
  std::vector<TestLookup> Lookups;
  std::int64_t ArchiveOffset = 0;
  std::int64_t ArchiveSize = 0;
  std::int32_t FileCount = 0;
  // Byte that fills text areas behind the texts and the padding (leftovers
  // of a packaging tool).
  std::uint8_t Filler = 0;
};

struct TestPackage {
  std::vector<std::uint8_t> Image = std::vector<std::uint8_t>(64, 0x90);
  std::vector<std::vector<std::uint8_t>> Archives;  // placed after the image
  std::size_t Padding = 0;                          // zero bytes between the archives and the records
  std::string Description;
  std::vector<std::string> Watched;  // entry 1 first
  std::vector<TestTarget> Targets;   // record 1 (element 0) first
  std::uint8_t EntryFiller = 0;
  // Overrides of the stored counts and lengths, for damaged trailers.
  std::optional<std::int32_t> StoredL, StoredN, StoredM;
  std::optional<std::uint8_t> EntryLengthOverride;  // for entry 1

  // The whole file. When a target's ArchiveSize is 0 and an archive with the
  // same index exists, its offset and size are filled in.
  std::vector<std::uint8_t> Bytes() const {
    std::vector<std::uint8_t> out = Image;
    std::vector<std::pair<std::int64_t, std::int64_t>> placed;
    for (const auto& a : Archives) {
      placed.emplace_back(static_cast<std::int64_t>(out.size()), static_cast<std::int64_t>(a.size()));
      out.insert(out.end(), a.begin(), a.end());
    }
    out.insert(out.end(), Padding, 0);
    auto put32 = [&out](std::int32_t v) {
      auto u = static_cast<std::uint32_t>(v);
      for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(u >> (8 * i)));
    };
    auto text = [](std::vector<std::uint8_t>& rec, std::size_t at, const std::string& s, std::uint8_t filler) {
      rec[at] = static_cast<std::uint8_t>(s.size());
      for (std::size_t i = 0; i < 255; ++i) rec[at + 1 + i] = i < s.size() ? static_cast<std::uint8_t>(s[i]) : filler;
    };
    // Records from M down to 1, so record 1 lies directly in front of M.
    for (std::size_t r = Targets.size(); r-- > 0;) {
      const TestTarget& t = Targets[r];
      std::vector<std::uint8_t> rec(16928, t.Filler);
      text(rec, 0, t.Name, t.Filler);
      rec[256] = t.Required;
      text(rec, 257, t.Folder, t.Filler);
      for (std::size_t k = 0; k < 32; ++k) {
        const TestLookup l = k < t.Lookups.size() ? t.Lookups[k] : TestLookup{};
        text(rec, 513 + 512 * k, l.KeyPath, t.Filler);
        text(rec, 513 + 512 * k + 256, l.ValueName, t.Filler);
      }
      std::int64_t offset = t.ArchiveOffset, size = t.ArchiveSize;
      if (size == 0 && r < placed.size()) std::tie(offset, size) = placed[r];
      for (int i = 0; i < 8; ++i)
        rec[16904 + i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(offset) >> (8 * i));
      for (int i = 0; i < 8; ++i)
        rec[16912 + i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(size) >> (8 * i));
      for (int i = 0; i < 4; ++i)
        rec[16920 + i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(t.FileCount) >> (8 * i));
      out.insert(out.end(), rec.begin(), rec.end());
    }
    put32(StoredM.value_or(static_cast<std::int32_t>(Targets.size())));
    for (std::size_t e = Watched.size(); e-- > 0;) {
      std::vector<std::uint8_t> entry(128, EntryFiller);
      entry[0] = (e == 0 && EntryLengthOverride) ? *EntryLengthOverride : static_cast<std::uint8_t>(Watched[e].size());
      for (std::size_t i = 0; i < Watched[e].size() && i < 127; ++i)
        entry[1 + i] = static_cast<std::uint8_t>(Watched[e][i]);
      out.insert(out.end(), entry.begin(), entry.end());
    }
    put32(StoredN.value_or(static_cast<std::int32_t>(Watched.size())));
    out.insert(out.end(), Description.begin(), Description.end());
    put32(StoredL.value_or(static_cast<std::int32_t>(Description.size())));
    return out;
  }
};

}  // namespace installer::testing
