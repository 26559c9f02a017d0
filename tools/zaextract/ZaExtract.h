#pragma once
// zaextract's whole run, with its streams given, so that tests can drive it.

#include <ostream>
#include <string>
#include <vector>

#include "ZaExtractTerminal.h"

namespace za::tool {

// Process exit codes of zaextract.
inline constexpr int kExitOk = 0;
inline constexpr int kExitArchiveError = 1;  // the archive cannot be opened or read, or no destination folder
inline constexpr int kExitUsage = 2;         // the command line is wrong
inline constexpr int kExitItemsFailed = 3;   // some items failed or were skipped
// -x and -t: the central directory had to be rebuilt from the local headers,
// whatever became of the items recovered (it wins over kExitItemsFailed).
inline constexpr int kExitArchiveDamaged = 4;

// Runs zaextract with the arguments after the program name; writes UTF-8 to
// out and err and returns the exit code. Progress lines and questions use
// terminal; the first form runs as if there were no terminal.
int RunZaExtract(const std::vector<std::u16string>& args, std::ostream& out, std::ostream& err);
int RunZaExtract(const std::vector<std::u16string>& args, std::ostream& out, std::ostream& err, Terminal& terminal);

}  // namespace za::tool
