// The installation log: its line format, the file it appends to (natively
// the POSIX backend; the Win32 one is driven end to end), and what happens
// when writing fails.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "InstallLog.h"
#include "MemoryLogFile.h"
#include "TestFiles.h"
#include "WideStrUtils.h"

namespace installer {
namespace {

using namespace std::chrono;
using testing::MemoryLogFile;
using za::test::TempFolder;

TEST(InstallLog, TimesAreUtcToTheMillisecond) {
  const sys_days day = year{2026} / December / 16;
  EXPECT_EQ(FormatLogTime(day + hours{8} + minutes{5} + seconds{9} + milliseconds{42}), "2026-12-16T08:05:09.042Z");
  EXPECT_EQ(FormatLogTime(sys_days{year{1999} / January / 1}), "1999-01-01T00:00:00.000Z");
  // 59999 milliseconds carry over as 59.999 seconds, so 23:59 becomes 23:59:59.999 and the date
  // stays on the leap day.
  EXPECT_EQ(FormatLogTime(sys_days{year{2024} / February / 29} + hours{23} + minutes{59} + milliseconds{59999}),
            "2024-02-29T23:59:59.999Z");
}

TEST(InstallLog, EachCallIsOneLineTaggedWithTimeAndProcess) {
  std::vector<std::string> lines;
  InstallLog log(std::make_unique<MemoryLogFile>(lines), 4242);
  EXPECT_TRUE(log.Enabled());
  log.Write("Target 1: installing into C:\\App");
  log.Write("two\r\nlines\nin one");
  log.WriteAnsi("Gr\xfc\xdf");  // code page 1252 on every build of the tests
  log.WriteWide(u"Written: \u65e5\u672c.txt");
  ASSERT_EQ(lines.size(), 4u);
  for (const std::string& line : lines) {
    // Stops the test before substr(23, 8), which throws when a line is shorter than 23 characters.
    ASSERT_GE(line.size(), 24u);
    EXPECT_EQ(line[4], '-');
    // The time fills indexes 0 to 23 with its Z last, the tag " [4242]" ends at 30 and a space
    // follows, so the text starts at 32. A process number of another length would shift that
    // offset.
    EXPECT_EQ(line.substr(23, 8), "Z [4242]") << line;
    EXPECT_EQ(line.substr(line.size() - 2), "\r\n");
  }
  EXPECT_EQ(lines[0].substr(32), "Target 1: installing into C:\\App\r\n");
  // CR and LF each become one space, hence two after "two": a message with line breaks cannot pass
  // for several log lines.
  EXPECT_EQ(lines[1].substr(32), "two  lines in one\r\n");
  // Bytes FC and DF of code page 1252 are U+00FC and U+00DF, which take two bytes each in UTF-8.
  EXPECT_EQ(lines[2].substr(32), "Gr\xc3\xbc\xc3\x9f\r\n");
  EXPECT_EQ(lines[3].substr(32), "Written: \xe6\x97\xa5\xe6\x9c\xac.txt\r\n");
}

TEST(InstallLog, AFailedWriteStopsTheLogButNothingElse) {
  std::vector<std::string> lines;
  auto file = std::make_unique<MemoryLogFile>(lines);
  // Counts from zero: the first append succeeds and the second throws. It has to be set before the
  // log takes ownership of the file.
  file->FailFrom = 1;
  InstallLog log(std::move(file), 1);
  log.Write("first");
  EXPECT_NO_THROW(log.Write("second"));
  EXPECT_FALSE(log.Enabled());
  EXPECT_NO_THROW(log.Write("third"));
  EXPECT_EQ(lines.size(), 1u);

  InstallLog nowhere;
  EXPECT_FALSE(nowhere.Enabled());
  EXPECT_NO_THROW(nowhere.Write("nothing"));
}

// Batched lines wait; a line written at once takes them along first, in
// one write; Flush and the log's end write what waits.
TEST(InstallLog, BatchedLinesKeepTheirOrderAndGoWithTheNextLine) {
  std::vector<std::string> lines;
  auto file = std::make_unique<MemoryLogFile>(lines);
  // Taken before the move, because the log owns the file afterwards; valid only while the log
  // lives, so Appends is read inside the block.
  MemoryLogFile& memory = *file;
  {
    InstallLog log(std::move(file), 7);
    log.Write("Target 1: staging");
    log.WriteWideBatched(u"Written: a");
    log.WriteWideBatched(u"Written: b");
    log.Write("Failed: c");
    ASSERT_EQ(testing::LogTexts(lines),
              (std::vector<std::string>{"Target 1: staging", "Written: a", "Written: b", "Failed: c"}));
    // Four lines in two appends: "Target 1: staging" alone, then a, b and "Failed: c" together.
    EXPECT_EQ(memory.Appends, 2u);
    log.WriteWideBatched(u"Written: d");
    log.Flush();
    EXPECT_EQ(testing::LogTexts(lines).back(), "Written: d");
    // Nothing flushes this line, so the log's destructor at the end of the block has to write it.
    log.WriteWideBatched(u"Written: e");
  }
  EXPECT_EQ(testing::LogTexts(lines).back(), "Written: e");
  EXPECT_EQ(lines.size(), 6u);
}

// A log file that tells when bytes arrive, for the lines the log's own
// thread writes.
class WatchedLogFile final : public LogFile {
 public:
  // Runs on the log's thread while the test waits in WaitFor, so the mutex guards m_bytes.
  void Append(std::string_view bytes) override {
    std::lock_guard lock(m_mutex);
    m_bytes += bytes;
    m_arrived.notify_all();
  }
  bool WaitFor(std::string_view text) {
    std::unique_lock lock(m_mutex);
    // Searches everything received so far, so a line that arrived before the wait is found at
    // once. After 30 seconds without it the result is false, and the test fails instead of
    // hanging.
    return m_arrived.wait_for(lock, seconds{30}, [&] { return m_bytes.find(text) != std::string::npos; });
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_arrived;
  std::string m_bytes;
};

TEST(InstallLog, BatchedLinesReachTheFileWithoutAnotherLine) {
  auto file = std::make_unique<WatchedLogFile>();
  WatchedLogFile& watched = *file;
  InstallLog log(std::move(file), 7);
  // The second round shows that the log's thread still serves new lines after its first batch.
  for (int round = 0; round < 2; ++round) {
    const std::string name = "file" + std::to_string(round);
    log.WriteWideBatched(za::Utf8ToUtf16("Written: " + name));
    EXPECT_TRUE(watched.WaitFor("Written: " + name + "\r\n"));
  }
}

TEST(InstallLogFile, AppendsAndSharesTheFileWithASecondWriter) {
  TempFolder root;
  const std::filesystem::path path = root.FsPath() / "setup.log";
  za::test::WriteFileText(path, "earlier run\r\n");
  const std::u16string name = za::Utf8ToUtf16(path.string());
  {
    // The parent holds the file while the elevated copy appends to it.
    std::unique_ptr<LogFile> parent = OpenLogFile(name);
    parent->Append("parent 1\r\n");
    std::unique_ptr<LogFile> child = OpenLogFile(name);
    child->Append("child\r\n");
    // Must land after the child's line: a writer that kept its own position would overwrite
    // "child" here.
    parent->Append("parent 2\r\n");
  }
  EXPECT_EQ(za::test::ReadFileText(path), "earlier run\r\nparent 1\r\nchild\r\nparent 2\r\n");
}

TEST(InstallLogFile, AFileThatCannotBeOpenedIsNamed) {
  TempFolder root;
  const std::string missing = (root.FsPath() / "no such folder" / "setup.log").string();
  try {
    OpenLogFile(za::Utf8ToUtf16(missing));
    FAIL() << "opened";
  } catch (const std::runtime_error& e) {
    // rfind with position 0 matches only at the start, so this checks the prefix and leaves the
    // reason after it open.
    EXPECT_EQ(std::string(e.what()).rfind("Cannot open the log file \"" + missing + "\". ", 0), 0u) << e.what();
  }
  // An empty name is an error too, not a request for no log.
  EXPECT_THROW(OpenLogFile(u""), std::runtime_error);
}

}  // namespace
}  // namespace installer
