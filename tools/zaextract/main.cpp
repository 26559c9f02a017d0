// zaextract's entry point: the console's arguments and terminal handed to
// the run.

#include <iostream>

#include "Console.h"
#include "ZaExtract.h"

namespace {

// The run's terminal is the console the program was started from.
class ConsoleTerminal final : public za::tool::Terminal {
 public:
  bool ShowsErrorStream() override { return m_errorShown; }
  int Columns() override {
    const int columns = za::tool::TerminalColumns();
    return columns > 0 ? columns : 80;
  }
  bool CanAsk() override { return m_errorShown && za::tool::IsTerminal(za::tool::StandardStream::Input); }
  std::optional<std::u16string> ReadLine(bool echo) override { return za::tool::ReadTerminalLine(echo); }

 private:
  bool m_errorShown = za::tool::IsTerminal(za::tool::StandardStream::Error);
};

}  // namespace

int main(int argc, char** argv) {
  za::tool::PrepareConsole();
  ConsoleTerminal terminal;
  return za::tool::RunZaExtract(za::tool::CommandLineArguments(argc, argv), std::cout, std::cerr, terminal);
}
