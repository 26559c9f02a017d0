#pragma once
// The command-line conventions both tools share, as users of zip tools type
// them (GNU getopt's): options and operands in any order; "--" ends the
// options; a value follows its option as the next argument ("-d out",
// "--dir out"), after "=" ("--dir=out") or, for a one-letter option, directly
// ("-dout"); one-letter options without values go together ("-tq"); a lone
// "-" is an operand. The tools give the meaning; this only splits.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace za::tool {

struct OptionSpec {
  int id;                         // the caller's own number for the option
  std::u16string_view shortName;  // "-d", or empty
  std::u16string_view longName;   // "--dir", or empty
  bool takesValue = false;
};

// One argument after splitting: an option with its value, or an operand.
struct Argument {
  static constexpr int kOperand = -1;
  int id = kOperand;
  std::string spelling;  // the option as typed, without its value ("--dir"), for messages
  std::u16string value;  // the option's value, or the operand
};

// Splits args by specs, keeping their order. On a mistake returns nothing
// and sets error to a one-line reason that names the argument: an unknown
// option, a value missing at the end, a value given to an option that takes
// none.
std::optional<std::vector<Argument>> SplitArguments(const std::vector<std::u16string>& args,
                                                    std::span<const OptionSpec> specs, std::string& error);

// The version of the tools and the installer, as "1.2.3".
std::string_view ToolVersion();

}  // namespace za::tool
