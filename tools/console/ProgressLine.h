#pragma once
// The progress line of the command-line tools (zaextract -x and -t, zapack
// build): its text, made from counts and a width, and the line on the
// terminal that is redrawn in place.

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>

namespace za::tool {

struct ProgressCounts {
  std::int64_t itemsDone = 0;
  std::int64_t itemsTotal = 0;
  std::int64_t bytesDone = 0;
  std::int64_t bytesTotal = 0;
};

// The share done, 0..100, by bytes; by items when there are no bytes to do.
// Done counts beyond their totals count as the totals.
int ProgressPercent(const ProgressCounts& counts);

// "done/total unit", both in the unit the total needs: "700/900 B",
// "0.5/4.5 MiB".
std::string ByteRangeText(std::int64_t done, std::int64_t total);

// The progress line, at most width characters:
//   "[#####-----] 3/12 items  1.2/4.5 MiB  27%"
// The bar takes what the counts leave of the width and is left out when that
// is too little for it; the counts are cut at the width when even they do
// not fit.
std::string FormatProgressBar(const ProgressCounts& counts, int width);

// A progress line on a terminal stream: each drawing returns to the start of
// the line and overwrites the one before.
class ProgressLine {
 public:
  using Clock = std::chrono::steady_clock;
  // The least time between two drawings.
  static constexpr std::chrono::milliseconds kInterval{100};

  // out must outlive the line; columns is the terminal's width (the line
  // stays one short of it, so that the cursor never wraps).
  ProgressLine(std::ostream& out, int columns);
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // Draws counts unless the last drawing is less than kInterval old at now;
  // force draws regardless.
  void Show(const ProgressCounts& counts, Clock::time_point now, bool force = false);
  // Blanks the line and returns the cursor to its start, so that other text
  // can follow; does nothing when no line is shown.
  void Clear();

 private:
  std::ostream& m_out;
  int m_width;
  std::size_t m_shownLength = 0;
  bool m_drawn = false;
  Clock::time_point m_lastDrawing;
};

}  // namespace za::tool
