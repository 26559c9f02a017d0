// Temporary folders and the data folders of the tests.

#include "TestFiles.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#include "WideSysUtils.h"

namespace za::test {

std::string ExamplesDir() { return ZA_EXAMPLES_DIR; }
std::string CorpusDir() { return ZA_CORPUS_DIR; }
std::string MethodsDir() { return ZA_METHODS_DIR; }

std::vector<std::uint8_t> ReadFileBytes(const std::string& path) {
  // Binary mode keeps CR LF pairs and 0x1A bytes intact on Windows.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

namespace {

std::u16string Backslashed(std::u16string text) {
  std::replace(text.begin(), text.end(), u'/', u'\\');
  return text;
}

}  // namespace

// Tries up to 20 random names. The folder is kept in two forms: m_fsPath for the std::filesystem
// calls here, and m_path with backslashes for Join and Path.
TempFolder::TempFolder() {
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  std::random_device random;
  for (int attempt = 0; attempt < 20; ++attempt) {
    const std::filesystem::path candidate = base / ("za-test-" + std::to_string(random()));
    // False means that the name already exists, so another is drawn; other failures throw.
    if (std::filesystem::create_directory(candidate)) {
      m_fsPath = candidate;
      m_path = Backslashed(candidate.u16string());
      return;
    }
  }
  throw std::runtime_error("no temporary folder below " + base.string());
}

TempFolder::~TempFolder() {
  std::error_code error;
  // Attributes are reset before the removal, because a read-only file can block its own deletion
  // on Windows. The error code keeps a failed opening or removal from throwing out of the
  // destructor.
  for (const auto& item : std::filesystem::recursive_directory_iterator(m_fsPath, error))
    WideFsSetAttributes(Backslashed(item.path().u16string()), 0x80);
  std::filesystem::remove_all(m_fsPath, error);
}

// An empty relative path gives the folder with a trailing backslash.
std::u16string TempFolder::Join(std::u16string_view relative) const {
  return m_path + u"\\" + Backslashed(std::u16string(relative));
}

std::vector<std::string> TempFolder::List() const {
  std::vector<std::string> names;
  for (const auto& item : std::filesystem::recursive_directory_iterator(m_fsPath)) {
    std::string name = item.path().lexically_relative(m_fsPath).generic_string();
    if (item.is_directory()) name += "/";
    names.push_back(name);
  }
  // Directory iteration has no fixed order, so sorting makes lists comparable. The order is by
  // byte: "a.txt" comes before "a/", and "a/" before "a/b.txt".
  std::sort(names.begin(), names.end());
  return names;
}

// A missing file and an empty one give the same result; ReadFileBytes tells them apart by
// throwing.
std::string ReadFileText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces existing content; the parent folder must already exist.
void WriteFileText(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace za::test
