#pragma once
// What a run of zaextract may use of the terminal it was started from. The
// program hands it the console of its platform (Console.h); this base class,
// which has no terminal, serves runs whose output goes elsewhere and tests.

#include <chrono>
#include <optional>
#include <string>

namespace za::tool {

class Terminal {
 public:
  using Clock = std::chrono::steady_clock;

  virtual ~Terminal() = default;

  // True when the run's error stream is shown on a terminal, so that a
  // progress line may be redrawn in place there.
  virtual bool ShowsErrorStream() { return false; }
  // The width of that terminal in columns.
  virtual int Columns() { return 80; }
  // True when a person can answer questions: standard input is a terminal
  // and the error stream, where the question goes, is shown on one.
  virtual bool CanAsk() { return false; }
  // One line typed on the terminal, without its line end; with echo false the
  // typed characters are not shown. Nothing at the end of the input or when
  // there is no terminal.
  virtual std::optional<std::u16string> ReadLine(bool /*echo*/) { return std::nullopt; }
  virtual Clock::time_point Now() { return Clock::now(); }
};

}  // namespace za::tool
