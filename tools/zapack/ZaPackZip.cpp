// Writing the archive of one target: items compressed on several threads,
// written in order.

#include "ZaPackZip.h"

#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

#include "WideClasses.h"
#include "WideStrUtils.h"
#include "WideSystem.h"
#include "WideWindows.h"
#include "ZaPackText.h"
#include "ZipFormat.h"

namespace za::pack {

const char* const kPackageTooLarge =
    "the package would reach 2 GiB (2,147,483,648 bytes), more than an installer file can hold";

namespace {

constexpr std::size_t kChunk = 1 << 16;
constexpr std::uint16_t kMadeBy = 20;  // host 0 (MS-DOS), version 2.0
constexpr std::uint16_t kNeedStored = 10;
constexpr std::uint16_t kNeedDeflated = 20;
constexpr std::uint16_t kMethodStored = 0;
constexpr std::uint16_t kMethodDeflated = 8;
// The records' signatures, sizes and flags are the engine's (ZipFormat.h).
using zipformat::kCentralHeaderSig;
using zipformat::kEndRecordSig;
using zipformat::kFlagUtf8Name;
using zipformat::kLocalHeaderLen;
using zipformat::kLocalHeaderSig;

constexpr std::uint32_t kFirstDosDateTime = (((0u << 9) | (1u << 5) | 1u) << 16);  // 1980-01-01 00:00:00
constexpr std::uint32_t kLastDosDateTime =
    (((127u << 9) | (12u << 5) | 31u) << 16) | ((23u << 11) | (59u << 5) | 29u);  // 2107-12-31 23:59:58
// 1980-01-02 and 2107-12-30, 00:00 UTC, in FILETIME units: times outside
// them are clamped without asking the system, whose conversion may wrap
// around instead of failing (Wine's does); within a day of the ends the
// local time zone could go either way.
constexpr std::uint64_t kFileTimeFirstDay = 0x01A8E8690C3F4000;
constexpr std::uint64_t kFileTimeLastDay = 0x0238672613304000;

class Bytes {
 public:
  void U16(std::uint32_t v) {
    m_bytes.push_back(static_cast<std::uint8_t>(v));
    m_bytes.push_back(static_cast<std::uint8_t>(v >> 8));
  }
  void U32(std::uint32_t v) {
    U16(v & 0xFFFF);
    U16(v >> 16);
  }
  void Text(const std::string& s) { m_bytes.insert(m_bytes.end(), s.begin(), s.end()); }
  const std::vector<std::uint8_t>& Get() const { return m_bytes; }

 private:
  std::vector<std::uint8_t> m_bytes;
};

bool IsAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// What a pass over a file's bytes found.
struct Pass {
  std::uint32_t crc = 0;
  std::uint64_t size = 0;
  std::uint64_t packed = 0;
};

// The fields that the local header and the central entry share.
struct Entry {
  std::string name;
  std::uint16_t need = kNeedStored;
  std::uint16_t flags = 0;
  std::uint16_t method = kMethodStored;
  std::uint32_t dosDateTime = 0;
  std::uint32_t crc = 0;
  std::uint32_t packed = 0;
  std::uint32_t size = 0;
  std::uint32_t attributes = 0;
  std::uint32_t offset = 0;
};

void PutCommon(Bytes& b, const Entry& e) {
  b.U16(e.need);
  b.U16(e.flags);
  b.U16(e.method);
  b.U16(e.dosDateTime & 0xFFFF);
  b.U16(e.dosDateTime >> 16);
  b.U32(e.crc);
  b.U32(e.packed);
  b.U32(e.size);
  b.U16(static_cast<std::uint32_t>(e.name.size()));
}

Bytes LocalHeader(const Entry& e) {
  Bytes b;
  b.U32(kLocalHeaderSig);
  PutCommon(b, e);
  b.U16(0);  // extra length
  b.Text(e.name);
  return b;
}

void PutCentralEntry(Bytes& b, const Entry& e) {
  b.U32(kCentralHeaderSig);
  b.U16(kMadeBy);
  PutCommon(b, e);
  b.U16(0);  // extra length
  b.U16(0);  // comment length
  b.U16(0);  // disk
  b.U16(0);  // internal attributes
  b.U32(e.attributes);
  b.U32(e.offset);
  b.Text(e.name);
}

// At most this many bytes of files (as listed) are claimed by the workers
// and not yet written: enough for every core of a large machine to work a
// few files ahead of the writer, few enough that memory stays bounded
// whatever the payload. A file that is next to be written always gets in.
constexpr std::uint64_t kInFlightBudget = std::uint64_t{128} << 20;

// A file as a worker leaves it for the writer.
struct Packed {
  bool ready = false;
  bool stream = false;         // too large to read whole: the writer streams it
  std::string readError;       // why the file could not be read (the stream's text)
  std::exception_ptr failure;  // anything else that went wrong
  bool deflated = false;
  std::uint32_t crc = 0;
  std::uint64_t size = 0;
  // The local header's room (the writer fills it in), then the file's
  // bytes as they go behind it: one write for both.
  std::size_t headerRoom = 0;
  std::vector<std::uint8_t> data;
  std::uint64_t reserved = 0;  // counted against kInFlightBudget
};

// Reads and deflates the files of an archive on worker threads, in the
// archive's order but ahead of the writer, which takes them one by one in
// that order. Each file is deflated alone, so the bytes do not depend on the
// number of threads. The destructor stops and joins the workers.
class FilePacker {
 public:
  FilePacker(const std::vector<const ZipItem*>& files, const ZipOptions& options)
      : m_files(files), m_results(files.size()), m_level(options.Level), m_limit(options.WholeFileLimit) {
    unsigned jobs = options.Jobs != 0 ? options.Jobs : std::thread::hardware_concurrency();
    jobs = std::max(1u, jobs);
    const std::size_t workers = std::min<std::size_t>(jobs, files.size());
    for (std::size_t i = 0; i < workers; ++i) m_workers.emplace_back([this] { Work(); });
  }
  ~FilePacker() {
    {
      const std::lock_guard lock(m_mutex);
      m_stop = true;
    }
    m_changed.notify_all();
    for (std::thread& worker : m_workers) worker.join();
  }
  FilePacker(const FilePacker&) = delete;
  FilePacker& operator=(const FilePacker&) = delete;

  // Waits for file `index` (of the list given) and hands it over; files are
  // taken in increasing order, each once.
  Packed Take(std::size_t index) {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return m_results[index].ready; });
    return std::move(m_results[index]);
  }
  // The writer is done with a file that Take gave it.
  void Release(const Packed& packed) {
    {
      const std::lock_guard lock(m_mutex);
      m_inFlight -= packed.reserved;
    }
    m_changed.notify_all();
  }

 private:
  // The thread procedure: nothing escapes it, every error goes into the
  // file's result.
  void Work() {
    std::unique_ptr<Deflater> deflater;
    for (;;) {
      std::size_t index = 0;
      std::uint64_t reserved = 0;
      {
        std::unique_lock lock(m_mutex);
        // The writer takes files in order, so when the next file is the one
        // it waits for, everything before it is released and the budget is
        // free: no deadlock.
        m_changed.wait(lock, [&] { return m_stop || m_next == m_files.size() || m_inFlight < kInFlightBudget; });
        if (m_stop || m_next == m_files.size()) return;
        index = m_next++;
        // A file that is streamed is never held in memory.
        const std::uint64_t listed = m_files[index]->Size;
        reserved = listed > m_limit ? 0 : listed;
        m_inFlight += reserved;
      }
      Packed packed;
      try {
        if (!deflater) deflater = std::make_unique<Deflater>(m_level);
        packed = Pack(*m_files[index], *deflater);
      } catch (...) {
        packed = Packed{};
        packed.failure = std::current_exception();
      }
      packed.reserved = reserved;
      packed.ready = true;
      {
        const std::lock_guard lock(m_mutex);
        m_results[index] = std::move(packed);
      }
      m_changed.notify_all();
    }
  }

  // The file read whole, deflated when that makes it smaller than both its
  // listed and its read size, else as it is.
  Packed Pack(const ZipItem& item, Deflater& deflater) const {
    Packed packed;
    if (item.Size > m_limit) {
      packed.stream = true;
      return packed;
    }
    std::unique_ptr<za::TWideFileStream> source;
    try {
      source = std::make_unique<za::TWideFileStream>(item.Path, za::fmOpenRead | za::fmShareDenyWrite);
    } catch (const std::exception& error) {
      packed.readError = error.what();
      return packed;
    }
    const std::size_t room = kLocalHeaderLen + item.Name.size();
    packed.headerRoom = room;
    // One byte more than listed, so that a file that has grown since it was
    // listed shows it; one that grows past the limit is streamed instead.
    std::vector<std::uint8_t> data(room + static_cast<std::size_t>(item.Size) + 1);
    std::size_t have = 0;
    for (;;) {
      if (room + have == data.size()) {
        if (have > m_limit) {
          packed.stream = true;
          return packed;
        }
        data.resize(room + std::min(have * 2, m_limit + 1));
      }
      std::size_t n = 0;
      try {
        n = source->Read(data.data() + room + have, data.size() - room - have);
      } catch (const std::exception& error) {
        packed.readError = error.what();
        return packed;
      }
      if (n == 0) break;
      have += n;
    }
    source.reset();
    data.resize(room + have);
    packed.size = have;
    packed.crc = Crc32(0, data.data() + room, have);
    const auto smaller = static_cast<std::size_t>(std::min<std::uint64_t>(item.Size, have));
    if (smaller > 1) {
      std::vector<std::uint8_t> deflated(room + smaller - 1);
      const std::size_t n = deflater.Compress(data.data() + room, have, deflated.data() + room, smaller - 1);
      if (n > 0) {
        deflated.resize(room + n);
        packed.data = std::move(deflated);
        packed.deflated = true;
        return packed;
      }
    }
    packed.data = std::move(data);
    return packed;
  }

  const std::vector<const ZipItem*>& m_files;
  std::vector<Packed> m_results;
  const int m_level;
  const std::size_t m_limit;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::size_t m_next = 0;
  std::uint64_t m_inFlight = 0;
  bool m_stop = false;
  std::vector<std::thread> m_workers;  // last: started once the rest is set
};

class ArchiveWriter {
 public:
  ArchiveWriter(za::TZAStream& out, std::int64_t limit, const std::string& field, int level)
      : m_out(out), m_start(out.Position()), m_pos(m_start), m_limit(limit), m_field(field), m_level(level) {}

  void AddFolder(const ZipItem& item) {
    Entry e = Begin(item);
    Write(LocalHeader(e).Get());
    m_entries.push_back(e);
  }

  // A file that a worker has read and deflated, or left to be streamed.
  void AddFile(const ZipItem& item, Packed& packed) {
    if (packed.stream) {
      AddStreamed(item);
      return;
    }
    Entry e = Begin(item);
    e.need = packed.deflated ? kNeedDeflated : kNeedStored;
    e.method = packed.deflated ? kMethodDeflated : kMethodStored;
    e.crc = packed.crc;
    e.size = static_cast<std::uint32_t>(packed.size);
    e.packed = static_cast<std::uint32_t>(packed.data.size() - packed.headerRoom);
    const Bytes header = LocalHeader(e);
    if (packed.failure || !packed.readError.empty()) {
      Write(header.Get());
      if (packed.failure) std::rethrow_exception(packed.failure);
      Fail(item, "cannot be read: " + Utf16ToUtf8(za::AnsiToWide(packed.readError)));
    }
    std::copy(header.Get().begin(), header.Get().end(), packed.data.begin());
    Write(packed.data);
    m_entries.push_back(e);
    ++m_files;
  }

  // A file too large to be read whole: deflated with zlib in chunks, then,
  // when that does not pay, read again and stored.
  void AddStreamed(const ZipItem& item) {
    Entry e = Begin(item);
    const std::int64_t headerAt = m_pos;
    e.need = kNeedDeflated;
    e.method = kMethodDeflated;
    Write(LocalHeader(e).Get());
    const std::int64_t dataAt = m_pos;

    std::unique_ptr<za::TWideFileStream> source;
    try {
      source = std::make_unique<za::TWideFileStream>(item.Path, za::fmOpenRead | za::fmShareDenyWrite);
    } catch (const std::exception& error) {
      Fail(item, "cannot be read: " + Utf16ToUtf8(za::AnsiToWide(error.what())));
    }
    const std::optional<Pass> deflated = Deflate(*source, item);
    Pass pass;
    if (deflated && deflated->packed < deflated->size) {
      pass = *deflated;
    } else {
      // Deflating does not pay: the bytes as they are, over what was written.
      m_pos = dataAt;
      m_out.SetPosition(m_pos);
      source->SetPosition(0);
      pass = Store(*source, item);
      if (deflated && (deflated->crc != pass.crc || deflated->size != pass.size))
        Fail(item, "changed while zapack read it");
      e.need = kNeedStored;
      e.method = kMethodStored;
    }
    e.crc = pass.crc;
    e.size = static_cast<std::uint32_t>(pass.size);
    e.packed = static_cast<std::uint32_t>(pass.packed);
    m_out.SetPosition(headerAt);
    m_out.WriteBuffer(LocalHeader(e).Get().data(), kLocalHeaderLen);
    m_out.SetPosition(m_pos);
    m_entries.push_back(e);
    ++m_files;
  }

  ZipSummary Finish() {
    const std::int64_t directoryAt = m_pos;
    // One write for the whole directory: a package holds up to 65,535
    // entries.
    Bytes directory;
    for (const Entry& e : m_entries) PutCentralEntry(directory, e);
    Write(directory.Get());
    const auto count = static_cast<std::uint32_t>(m_entries.size());
    Bytes end;
    end.U32(kEndRecordSig);
    end.U16(0);  // this disk
    end.U16(0);  // the directory's disk
    end.U16(count);
    end.U16(count);
    end.U32(static_cast<std::uint32_t>(m_pos - directoryAt));
    end.U32(static_cast<std::uint32_t>(directoryAt - m_start));
    end.U16(0);  // comment length
    Write(end.Get());
    if (m_out.Size() > m_pos) m_out.SetSize(m_pos);
    ZipSummary summary;
    summary.Size = m_pos - m_start;
    summary.Entries = static_cast<std::int32_t>(m_entries.size());
    summary.Files = m_files;
    return summary;
  }

 private:
  Entry Begin(const ZipItem& item) const {
    Entry e;
    e.name = item.Name;
    e.flags = IsAscii(item.Name) ? 0 : kFlagUtf8Name;
    e.dosDateTime = DosDateTime(item.LastWriteTime);
    e.attributes = DosAttributes(item);
    e.offset = static_cast<std::uint32_t>(m_pos - m_start);
    return e;
  }

  [[noreturn]] void Fail(const ZipItem& item, const std::string& reason) const {
    throw ZaPackError(m_field + ": " + Quoted(item.Shown) + " " + reason);
  }

  bool Fits(std::size_t count) const { return static_cast<std::int64_t>(count) < m_limit - m_pos; }

  void Write(const void* data, std::size_t count) {
    if (!Fits(count)) throw ZaPackError(m_field + ": " + kPackageTooLarge);
    m_out.WriteBuffer(data, count);
    m_pos += static_cast<std::int64_t>(count);
  }
  void Write(const std::vector<std::uint8_t>& bytes) { Write(bytes.data(), bytes.size()); }

  std::size_t ReadChunk(za::TZAStream& source, const ZipItem& item, Pass& pass) {
    std::size_t n = 0;
    try {
      n = source.Read(m_in.data(), m_in.size());
    } catch (const std::exception& error) {
      Fail(item, "cannot be read: " + Utf16ToUtf8(za::AnsiToWide(error.what())));
    }
    pass.crc = Crc32(pass.crc, m_in.data(), n);
    pass.size += n;
    if (pass.size > kMaxZipFileSize) Fail(item, "is 4 GiB or larger, more than an archive without Zip64 can hold");
    return n;
  }

  // The deflated bytes behind the local header; nothing when deflating
  // cannot make the file smaller than its listed size, or would reach the
  // limit (the stored form is then tried, which may still fit).
  std::optional<Pass> Deflate(za::TZAStream& source, const ZipItem& item) {
    z_stream zs{};
    if (::deflateInit2(&zs, ZlibLevel(m_level), Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
      throw ZaPackError("zlib cannot start deflating");
    const struct End {
      z_stream& zs;
      ~End() { ::deflateEnd(&zs); }
    } end{zs};
    Pass pass;
    int flush = Z_NO_FLUSH;
    do {
      const std::size_t n = ReadChunk(source, item, pass);
      flush = n == 0 ? Z_FINISH : Z_NO_FLUSH;
      zs.next_in = m_in.data();
      zs.avail_in = static_cast<uInt>(n);
      do {
        zs.next_out = m_deflated.data();
        zs.avail_out = static_cast<uInt>(m_deflated.size());
        ::deflate(&zs, flush);
        const std::size_t have = m_deflated.size() - zs.avail_out;
        if (pass.packed + have >= item.Size || !Fits(have)) return std::nullopt;
        Write(m_deflated.data(), have);
        pass.packed += have;
      } while (zs.avail_out == 0);
    } while (flush != Z_FINISH);
    return pass;
  }

  Pass Store(za::TZAStream& source, const ZipItem& item) {
    Pass pass;
    for (;;) {
      const std::size_t n = ReadChunk(source, item, pass);
      if (n == 0) break;
      Write(m_in.data(), n);
    }
    pass.packed = pass.size;
    return pass;
  }

  za::TZAStream& m_out;
  const std::int64_t m_start;
  std::int64_t m_pos;
  const std::int64_t m_limit;
  const std::string& m_field;
  const int m_level;
  std::vector<Entry> m_entries;
  std::int32_t m_files = 0;
  std::vector<std::uint8_t> m_in = std::vector<std::uint8_t>(kChunk);
  std::vector<std::uint8_t> m_deflated = std::vector<std::uint8_t>(kChunk);
};

}  // namespace

std::uint32_t DosDateTime(std::uint64_t fileTime) {
  if (fileTime < kFileTimeFirstDay) return kFirstDosDateTime;
  if (fileTime > kFileTimeLastDay) return kLastDosDateTime;
  const std::int32_t dos = za::WideFsFileTimeToDosLocal(fileTime);
  return dos != -1 ? static_cast<std::uint32_t>(dos) : kFirstDosDateTime;
}

std::uint32_t DosAttributes(const ZipItem& item) {
  if (item.Folder) return za::kAttrDirectory;
  return za::kAttrArchive | (item.ReadOnly ? za::kAttrReadOnly : 0);
}

ZipSummary WriteZipArchive(const std::vector<ZipItem>& items, za::TZAStream& out, std::int64_t limit,
                           const std::string& field, const ZipOptions& options) {
  if (items.size() > kMaxZipEntries)
    throw ZaPackError(field + ": " + std::to_string(items.size()) +
                      " files and folders, more than the 65,535 that an archive without Zip64 can hold");
  std::vector<const ZipItem*> files;
  for (const ZipItem& item : items)
    if (!item.Folder) files.push_back(&item);
  ArchiveWriter writer(out, limit, field, options.Level);
  FilePacker packer(files, options);
  std::size_t nextFile = 0;
  ZipProgress progress;
  for (const ZipItem& item : items) {
    if (item.Folder) {
      writer.AddFolder(item);
    } else {
      Packed packed = packer.Take(nextFile++);
      writer.AddFile(item, packed);
      packer.Release(packed);
      progress.Bytes += static_cast<std::int64_t>(item.Size);
    }
    ++progress.Items;
    if (options.Progress) options.Progress(progress);
  }
  return writer.Finish();
}

}  // namespace za::pack
