#pragma once
// zaextract's command line.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ZipArchiverTypes.h"

namespace za::tool {

enum class Command { Help, Version, List, Extract, Test };

struct Options {
  Command command = Command::Help;
  std::u16string archive;
  bool json = false;                       // -l only
  std::vector<std::u16string> masks;       // --mask, in order
  std::vector<std::u16string> exclusions;  // --exclude, in order
  // Extraction (-x): the destination as given (empty: the current folder)
  // and the engine settings the options choose.
  std::u16string destination;
  TZAOverwriteMode overwrite = TZAOverwriteMode::omPrompt;
  bool flat = false;
  bool keepBroken = false;
  bool setAttributes = true;
  // -x and -t: the password as typed, and no progress line or summary.
  std::optional<std::u16string> password;
  bool quiet = false;
};

// Parses the arguments; on a mistake returns nothing and sets error to a
// one-line reason.
std::optional<Options> ParseOptions(const std::vector<std::u16string>& args, std::string& error);

// The --help text. Its paragraph on methods names those the engine's method
// table has a decoder for in this build.
const std::string& UsageText();

// That paragraph, for a build that decodes bzip2, LZMA, xz and Zstandard
// items where decodes(method number) says so.
std::string MethodsText(const std::function<bool(std::uint16_t method)>& decodes);

}  // namespace za::tool
