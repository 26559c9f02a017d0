// The progress line's text and its redrawing on the terminal.

#include "ProgressLine.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace za::tool {

namespace {

// Turns counts of items and bytes into one line of text and keeps it redrawn in place.
// FormatProgressBar builds the line from ProgressPercent and ByteRangeText, and ProgressLine
// writes it behind a carriage return. Show and Clear share m_shownLength, the length of the text
// now on the terminal, which tells them how much to blank.
constexpr int kMinBarInside = 10;

std::int64_t Bounded(std::int64_t done, std::int64_t total) { return std::clamp<std::int64_t>(done, 0, total); }

}  // namespace

int ProgressPercent(const ProgressCounts& counts) {
  const bool byBytes = counts.bytesTotal > 0;
  const std::int64_t total = byBytes ? counts.bytesTotal : counts.itemsTotal;
  // With neither bytes nor items to do, the work counts as finished.
  if (total <= 0) return 100;
  const std::int64_t done = Bounded(byBytes ? counts.bytesDone : counts.itemsDone, total);
  // In floating point because done * 100 overflows near the top of the
  // range; rounded down, and 100 only when finished.
  const auto percent = static_cast<int>(static_cast<double>(done) * 100.0 / static_cast<double>(total));
  // The cap at 99 is needed because very large counts can round to the same double as their total
  // and give 100 too early.
  return done < total ? std::min(percent, 99) : 100;
}

std::string ByteRangeText(std::int64_t done, std::int64_t total) {
  static constexpr std::array<const char*, 5> kUnits = {"B", "KiB", "MiB", "GiB", "TiB"};
  total = std::max<std::int64_t>(total, 0);
  done = Bounded(done, total);
  std::size_t unit = 0;
  double scale = 1;
  // The total alone picks the unit. 4718592 passes 1024 and 1048576 but not 1073741824, so it is
  // shown in MiB; beyond the last unit the number just grows.
  while (unit + 1 < kUnits.size() && static_cast<double>(total) >= scale * 1024) {
    scale *= 1024;
    ++unit;
  }
  char text[64];
  if (unit == 0) {
    std::snprintf(text, sizeof text, "%lld/%lld B", static_cast<long long>(done), static_cast<long long>(total));
  } else {
    // Rounded down, so that a range shows its total only when it is done.
    const auto tenths = [scale](std::int64_t n) {
      // Whole tenths of the unit: 4718592 * 10 / 1048576 is 45, printed as "4.5".
      return static_cast<long long>(static_cast<double>(n) * 10.0 / scale);
    };
    const long long d = tenths(done), t = tenths(total);
    std::snprintf(text, sizeof text, "%lld.%lld/%lld.%lld %s", d / 10, d % 10, t / 10, t % 10, kUnits[unit]);
  }
  return text;
}

std::string FormatProgressBar(const ProgressCounts& counts, int width) {
  if (width <= 0) return {};
  const int percent = ProgressPercent(counts);
  char items[64];
  std::snprintf(items, sizeof items, "%lld/%lld items",
                static_cast<long long>(Bounded(counts.itemsDone, counts.itemsTotal)),
                static_cast<long long>(std::max<std::int64_t>(counts.itemsTotal, 0)));
  char share[16];
  std::snprintf(share, sizeof share, "%3d%%", percent);
  const std::string text =
      std::string(items) + "  " + ByteRangeText(counts.bytesDone, counts.bytesTotal) + "  " + share;
  const auto available = static_cast<std::size_t>(width);
  // "[" inside "] " text
  if (text.size() + 3 + kMinBarInside > available) return text.substr(0, available);
  // With width 60 and a text of 29 characters, 28 remain inside the brackets; at 27 percent 28 *
  // 27 / 100 gives 7 filled places.
  const std::size_t inside = available - text.size() - 3;
  const std::size_t filled = inside * static_cast<std::size_t>(percent) / 100;
  return "[" + std::string(filled, '#') + std::string(inside - filled, '-') + "] " + text;
}

// The width is at least 1, even when columns is 0 because the terminal's width is unknown.
ProgressLine::ProgressLine(std::ostream& out, int columns) : m_out(out), m_width(std::max(columns - 1, 1)) {}

void ProgressLine::Show(const ProgressCounts& counts, Clock::time_point now, bool force) {
  // m_lastDrawing means nothing before the first drawing, so m_drawn is tested first.
  if (!force && m_drawn && now - m_lastDrawing < kInterval) return;
  const std::string text = FormatProgressBar(counts, m_width);
  // Blanks pad over the rest of a longer line drawn before.
  const std::size_t pad = m_shownLength > text.size() ? m_shownLength - text.size() : 0;
  m_out << '\r' << text << std::string(pad, ' ') << std::flush;
  m_shownLength = text.size();
  m_drawn = true;
  m_lastDrawing = now;
}

void ProgressLine::Clear() {
  if (m_shownLength == 0) return;
  m_out << '\r' << std::string(m_shownLength, ' ') << '\r' << std::flush;
  // m_drawn and m_lastDrawing stay as they are, so a Show soon after is still held back unless
  // forced.
  m_shownLength = 0;
}

}  // namespace za::tool
