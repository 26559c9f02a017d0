#include <iostream>

#include "Console.h"
#include "ZaExtract.h"

int main(int argc, char** argv) {
  za::tool::PrepareConsole();
  return za::tool::RunZaExtract(za::tool::CommandLineArguments(argc, argv), std::cout, std::cerr);
}
