#pragma once
// AES-256 items (AE-2, stored data inside) for tests and benchmarks, made
// with the engine's own primitives: the counter mode is its own inverse.

#include <cstdint>
#include <random>
#include <string>

#include "TestZipBuilder.h"

namespace za::test {

// An entry named name whose data is encrypted with password under a salt
// drawn from random. Throws std::runtime_error when the system cannot
// encrypt.
TestEntry AesStoredEntry(std::string name, std::string data, const std::string& password, std::mt19937& random);

}  // namespace za::test
