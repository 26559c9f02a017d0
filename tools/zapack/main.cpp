#include <iostream>

#include "Console.h"
#include "ZaPack.h"

int main(int argc, char** argv) {
  za::tool::PrepareConsole();
  const int code = za::pack::RunZaPack(za::tool::CommandLineArguments(argc, argv), std::cout, std::cerr);
  std::cout.flush();
  return code;
}
