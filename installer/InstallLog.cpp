// The installation log's lines: their process tag, time, the lock that
// keeps lines from two threads whole, and the thread that writes batches.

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
    : m_file(std::move(file)), m_processId(processId) {
  if (m_file) m_flusher = std::jthread([this](std::stop_token stop) { FlushLoop(stop); });
}

InstallLog::~InstallLog() {
  if (m_flusher.joinable()) {
    m_flusher.request_stop();
    m_flusher.join();
  }
  Flush();
}

bool InstallLog::Enabled() const {
  std::lock_guard lock(m_mutex);
  return m_file != nullptr;
}

std::string InstallLog::Line(std::string_view utf8Line) const {
  std::string line = FormatLogTime(std::chrono::system_clock::now());
  line += " [" + std::to_string(m_processId) + "] ";
  for (char c : utf8Line) line += (c == '\r' || c == '\n') ? ' ' : c;
  line += "\r\n";
  return line;
}

void InstallLog::AppendLocked(const std::string& bytes) {
  if (!m_file || bytes.empty()) return;
  try {
    m_file->Append(bytes);
  } catch (const std::exception&) {
    // The file went away or the disk is full: the log stops, the
    // installation goes on.
    m_file.reset();
  }
}

void InstallLog::Write(std::string_view utf8Line) {
  std::lock_guard lock(m_mutex);
  if (!m_file) return;
  // One write for the waiting lines and this one keeps their order.
  m_batch += Line(utf8Line);
  AppendLocked(m_batch);
  m_batch.clear();
}

void InstallLog::WriteAnsi(std::string_view ansiLine) {
  if (Enabled()) Write(za::Utf16ToUtf8(za::AnsiToWide(ansiLine)));
}

void InstallLog::WriteWide(std::u16string_view wideLine) {
  if (Enabled()) Write(za::Utf16ToUtf8(wideLine));
}

void InstallLog::WriteWideBatched(std::u16string_view wideLine) {
  std::lock_guard lock(m_mutex);
  if (!m_file) return;
  const bool first = m_batch.empty();
  m_batch += Line(za::Utf16ToUtf8(wideLine));
  if (first) m_batchStarted.notify_one();
}

void InstallLog::Flush() {
  std::lock_guard lock(m_mutex);
  AppendLocked(m_batch);
  m_batch.clear();
}

void InstallLog::FlushLoop(std::stop_token stop) {
  std::unique_lock lock(m_mutex);
  while (!stop.stop_requested()) {
    // Asleep until a batch starts; then it waits its interval and goes.
    if (!m_batchStarted.wait(lock, stop, [this] { return !m_batch.empty(); })) break;
    m_batchStarted.wait_for(lock, stop, kFlushInterval, [] { return false; });
    AppendLocked(m_batch);
    m_batch.clear();
  }
}

}  // namespace installer
