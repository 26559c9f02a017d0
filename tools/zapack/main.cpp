// zapack's entry point: the console's arguments handed to the run.

#include <iostream>

#include "Console.h"
#include "ZaPack.h"

// Prepares the console first, then offers stderr for progress only when it is a terminal;
// otherwise the stream member keeps its initial value. The run's result becomes the exit code.
int main(int argc, char** argv) {
  za::tool::PrepareConsole();
  za::pack::ProgressTerminal terminal;
  if (za::tool::IsTerminal(za::tool::StandardStream::Error)) {
    terminal.stream = &std::cerr;
    const int columns = za::tool::TerminalColumns();
    // A width of 0 or less leaves the columns ProgressTerminal started with.
    if (columns > 0) terminal.columns = columns;
  }
  const int code = za::pack::RunZaPack(za::tool::CommandLineArguments(argc, argv), std::cout, std::cerr,
                                       za::pack::DefaultStubPath(), terminal);
  std::cout.flush();
  return code;
}
