#pragma once
// Shared by the zapack tests: running the tool with captured output, a
// small Windows program image to stand in for the installer, and file
// helpers.

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "TestFiles.h"
#include "WideStrUtils.h"
#include "ZaPack.h"
#include "ZaPackText.h"
#include "ZaPackTree.h"

namespace za::pack::testing {

using Bytes = std::vector<std::uint8_t>;

struct RunResult {
  int code = -1;
  std::string out;
  std::string err;
};

// Runs zapack; a build without --stub takes defaultStub.
inline RunResult Zapack(const std::vector<std::u16string>& args, const std::u16string& defaultStub = u"") {
  std::ostringstream out, err;
  RunResult r;
  r.code = RunZaPack(args, out, err, defaultStub);
  r.out = out.str();
  r.err = err.str();
  return r;
}

// The path as the tool takes it on the command line (the engine's form).
inline std::u16string Arg(const std::filesystem::path& path) {
  std::u16string text = path.u16string();
  for (auto& c : text)
    if (c == u'/') c = u'\\';
  return text;
}

inline Bytes ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::filesystem::path& path, const Bytes& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

inline void WriteText(const std::filesystem::path& path, const std::string& text) {
  WriteBytes(path, Bytes(text.begin(), text.end()));
}

// A minimal 32-bit Windows program image of `size` bytes: headers up to
// 0x200 and one section from there to the end.
inline Bytes MinimalPe(std::size_t size = 0x600) {
  Bytes b(size, 0);
  auto put16 = [&b](std::size_t at, std::uint32_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
  };
  auto put32 = [&b](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  b[0] = 'M';
  b[1] = 'Z';
  put32(0x3C, 0x80);
  std::memcpy(b.data() + 0x80, "PE\0\0", 4);
  put16(0x84, 0x14C);  // i386
  put16(0x86, 1);      // one section
  put16(0x94, 224);    // optional header size
  put16(0x98, 0x10B);  // PE32
  put32(0x98 + 60, 0x200);
  const std::size_t section = 0x98 + 224;
  std::memcpy(b.data() + section, ".text\0\0\0", 8);
  put32(section + 16, static_cast<std::uint32_t>(size - 0x200));
  put32(section + 20, 0x200);
  return b;
}

// Writes the security entry (data directory entry 4, where a code-signing
// tool records its certificate table) into the headers of the program image
// at the front of `bytes`, PE32 or PE32+, and counts 16 data directories.
inline void SetSecurityEntry(Bytes& bytes, std::uint32_t offset, std::uint32_t size) {
  auto put32 = [&bytes](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.at(at + i) = static_cast<std::uint8_t>(v >> (8 * i));
  };
  std::size_t peAt = 0;
  for (int i = 3; i >= 0; --i) peAt = (peAt << 8) | bytes.at(0x3C + i);
  const std::size_t optional = peAt + 24;
  const bool plus = bytes.at(optional) == 0x0B && bytes.at(optional + 1) == 0x02;
  const std::size_t count = optional + (plus ? 108 : 92);
  put32(count, 16);
  put32(count + 4 + 8 * 4, offset);
  put32(count + 4 + 8 * 4 + 4, size);
}

inline std::u16string U16(const std::string& utf8) { return za::Utf8ToUtf16(utf8); }

// A path below base named by UTF-8 text ("/"-separated).
inline std::filesystem::path Below(const std::filesystem::path& base, const std::string& utf8) {
  return base / std::filesystem::path(U16(utf8));
}

// The error zapack gives for the folder `root` as target 2's folder
// "payload/t", or "accepted".
inline std::string CollectError(const std::filesystem::path& root) {
  try {
    CollectFolder(Arg(root), "targets[2].folder", "payload/t");
  } catch (const ZaPackError& e) {
    return e.what();
  }
  return "accepted";
}

}  // namespace za::pack::testing
