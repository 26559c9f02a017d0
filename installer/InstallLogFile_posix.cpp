// The log file on POSIX systems, for the native tests: the wide path is
// taken as UTF-8 and opened with O_APPEND, which every writer shares.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "InstallLog.h"
#include "WideStrUtils.h"

namespace installer {

namespace {

class PosixLogFile final : public LogFile {
 public:
  explicit PosixLogFile(int fd) : m_fd(fd) {}
  ~PosixLogFile() override { ::close(m_fd); }
  PosixLogFile(const PosixLogFile&) = delete;
  PosixLogFile& operator=(const PosixLogFile&) = delete;

  void Append(std::string_view bytes) override {
    while (!bytes.empty()) {
      const ssize_t written = ::write(m_fd, bytes.data(), bytes.size());
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) throw std::runtime_error(std::string("Cannot write the log: ") + std::strerror(errno));
      bytes.remove_prefix(static_cast<std::size_t>(written));
    }
  }

 private:
  int m_fd;
};

}  // namespace

std::unique_ptr<LogFile> OpenLogFile(const std::u16string& path) {
  const std::string name = za::Utf16ToUtf8(path);
  const int fd = name.empty() ? -1 : ::open(name.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) {
    const char* reason = name.empty() ? "No file name was given" : std::strerror(errno);
    throw std::runtime_error("Cannot open the log file \"" + name + "\". " + reason);
  }
  return std::make_unique<PosixLogFile>(fd);
}

}  // namespace installer
