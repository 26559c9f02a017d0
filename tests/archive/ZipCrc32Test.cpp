// The CRC-32 of the build (ISA-L natively) against zlib's.

#include "ZipCrc32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <vector>

#include "TestZipBuilder.h"

namespace za {
namespace {

// Compares UpdateCrc32 with zlib's crc32_z over shifted starts and varied lengths, first in one
// call, then chained with the first result seeding the second.
TEST(Crc32Test, MatchesZlibAtEveryLengthAlignmentAndSplit) {
  // Must cover the largest offset plus length, 7 + 69,000 = 69,007 bytes.
  const std::vector<std::uint8_t> data = test::MixedData(70'000, 8);
  for (std::size_t offset : {0, 1, 3, 7}) {
    for (std::size_t length : {0, 1, 15, 16, 63, 64, 65, 1000, 4096, 65537, 69'000}) {
      const std::uint8_t* p = data.data() + offset;
      const auto expected = static_cast<std::uint32_t>(crc32_z(0, p, length));
      EXPECT_EQ(UpdateCrc32(0, p, length), expected) << offset << "+" << length;
      // 65 splits into 21 and 44; lengths 0 and 1 make the first part empty.
      const std::size_t half = length / 3;
      EXPECT_EQ(UpdateCrc32(UpdateCrc32(0, p, half), p + half, length - half), expected) << offset << "+" << length;
    }
  }
}

}  // namespace
}  // namespace za
