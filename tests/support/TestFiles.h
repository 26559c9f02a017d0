#pragma once
// Where the tests find their data, and small file helpers.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace za::test {

// examples/ of the source tree, as a path this build's file functions take.
std::string ExamplesDir();
// The shared ZIP corpus beside the checkout.
std::string CorpusDir();
// The archives of every method that the build makes with 7-Zip and Python
// (tests/archive/fixtures/make-method-archives.py), and their sources in src/.
std::string MethodsDir();
// The whole file; throws std::runtime_error when it cannot be read.
std::vector<std::uint8_t> ReadFileBytes(const std::string& path);

// A fresh folder below the system's temporary folder, removed with all it
// holds (read-only files included) when the object goes.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  // The folder as the engine takes it: backslashes, no trailing one.
  const std::u16string& Path() const { return m_path; }
  // Path() + "\" + relative (whose "/" become backslashes).
  std::u16string Join(std::u16string_view relative) const;
  std::filesystem::path FsPath() const { return m_fsPath; }
  // Every file and folder below, as "/"-separated relative paths, sorted;
  // folders end with "/".
  std::vector<std::string> List() const;

 private:
  std::u16string m_path;
  std::filesystem::path m_fsPath;
};

// The whole file as bytes; empty when it cannot be read.
std::string ReadFileText(const std::filesystem::path& path);
void WriteFileText(const std::filesystem::path& path, const std::string& text);

}  // namespace za::test
