// Splitting a command line into options and operands; see CommandLine.h.

#include "CommandLine.h"

#include "WideStrUtils.h"

#ifndef ZA_VERSION
#error "the build gives the version as ZA_VERSION"
#endif

namespace za::tool {

namespace {

// Turns the raw arguments into options and operands in one pass from left to right. SplitArguments
// looks each option up in the caller's specs, through FindLong for names behind two dashes and
// FindShort for letters behind one. The first mistake ends the run with the reason in error and no
// partial result. An option's value may use up the following argument, so the loop index is shared
// with the lambda that fetches it.
const OptionSpec* FindLong(std::span<const OptionSpec> specs, std::u16string_view name) {
  for (const OptionSpec& spec : specs)
    if (!spec.longName.empty() && name == spec.longName) return &spec;
  return nullptr;
}

// Only a two-character shortName such as "-d" can match, so a spec that leaves it empty is passed
// over.
const OptionSpec* FindShort(std::span<const OptionSpec> specs, char16_t letter) {
  for (const OptionSpec& spec : specs)
    if (spec.shortName.size() == 2 && spec.shortName[1] == letter) return &spec;
  return nullptr;
}

std::string UnknownOption(std::u16string_view spelling) {
  return "unknown option '" + Utf16ToUtf8(std::u16string(spelling)) + "'";
}

}  // namespace

std::optional<std::vector<Argument>> SplitArguments(const std::vector<std::u16string>& args,
                                                    std::span<const OptionSpec> specs, std::string& error) {
  std::vector<Argument> result;
  // The value of the option just read, from the next argument.
  auto nextValue = [&](std::size_t& i, const std::string& spelling) -> std::optional<std::u16string> {
    if (i + 1 >= args.size()) {
      error = spelling + " needs a value";
      return std::nullopt;
    }
    // Moving i makes the main loop pass over the argument taken as the value. It is taken whatever
    // it looks like: in "-d --" the "--" becomes the value and does not end the options.
    return args[++i];
  };
  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::u16string_view arg = args[i];
    // The length test comes before arg[0], which an empty argument does not have; an empty
    // argument is thus an operand, like a lone "-".
    if (optionsEnded || arg.size() < 2 || arg[0] != u'-') {
      result.push_back({Argument::kOperand, {}, std::u16string(arg)});
    } else if (arg == u"--") {
      optionsEnded = true;
    } else if (arg.starts_with(u"--")) {
      const std::size_t equals = arg.find(u'=');
      // Without "=" equals is npos, and substr then gives the whole argument.
      const std::u16string_view name = arg.substr(0, equals);
      const OptionSpec* spec = FindLong(specs, name);
      if (spec == nullptr) {
        error = UnknownOption(name);
        return std::nullopt;
      }
      Argument option{spec->id, Utf16ToUtf8(std::u16string(name)), {}};
      if (equals != std::u16string_view::npos) {
        if (!spec->takesValue) {
          error = option.spelling + " takes no value";
          return std::nullopt;
        }
        // "--dir=" gives an empty value and leaves the next argument alone.
        option.value = arg.substr(equals + 1);
      } else if (spec->takesValue) {
        auto value = nextValue(i, option.spelling);
        if (!value) return std::nullopt;
        option.value = std::move(*value);
      }
      result.push_back(std::move(option));
    } else {
      // One or more letters behind one dash, as getopt reads them: "-lq" is
      // -l -q; a letter that takes a value takes the rest ("-dout") or the
      // next argument.
      for (std::size_t at = 1; at < arg.size(); ++at) {
        const OptionSpec* spec = FindShort(specs, arg[at]);
        if (spec == nullptr) {
          error = UnknownOption(std::u16string(u"-") + arg[at]);
          return std::nullopt;
        }
        Argument option{spec->id, Utf16ToUtf8(std::u16string(spec->shortName)), {}};
        if (spec->takesValue) {
          if (at + 1 < arg.size()) {
            option.value = arg.substr(at + 1);
          } else {
            auto value = nextValue(i, option.spelling);
            if (!value) return std::nullopt;
            option.value = std::move(*value);
          }
          result.push_back(std::move(option));
          // The rest of this argument was the value; going on would read the "out" of "-dout" as
          // three more options.
          break;
        }
        result.push_back(std::move(option));
      }
    }
  }
  return result;
}

std::string_view ToolVersion() { return ZA_VERSION; }

}  // namespace za::tool
