#pragma once
// The installation log (/LOG=FILE): UTF-8 lines appended to a file. The
// parent and the elevated copy append to the same file, each line tagged
// with its process. Lines come from the UI thread and the worker; writes are
// serialised.
//
// Most lines reach the file at once. The one line per installed file is
// batched: such lines wait in memory, at most kFlushInterval, until a thread
// of the log writes them, and any other line writes them first, so that a
// failure, a phase or the exit code always lands with everything before it.
// A process killed outright loses at most the last interval's file lines.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace installer {

// A file opened for appending. Append writes all the bytes at the file's end
// or raises std::runtime_error with the system's reason.
class LogFile {
 public:
  virtual ~LogFile() = default;
  virtual void Append(std::string_view bytes) = 0;
};

// Opens (creating when missing) the file at `path` for appending, shared
// with other readers and writers, so that the elevated copy can append while
// this process holds it. Raises std::runtime_error whose message names the
// path and the system's reason. Backends: InstallLogFile_win32.cpp,
// InstallLogFile_posix.cpp.
std::unique_ptr<LogFile> OpenLogFile(const std::u16string& path);

// "2026-12-16T08:05:09.042Z": the time in UTC, to the millisecond.
std::string FormatLogTime(std::chrono::system_clock::time_point time);

class InstallLog {
 public:
  // How long a batched line waits at most before it is written.
  static constexpr std::chrono::milliseconds kFlushInterval{200};

  // A log that writes nowhere: every call does nothing.
  InstallLog() = default;
  // Logs into `file`, tagging each line with `processId`.
  InstallLog(std::unique_ptr<LogFile> file, std::uint32_t processId);
  // Writes what waits.
  ~InstallLog();
  InstallLog(const InstallLog&) = delete;
  InstallLog& operator=(const InstallLog&) = delete;

  bool Enabled() const;
  // Writes "<time> [<pid>] <line>" and a CR LF, after the batched lines
  // that wait. A line break inside `line` becomes a blank, so that each
  // call stays one line. A write that fails disables the log (the
  // installation itself goes on) and is not retried.
  void Write(std::string_view utf8Line);
  // The same for ANSI text of the system code page, as the installer keeps
  // its texts.
  void WriteAnsi(std::string_view ansiLine);
  // The same for wide text, as the archive engine gives its names.
  void WriteWide(std::u16string_view wideLine);
  // The same, batched: the line gets its time now and reaches the file
  // within kFlushInterval, or sooner with the next line written at once.
  void WriteWideBatched(std::u16string_view wideLine);
  // Writes the batched lines that wait now.
  void Flush();

 private:
  std::string Line(std::string_view utf8Line) const;
  // With m_mutex held.
  void AppendLocked(const std::string& bytes);
  void FlushLoop(std::stop_token stop);

  mutable std::mutex m_mutex;
  std::unique_ptr<LogFile> m_file;
  std::uint32_t m_processId = 0;
  std::string m_batch;  // whole lines waiting for the file
  std::condition_variable_any m_batchStarted;
  std::jthread m_flusher;  // last: it stops before the rest goes
};

}  // namespace installer
