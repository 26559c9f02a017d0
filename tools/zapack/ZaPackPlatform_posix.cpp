// zapack's platform services on POSIX: lstat-based listings, /proc/self/exe,
// rename(2) and iconv for the Windows code pages ("CP<number>").

#include <dirent.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "WideStrUtils.h"
#include "ZaPackPlatform.h"

namespace za::pack {

namespace {

// The 369 years from 1601-01-01 to 1970-01-01 hold 89 leap days, so 134,774 days of 86,400
// seconds.
constexpr std::int64_t kUnixEpochInFileTimeSeconds = 11644473600;
constexpr std::uint64_t kFileTimeUnitsPerSecond = 10000000;

// The swap works on single bytes after the conversion, because a byte below 0x80 in UTF-8 is a
// character of its own and not part of a longer sequence.
std::string ToNative(std::u16string_view path) {
  std::string native = Utf16ToUtf8(path);
  for (char& c : native)
    if (c == '\\') c = '/';
  return native;
}

// The GNU strerror_r returns its text; the XSI one fills the buffer.
[[maybe_unused]] std::string StrErrorText(const char* result, const char*) { return result; }
// Overload resolution on the return type of strerror_r picks the helper that fits the C library,
// which leaves the other one unused; hence maybe_unused on both.
[[maybe_unused]] std::string StrErrorText(int, const char* buffer) { return buffer; }

std::string ErrnoText(int error) {
  char buffer[256] = {};
  return StrErrorText(::strerror_r(error, buffer, sizeof buffer), buffer);
}

// The sum is taken in signed seconds so that times before 1970 work, and anything before 1601
// becomes 0. For example, tv_sec 0 with tv_nsec 250 gives 116444736000000002: the nanoseconds are
// cut to whole 100 ns units.
std::uint64_t ToFileTime(const struct timespec& ts) {
  const std::int64_t seconds = static_cast<std::int64_t>(ts.tv_sec) + kUnixEpochInFileTimeSeconds;
  if (seconds < 0) return 0;
  return static_cast<std::uint64_t>(seconds) * kFileTimeUnitsPerSecond + static_cast<std::uint64_t>(ts.tv_nsec / 100);
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

struct IconvCloser {
  void operator()(void* cd) const { ::iconv_close(static_cast<iconv_t>(cd)); }
};
using Converter = std::unique_ptr<void, IconvCloser>;

std::string IconvName(unsigned codePage) { return "CP" + std::to_string(codePage); }

// iconv_open reports failure as -1 and not as null. Turning that into an empty Converter lets
// callers test it like a pointer and keeps iconv_close from being called on -1.
Converter Open(const std::string& to, const std::string& from) {
  iconv_t cd = ::iconv_open(to.c_str(), from.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return Converter(nullptr);
  return Converter(cd);
}

}  // namespace

// Every failure of stat counts as Missing, so a path behind a folder without search permission
// looks the same as one that is not there.
PathKind KindOfPath(const std::u16string& path) {
  struct stat st {};
  if (::stat(ToNative(path).c_str(), &st) != 0) return PathKind::Missing;
  if (S_ISDIR(st.st_mode)) return PathKind::Folder;
  if (S_ISREG(st.st_mode)) return PathKind::File;
  return PathKind::Other;
}

// The list is emptied first and then filled as entries are read, so after a failure midway it
// still holds the earlier ones; use it only when the result is true.
bool ListFolder(const std::u16string& folder, std::vector<FolderEntry>& entries, std::string& error) {
  entries.clear();
  std::string native = ToNative(folder);
  const std::unique_ptr<DIR, DirCloser> dir(::opendir(native.c_str()));
  if (!dir) {
    error = ErrnoText(errno);
    return false;
  }
  if (!native.empty() && native.back() != '/') native.push_back('/');
  for (;;) {
    // readdir returns null both at the end and on an error, and leaves errno alone at the end.
    // Without this reset, a value left by an earlier call would make a complete listing look
    // failed.
    errno = 0;
    const struct dirent* item = ::readdir(dir.get());
    if (item == nullptr) {
      if (errno != 0) {
        error = ErrnoText(errno);
        return false;
      }
      break;
    }
    const std::string name = item->d_name;
    if (name == "." || name == "..") continue;
    // A name that does not survive the trip through UTF-16 could not be opened again by the path
    // built from it, so the whole listing fails instead of leaving the entry out.
    if (Utf16ToUtf8(Utf8ToUtf16(name)) != name) {
      error = Utf16ToUtf8(Utf8ToUtf16(name)) + ": the name is not UTF-8";
      return false;
    }
    struct stat st {};
    // lstat describes the link itself; stat would report its target, and a link to a folder would
    // then be walked like a folder. An entry deleted since readdir returned it fails the listing
    // here.
    if (::lstat((native + name).c_str(), &st) != 0) {
      error = name + ": " + ErrnoText(errno);
      return false;
    }
    FolderEntry entry;
    entry.Name = Utf8ToUtf16(name);
    if (S_ISLNK(st.st_mode))
      entry.Type = FolderEntry::Kind::Link;
    else if (S_ISDIR(st.st_mode))
      entry.Type = FolderEntry::Kind::Folder;
    else if (S_ISREG(st.st_mode))
      entry.Type = FolderEntry::Kind::File;
    entry.ReadOnly = (st.st_mode & S_IWUSR) == 0;
    entry.Size = S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
    entry.LastWriteTime = ToFileTime(st.st_mtim);
    entries.push_back(std::move(entry));
  }
  return true;
}

std::u16string ProgramFilePath() {
  std::string buffer(4096, '\0');
  // readlink writes no terminator and cuts a long target without an error. A result that fills the
  // buffer may therefore be cut and counts as unknown, so 4,095 bytes is the longest path
  // accepted.
  const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size()) return {};
  buffer.resize(static_cast<std::size_t>(n));
  return SlashesToBackslashes(Utf8ToUtf16(buffer));
}

std::string ShownPath(std::u16string_view path) { return ToNative(path); }

// rename does not work across file systems; that case comes back as an error, with no copy made in
// its place.
bool MoveOnto(const std::u16string& from, const std::u16string& to, std::string& error) {
  if (::rename(ToNative(from).c_str(), ToNative(to).c_str()) == 0) return true;
  error = ErrnoText(errno);
  return false;
}

// Both directions are tried because WideToCodePage and CodePageToWide each open their own; the two
// converters are closed again at once.
bool CodePageAvailable(unsigned codePage) {
  return Open(IconvName(codePage), "UTF-16LE") != nullptr && Open("UTF-16LE", IconvName(codePage)) != nullptr;
}

std::optional<std::string> WideToCodePage(std::u16string_view text, unsigned codePage) {
  const Converter cd = Open(IconvName(codePage), "UTF-16LE");
  if (!cd) return std::nullopt;
  std::string in;
  in.reserve(text.size() * 2);
  // The low byte goes first to match the UTF-16LE named above, whatever the byte order of the
  // machine: U+20AC becomes AC 20.
  for (char16_t c : text) {
    in.push_back(static_cast<char>(c & 0xFF));
    in.push_back(static_cast<char>(c >> 8));
  }
  // Four bytes for each UTF-16 unit, plus 16 so that an empty text still has room for what the
  // flush may write. If the room ran out, iconv would fail and the result would be nothing.
  std::string out(text.size() * 4 + 16, '\0');
  char* inPtr = in.data();
  char* outPtr = out.data();
  std::size_t inLeft = in.size(), outLeft = out.size();
  // Without //TRANSLIT, iconv refuses (EILSEQ) what the code page lacks.
  if (::iconv(static_cast<iconv_t>(cd.get()), &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<std::size_t>(-1))
    return std::nullopt;
  // A call without input makes iconv write what it still holds back, such as the sequence that
  // returns a stateful encoding to its initial state.
  if (::iconv(static_cast<iconv_t>(cd.get()), nullptr, nullptr, &outPtr, &outLeft) == static_cast<std::size_t>(-1))
    return std::nullopt;
  out.resize(out.size() - outLeft);
  return out;
}

std::u16string CodePageToWide(std::string_view bytes, unsigned codePage) {
  const Converter cd = Open("UTF-16LE", IconvName(codePage));
  std::u16string result;
  if (!cd) {
    for (unsigned char b : bytes) result.push_back(b < 0x80 ? char16_t{b} : char16_t{0xFFFD});
    return result;
  }
  std::string in(bytes);
  char* inPtr = in.data();
  std::size_t inLeft = in.size();
  // Eight bytes hold four UTF-16 units, so E2BIG is the normal way for a round to end on longer
  // texts; the next round goes on from where inPtr stopped.
  std::string out(8, '\0');
  while (inLeft > 0) {
    char* outPtr = out.data();
    std::size_t outLeft = out.size();
    // One character at a time is enough for a trailer's short texts.
    const std::size_t r = ::iconv(static_cast<iconv_t>(cd.get()), &inPtr, &inLeft, &outPtr, &outLeft);
    const std::size_t produced = out.size() - outLeft;
    for (std::size_t i = 0; i + 1 < produced; i += 2)
      result.push_back(
          static_cast<char16_t>(static_cast<unsigned char>(out[i]) | (static_cast<unsigned char>(out[i + 1]) << 8)));
    // One byte is given up for each failure and the conversion starts afresh behind it. With 41 81
    // 42 in a code page where 81 has no character, the result is A, U+FFFD, B. Skipping the byte
    // is also what makes the loop end.
    if (r == static_cast<std::size_t>(-1) && errno != E2BIG) {
      // A byte without a character, or a sequence cut off at the end.
      result.push_back(u'\uFFFD');
      ++inPtr;
      --inLeft;
      ::iconv(static_cast<iconv_t>(cd.get()), nullptr, nullptr, nullptr, nullptr);
    }
  }
  return result;
}

}  // namespace za::pack
