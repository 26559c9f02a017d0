// What the command-line tools need from the console of their platform.
// What zaextract needs from the console of its platform.

#include <optional>
#include <string>
#include <vector>

namespace za::tool {

enum class StandardStream { Input, Output, Error };

// The command-line arguments after the program name, as UTF-16.
std::vector<std::u16string> CommandLineArguments(int argc, char** argv);
// Puts the standard streams into the mode the tool writes them in (UTF-8
// bytes, "\n" line ends).
void PrepareConsole();
// True when the stream is attached to a terminal (a console window), not to
// a file, a pipe or nothing.
bool IsTerminal(StandardStream stream);
// The width in columns of the terminal that shows standard error; 0 when it
// cannot be told.
int TerminalColumns();
// One line typed on the terminal of standard input, without its line end;
// with echo false the typed characters are not shown (and the line end that
// the terminal then does not show is written to standard error). Nothing at
// the end of the input, or when standard input is not a terminal.
std::optional<std::u16string> ReadTerminalLine(bool echo);

}  // namespace za::tool
