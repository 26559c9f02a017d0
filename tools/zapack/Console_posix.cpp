/*
 * Turns the UTF-8 arguments from argv[1] on into UTF-16; the streams need no preparation here.
 */
#include "Console.h"
#include "WideStrUtils.h"

namespace za::pack {

std::vector<std::u16string> CommandLineArguments(int argc, char** argv) {
  std::vector<std::u16string> args;
  for (int i = 1; i < argc; ++i) args.push_back(Utf8ToUtf16(argv[i]));
  return args;
}

void PrepareConsole() {}

}  // namespace za::pack
