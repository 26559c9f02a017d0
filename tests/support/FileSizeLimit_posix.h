#pragma once
// A real file that cannot grow: the system enforces a file-size limit like a
// full disk, by failing the write (EFBIG). POSIX only.

#include <signal.h>
#include <sys/resource.h>

namespace za::test {

// Files this process writes stop growing at `limit` bytes while it lives;
// SIGXFSZ is ignored, so the write fails with EFBIG instead of ending the
// process.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t limit) {
    ::getrlimit(RLIMIT_FSIZE, &m_saved);
    m_oldHandler = ::signal(SIGXFSZ, SIG_IGN);
    rlimit lower = m_saved;
    lower.rlim_cur = limit;
    m_applied = ::setrlimit(RLIMIT_FSIZE, &lower) == 0;
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &m_saved);
    ::signal(SIGXFSZ, m_oldHandler);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  bool Applied() const { return m_applied; }

 private:
  rlimit m_saved{};
  sighandler_t m_oldHandler = SIG_DFL;
  bool m_applied = false;
};

}  // namespace za::test
