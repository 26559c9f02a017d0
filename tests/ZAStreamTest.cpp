/*
 * Checks the in-memory stream and the slice stream, which shows a fixed range of another stream.
 * Each test takes its stream through a series of calls, so later expectations rest on the position
 * and size that earlier calls left.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ZAStream.h"

namespace za {
namespace {

std::vector<std::uint8_t> Bytes(const char* text) { return std::vector<std::uint8_t>(text, text + std::strlen(text)); }

TEST(MemoryStreamTest, ReadsWritesSeeksAndResizes) {
  TZAMemoryStream s(Bytes("hello"));
  char buf[8] = {};
  EXPECT_EQ(s.Read(buf, 3), 3u);
  EXPECT_EQ(std::string(buf, 3), "hel");
  EXPECT_EQ(s.Seek(-1, TSeekOrigin::soEnd), 4);
  EXPECT_EQ(s.Read(buf, 8), 1u) << "a read stops at the end";
  EXPECT_EQ(s.Read(buf, 8), 0u);
  // Position 7 is two past the five bytes, so the write leaves zeros at 5 and 6.
  s.SetPosition(7);
  s.WriteBuffer("!", 1);
  EXPECT_EQ(s.Size(), 8) << "writing past the end fills the gap with zeros";
  EXPECT_EQ(s.Bytes()[5], 0);
  s.SetSize(2);
  EXPECT_EQ(s.Position(), 2);
  EXPECT_THROW(s.Seek(-3, TSeekOrigin::soCurrent), EStreamError);
  s.SetPosition(0);
  // Only two bytes are left: Read would return 2, but ReadBuffer takes all or throws.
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

}  // namespace
}  // namespace za
