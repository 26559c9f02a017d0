#pragma once
// What a progress line wrote to its stream, drawing by drawing.

#include <string>
#include <vector>

namespace za::test {

// The texts drawn between carriage returns, blanks included; empty ones are
// left out.
inline std::vector<std::string> ProgressDrawings(const std::string& written) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : written) {
    if (c == '\r') {
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part.push_back(c);
    }
  }
  if (!part.empty()) parts.push_back(part);
  return parts;
}

}  // namespace za::test
