/*
 * Names the folders of test data and reads whole files in binary mode, so that no byte is
 * translated, throwing when one cannot be opened.
 */
#include "TestFiles.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace za::test {

std::string ExamplesDir() { return ZA_EXAMPLES_DIR; }
std::string CorpusDir() { return ZA_CORPUS_DIR; }

std::vector<std::uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace za::test
