// The memory, slice and buffered streams, and how often the buffered one
// reads its base.

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "ZAStream.h"

namespace za {
namespace {

// Exercises three TZAStream kinds over known bytes: one that holds its bytes in memory, a
// read-only window onto a range of another stream, and a read-only buffer in front of another
// stream. CountingStream sits beneath the buffered one and forwards to a memory stream while
// counting reads, so the tests can check cost as well as content. The slice and the buffered view
// are given their base by the test, which declares it first so that it outlives them.
std::vector<std::uint8_t> Bytes(const char* text) { return std::vector<std::uint8_t>(text, text + std::strlen(text)); }

TEST(MemoryStreamTest, ReadsWritesSeeksAndResizes) {
  TZAMemoryStream s(Bytes("hello"));
  char buf[8] = {};
  EXPECT_EQ(s.Read(buf, 3), 3u);
  EXPECT_EQ(std::string(buf, 3), "hel");
  EXPECT_EQ(s.Seek(-1, TSeekOrigin::soEnd), 4);
  EXPECT_EQ(s.Read(buf, 8), 1u) << "a read stops at the end";
  EXPECT_EQ(s.Read(buf, 8), 0u);
  // Positions beyond the end are allowed. Writing one byte at 7 after the five of hello gives size
  // 8, with bytes 5 and 6 zero.
  s.SetPosition(7);
  s.WriteBuffer("!", 1);
  EXPECT_EQ(s.Size(), 8) << "writing past the end fills the gap with zeros";
  EXPECT_EQ(s.Bytes()[5], 0);
  // Shrinking pulls the position back from 8 to the new end, 2, so the seek by -3 below would land
  // at -1 and throws.
  s.SetSize(2);
  EXPECT_EQ(s.Position(), 2);
  EXPECT_THROW(s.Seek(-3, TSeekOrigin::soCurrent), EStreamError);
  s.SetPosition(0);
  // ReadBuffer demands the full count: 2 bytes remain and 3 are asked, where Read would simply
  // return 2.
  EXPECT_THROW(s.ReadBuffer(buf, 3), EReadError);
}

TEST(SliceStreamTest, SeesOnlyItsRangeAndNeverWrites) {
  TZAMemoryStream base(Bytes("0123456789"));
  TZASliceStream slice(base, 3, 4);
  EXPECT_EQ(slice.Size(), 4);
  char buf[8] = {};
  EXPECT_EQ(slice.Read(buf, 8), 4u);
  EXPECT_EQ(std::string(buf, 4), "3456");
  slice.Seek(-2, TSeekOrigin::soEnd);
  base.SetPosition(0);  // the base's own position does not matter
  EXPECT_EQ(slice.Read(buf, 8), 2u);
  EXPECT_EQ(std::string(buf, 2), "56");
  EXPECT_THROW(slice.Write("x", 1), EStreamError);
  EXPECT_THROW(slice.SetSize(1), EStreamError);
  EXPECT_THROW(TZASliceStream(base, -1, 2), EStreamError);

  TZASliceStream pastEnd(base, 8, 10);  // a range longer than the base reads what is there
  EXPECT_EQ(pastEnd.Read(buf, 8), 2u);
}

// Counts the reads that reach it.
class CountingStream final : public TZAStream {
 public:
  explicit CountingStream(std::vector<std::uint8_t> bytes) : m_inner(std::move(bytes)) {}
  std::size_t Read(void* buffer, std::size_t count) override {
    ++reads;
    return m_inner.Read(buffer, count);
  }
  std::size_t Write(const void* buffer, std::size_t count) override { return m_inner.Write(buffer, count); }
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override { return m_inner.Seek(offset, origin); }
  std::int64_t Size() override { return m_inner.Size(); }
  void SetSize(std::int64_t newSize) override { m_inner.SetSize(newSize); }
  int reads = 0;

 private:
  TZAMemoryStream m_inner;
};

TEST(BufferedReadStreamTest, ReadsWhatTheBaseHoldsWhereverItSeeks) {
  std::vector<std::uint8_t> bytes(300000);
  std::mt19937 random(3);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
  CountingStream base(bytes);
  TZABufferedReadStream view(base, 4096);
  EXPECT_EQ(view.Size(), 300000);
  std::vector<std::uint8_t> got(20000);
  for (int i = 0; i < 500; ++i) {
    // Offsets run up to 309999, so some reads start past the end; the expected count tests for
    // that first because 300000 - offset would wrap around in unsigned arithmetic.
    const auto offset = static_cast<std::size_t>(random() % 310000);
    const auto position = static_cast<std::int64_t>(offset);
    const std::size_t count = i % 10 == 0 ? 9000 : random() % 300;  // some reads larger than the buffer
    view.SetPosition(position);
    const std::size_t n = view.Read(got.data(), count);
    const std::size_t expected = offset >= 300000 ? 0 : std::min<std::size_t>(count, 300000 - offset);
    ASSERT_EQ(n, expected) << "at " << position;
    ASSERT_TRUE(std::equal(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(n),
                           bytes.begin() + static_cast<std::ptrdiff_t>(offset)));
    EXPECT_EQ(view.Position(), position + static_cast<std::int64_t>(n));
  }
  EXPECT_THROW(view.Write("x", 1), EStreamError);
  EXPECT_THROW(view.SetSize(1), EStreamError);
}

TEST(BufferedReadStreamTest, SmallReadsInOrderCostOneBaseReadPerBuffer) {
  CountingStream base(std::vector<std::uint8_t>(100000, 7));
  TZABufferedReadStream view(base, 10000);
  std::uint8_t chunk[30];
  while (view.Read(chunk, sizeof chunk) != 0) view.Seek(10, TSeekOrigin::soCurrent);
  // Each round uses 40 bytes, 30 read and 10 skipped. 100000 bytes fill ten buffers of 10000, and
  // the limit of 12 leaves room for reads that find the end.
  EXPECT_LE(base.reads, 12);
}

TEST(BufferedReadStreamTest, LargeReadsOffTheBuffersGridCostOneBaseReadEach) {
  // A header's worth through the buffer, then item data in pieces of the
  // buffer's size: each piece is one read of the base, with the right bytes.
  std::vector<std::uint8_t> bytes(100000);
  // The i * 7 term alone repeats every 256 bytes, so each 4096-byte piece would look the same and
  // a misplaced read could pass; the i / 251 term breaks that.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  CountingStream base(bytes);
  TZABufferedReadStream view(base, 4096);
  std::vector<std::uint8_t> got(4096);
  ASSERT_EQ(view.Read(got.data(), 30), 30u);
  const int before = base.reads;
  std::size_t at = 30;
  for (int piece = 0; piece < 20; ++piece) {
    ASSERT_EQ(view.Read(got.data(), got.size()), got.size());
    ASSERT_TRUE(std::equal(got.begin(), got.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at))) << piece;
    at += got.size();
  }
  // Twenty pieces, with one spare read allowed.
  EXPECT_LE(base.reads - before, 21);
}

}  // namespace
}  // namespace za
