// The log file on Windows: opened with append access only, so that every
// write lands at the end of the file also when the elevated copy appends to
// it at the same time, and shared for reading, writing and deleting.

#include <windows.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "InstallLog.h"
#include "UniqueHandle_win32.h"
#include "WideSysUtils.h"
#include "WideSystem.h"
#include "WideText_win32.h"

namespace installer {

namespace {

std::string SystemReason(DWORD error) { return za::WideToAnsi(za::WideFsSystemErrorText(error)); }

class Win32LogFile final : public LogFile {
 public:
  explicit Win32LogFile(za::UniqueFileHandle file) : m_file(std::move(file)) {}

  void Append(std::string_view bytes) override {
    while (!bytes.empty()) {
      DWORD written = 0;
      const auto count = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
      if (!::WriteFile(m_file.Get(), bytes.data(), count, &written, nullptr) || written == 0) {
        throw std::runtime_error("Cannot write the log. " + SystemReason(::GetLastError()));
      }
      bytes.remove_prefix(written);
    }
  }

 private:
  za::UniqueFileHandle m_file;
};

}  // namespace

std::unique_ptr<LogFile> OpenLogFile(const std::u16string& path) {
  za::UniqueFileHandle file(path.empty() ? INVALID_HANDLE_VALUE
                                         : ::CreateFileW(za::WidePtr(path), FILE_APPEND_DATA | SYNCHRONIZE,
                                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                                         nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    const std::string reason = path.empty() ? std::string("No file name was given") : SystemReason(::GetLastError());
    throw std::runtime_error("Cannot open the log file \"" + za::WideToAnsi(path) + "\". " + reason);
  }
  return std::make_unique<Win32LogFile>(std::move(file));
}

}  // namespace installer
