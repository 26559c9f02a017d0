// A child process for the installer's Windows tests: sleeps for the
// milliseconds its argument gives, then ends with exit code 0.

#include <windows.h>

#include <cstdlib>

int main(int argc, char** argv) {
  ::Sleep(argc > 1 ? static_cast<DWORD>(std::strtoul(argv[1], nullptr, 10)) : 0);
  return 0;
}
