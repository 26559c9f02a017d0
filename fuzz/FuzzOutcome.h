#pragma once
// What the fuzz targets share: which exceptions are an expected outcome of
// damaged input, and how a broken promise of the code under test is
// reported (an abort, which libFuzzer and the replay program both show as a
// failure with the input that caused it).

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "ZAExcept.h"
#include "ZAStream.h"

namespace za::fuzz {

// The message of the stream error that a seek or SetPosition to a negative
// or overflowing position raises (ZAStream.cpp).
inline constexpr std::string_view kInvalidStreamPosition = "Invalid stream position";

// Runs `step`. The engine's own exception, a read past the end of a stream
// and a stream position that cannot be reached are what damaged input may
// give: they end the step (false). Any other exception escapes and is a
// finding.
template <typename Step>
bool RunExpectingDamage(Step&& step) {
  try {
    step();
    return true;
  } catch (const za::EZAException&) {
  } catch (const za::EReadError&) {
  } catch (const za::EStreamError& e) {
    if (std::string_view(e.what()) != kInvalidStreamPosition) throw;
  }
  return false;
}

// Aborts with `what` when `holds` is false.
inline void Require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "fuzz: broken promise: %s\n", what);
  std::abort();
}

}  // namespace za::fuzz
