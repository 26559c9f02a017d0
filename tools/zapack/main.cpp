#include <iostream>

#include "Console.h"
#include "ZaPack.h"

int main(int argc, char** argv) {
  za::pack::PrepareConsole();
  const int code = za::pack::RunZaPack(za::pack::CommandLineArguments(argc, argv), std::cout, std::cerr);
  std::cout.flush();
  return code;
}
