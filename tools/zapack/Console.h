#pragma once
// What the zapack program needs from the console of its platform.

#include <string>
#include <vector>

namespace za::pack {

// The command-line arguments after the program name, as UTF-16.
std::vector<std::u16string> CommandLineArguments(int argc, char** argv);
// Puts the standard streams into the mode the tool writes them in (UTF-8
// bytes, "\n" line ends).
void PrepareConsole();

}  // namespace za::pack
