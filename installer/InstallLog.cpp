// The installation log's lines: their process tag, time and the lock that
// keeps lines from two threads whole.

#include "InstallLog.h"

#include <cstdio>
#include <exception>

#include "WideStrUtils.h"
#include "WideSystem.h"

namespace installer {

std::string FormatLogTime(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const auto milliseconds = floor<std::chrono::milliseconds>(time);
  const auto day = floor<days>(milliseconds);
  const year_month_day date{day};
  const hh_mm_ss clock{milliseconds - day};
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()), static_cast<int>(clock.subseconds().count()));
  return text;
}

InstallLog::InstallLog(std::unique_ptr<LogFile> file, std::uint32_t processId)
    : m_file(std::move(file)), m_processId(processId) {}

bool InstallLog::Enabled() const {
  std::lock_guard lock(m_mutex);
  return m_file != nullptr;
}

void InstallLog::Write(std::string_view utf8Line) {
  std::lock_guard lock(m_mutex);
  if (!m_file) return;
  std::string line = FormatLogTime(std::chrono::system_clock::now());
  line += " [" + std::to_string(m_processId) + "] ";
  for (char c : utf8Line) line += (c == '\r' || c == '\n') ? ' ' : c;
  line += "\r\n";
  try {
    m_file->Append(line);
  } catch (const std::exception&) {
    // The file went away or the disk is full: the log stops, the
    // installation goes on.
    m_file.reset();
  }
}

void InstallLog::WriteAnsi(std::string_view ansiLine) {
  if (Enabled()) Write(za::Utf16ToUtf8(za::AnsiToWide(ansiLine)));
}

void InstallLog::WriteWide(std::u16string_view wideLine) {
  if (Enabled()) Write(za::Utf16ToUtf8(wideLine));
}

}  // namespace installer
