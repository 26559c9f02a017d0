#pragma once
// Where the tests find their data, and small file helpers.

#include <cstdint>
#include <string>
#include <vector>

namespace za::test {

// examples/ of the source tree, as a path this build's file functions take.
std::string ExamplesDir();
// The shared ZIP corpus beside the checkout.
std::string CorpusDir();
// The whole file; throws std::runtime_error when it cannot be read.
std::vector<std::uint8_t> ReadFileBytes(const std::string& path);

}  // namespace za::test
