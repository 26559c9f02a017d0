// Runs a fuzz target's LLVMFuzzerTestOneInput over saved inputs without
// libFuzzer, so that the ordinary builds (and their sanitizers) check the
// findings and the corpus again. Arguments are folders (every regular file
// in them, in name order; a missing folder holds nothing) or files. A
// finding aborts the program; the input that caused it is named first on
// standard error.

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

namespace fs = std::filesystem;

// The input being run, for the signal handler.
char g_current[4096] = "";

void WriteText(const char* text) {
  if (::write(STDERR_FILENO, text, std::strlen(text)) < 0) return;
}

extern "C" void NameInputAndDie(int signal) {
  WriteText("replay: failed on ");
  WriteText(g_current);
  WriteText("\n");
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

std::vector<fs::path> InputsOf(const fs::path& place) {
  std::vector<fs::path> inputs;
  std::error_code error;
  if (fs::is_regular_file(place, error)) {
    inputs.push_back(place);
  } else if (fs::is_directory(place, error)) {
    for (const fs::directory_entry& entry : fs::directory_iterator(place))
      if (entry.is_regular_file()) inputs.push_back(entry.path());
    std::sort(inputs.begin(), inputs.end());
  }
  return inputs;
}

}  // namespace

int main(int argc, char** argv) {
  for (int s : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL}) std::signal(s, NameInputAndDie);
  std::size_t count = 0;
  for (int i = 1; i < argc; ++i) {
    for (const fs::path& input : InputsOf(argv[i])) {
      std::ifstream file(input, std::ios::binary);
      const std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
      if (!file.good() && !file.eof()) {
        std::fprintf(stderr, "replay: cannot read %s\n", input.c_str());
        return 1;
      }
      std::snprintf(g_current, sizeof g_current, "%s", input.c_str());
      LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
      ++count;
    }
  }
  std::printf("replay: %zu inputs passed\n", count);
  return 0;
}
