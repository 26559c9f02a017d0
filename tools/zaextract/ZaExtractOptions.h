#pragma once
// zaextract's command line.

#include <optional>
#include <string>
#include <vector>

namespace za::tool {

enum class Command { Help, List };

struct Options {
  Command command = Command::Help;
  std::u16string archive;
  bool json = false;
  std::vector<std::u16string> masks;       // --mask, in order
  std::vector<std::u16string> exclusions;  // --exclude, in order
};

// Parses the arguments; on a mistake returns nothing and sets error to a
// one-line reason.
std::optional<Options> ParseOptions(const std::vector<std::u16string>& args, std::string& error);

extern const char* const kUsageText;

}  // namespace za::tool
