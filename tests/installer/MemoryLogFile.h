#pragma once
// A log file in memory for the tests of the installation log and of what
// the installer writes into it.

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "InstallLog.h"

namespace installer::testing {

// Keeps every line appended, as written (time, process tag, CR LF), in
// `lines`; fails every write from line FailFrom on. Appends counts the
// calls.
class MemoryLogFile final : public LogFile {
 public:
  explicit MemoryLogFile(std::vector<std::string>& lines) : m_lines(lines) {}
  // One call may carry several lines: each is kept on its own.
  void Append(std::string_view bytes) override {
    ++Appends;
    while (!bytes.empty()) {
      if (m_lines.size() >= FailFrom) throw std::runtime_error("disk full");
      const std::size_t end = bytes.find("\r\n");
      const std::size_t length = end == std::string_view::npos ? bytes.size() : end + 2;
      m_lines.emplace_back(bytes.substr(0, length));
      bytes.remove_prefix(length);
    }
  }
  std::size_t Appends = 0;
  std::size_t FailFrom = static_cast<std::size_t>(-1);

 private:
  std::vector<std::string>& m_lines;
};

// A written line's text, without its time, its process tag and its CR LF.
inline std::string LogText(std::string_view written) {
  const std::size_t text = written.find("] ") + 2;
  return std::string(written.substr(text, written.size() - 2 - text));
}

inline std::vector<std::string> LogTexts(const std::vector<std::string>& written) {
  std::vector<std::string> texts;
  for (const std::string& line : written) texts.push_back(LogText(line));
  return texts;
}

}  // namespace installer::testing
