// The progress line of zaextract: its text from counts and a width, and the
// redrawing on a terminal stream.

#include <gtest/gtest.h>

#include <sstream>

#include "ProgressLine.h"
#include "ZaExtractProgressDrawings.h"

namespace za::tool {
namespace {

// Checks the progress line at two levels: functions that turn counts and a width into text, and
// ProgressLine, which redraws that text on a stream. Table rows compare FormatProgressBar's whole
// string, while ProgressLine gets a string stream for a terminal and made-up clock values, so no
// test has to wait. ProgressDrawings cuts the stream's text at the carriage returns, which lets a
// test count the redraws. Counts are given as items done, items in total, bytes done, bytes in
// total.
struct BarCase {
  const char* label;
  ProgressCounts counts;
  int width;
  std::string expected;
};

class FormatProgressBarTest : public ::testing::TestWithParam<BarCase> {};

TEST_P(FormatProgressBarTest, FitsTheWidth) {
  const BarCase& c = GetParam();
  const std::string bar = FormatProgressBar(c.counts, c.width);
  EXPECT_EQ(bar, c.expected);
  // A negative width counts as zero here; cast directly, it would become a huge limit that any
  // text meets.
  EXPECT_LE(bar.size(), static_cast<std::size_t>(c.width < 0 ? 0 : c.width));
}

// Bytes decide the percentage when there are any, otherwise items do. Filled cells round down: 3
// of 4 items over 15 cells is 11.25, drawn as 11.
INSTANTIATE_TEST_SUITE_P(
    Cases, FormatProgressBarTest,
    ::testing::Values(
        // 28 characters of counts leave 29 for the bar inside its brackets.
        BarCase{"HalfTheBytes", {1, 2, 512, 1024}, 60, "[##############---------------] 1/2 items  0.5/1.0 KiB   50%"},
        BarCase{"ItemsWhenNoBytes", {3, 4, 0, 0}, 40, "[###########----] 3/4 items  0/0 B   75%"},
        BarCase{"BytesOutweighItems", {1, 2, 100, 1000}, 40, "[#---------] 1/2 items  100/1000 B   10%"},
        BarCase{"DoneBeyondTotalIsFull", {5, 4, 2000, 1000}, 45, "[##############] 4/4 items  1000/1000 B  100%"},
        BarCase{"NothingToDoIsDone", {0, 0, 0, 0}, 40, "[###############] 0/0 items  0/0 B  100%"},
        BarCase{"TooNarrowForABar", {1, 2, 512, 1024}, 40, "1/2 items  0.5/1.0 KiB   50%"},
        BarCase{"CountsCutAtTheWidth", {1, 2, 512, 1024}, 12, "1/2 items  0"},
        BarCase{"NoWidth", {1, 2, 512, 1024}, 0, ""}),
    [](const auto& testInfo) { return std::string(testInfo.param.label); });

TEST(ByteRangeTextTest, SharesTheTotalsUnitAndRoundsDown) {
  constexpr std::int64_t kKiB = 1024, kMiB = kKiB * 1024, kGiB = kMiB * 1024;
  EXPECT_EQ(ByteRangeText(0, 0), "0/0 B");
  EXPECT_EQ(ByteRangeText(700, 1023), "700/1023 B");
  // 1023/1024 is 0.999, cut to 0.9 rather than rounded to 1.0, which would look finished.
  EXPECT_EQ(ByteRangeText(1023, 1024), "0.9/1.0 KiB");
  EXPECT_EQ(ByteRangeText(kMiB / 2, 4 * kMiB + kMiB / 2), "0.5/4.5 MiB");
  EXPECT_EQ(ByteRangeText(3 * kGiB - 1, 3 * kGiB), "2.9/3.0 GiB") << "not done until it is";
  EXPECT_EQ(ByteRangeText(-5, 10), "0/10 B");
  EXPECT_EQ(ProgressPercent({0, 1, INT64_MAX - 1, INT64_MAX}), 99) << "no overflow near the top";
}

TEST(ProgressLineTest, RedrawsAtMostEveryIntervalUnlessForced) {
  std::ostringstream out;
  ProgressLine line(out, 61);
  const ProgressLine::Clock::time_point t0{};
  line.Show({0, 2, 0, 1024}, t0);
  line.Show({1, 2, 512, 1024}, t0 + std::chrono::milliseconds(50));
  EXPECT_EQ(test::ProgressDrawings(out.str()).size(), 1u) << "too soon after the first drawing";
  // Exactly one interval after the first drawing is late enough. The next call comes 1 ms later
  // and is drawn because it is forced.
  line.Show({1, 2, 512, 1024}, t0 + ProgressLine::kInterval);
  line.Show({2, 2, 1024, 1024}, t0 + ProgressLine::kInterval + std::chrono::milliseconds(1), true);
  const auto drawings = test::ProgressDrawings(out.str());
  ASSERT_EQ(drawings.size(), 3u);
  EXPECT_EQ(drawings[1], "[##############---------------] 1/2 items  0.5/1.0 KiB   50%");
  for (const auto& d : drawings) EXPECT_EQ(d.size(), 60u) << "one column short of the terminal: " << d;
}

TEST(ProgressLineTest, ClearBlanksWhatWasDrawnAndShorterLinesCoverLongerOnes) {
  std::ostringstream out;
  ProgressLine line(out, 30);
  line.Clear();
  EXPECT_EQ(out.str(), "") << "nothing shown, nothing to clear";
  const ProgressLine::Clock::time_point t0{};
  line.Show({1, 2, 512, 1024}, t0);  // 28 characters, no bar
  // Forced, since the time has not moved on. The new text has 23 characters against 28 before, so
  // five blanks must follow it to cover the old end.
  line.Show({1, 2, 5, 10}, t0, true);
  EXPECT_EQ(out.str(), "\r1/2 items  0.5/1.0 KiB   50%\r1/2 items  5/10 B   50%     ");
  out.str("");
  line.Clear();
  EXPECT_EQ(out.str(), "\r" + std::string(23, ' ') + "\r") << "the padding of the last drawing is blank already";
  out.str("");
  line.Clear();
  EXPECT_EQ(out.str(), "");
}

}  // namespace
}  // namespace za::tool
