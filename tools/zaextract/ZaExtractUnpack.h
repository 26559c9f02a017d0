#pragma once
// zaextract -x and -t: one run of the engine over the selected items, with
// the progress line, the questions on the terminal and the reports.

#include <ostream>

#include "ZaExtractOptions.h"
#include "ZaExtractTerminal.h"

namespace za::tool {

// Extracts (Command::Extract) or tests (Command::Test) the items of
// options.archive that the masks select. Each failed or skipped item is
// reported on err and the run goes on; the summary goes to out unless
// options.quiet. Returns kExitOk, kExitItemsFailed, kExitArchiveDamaged when
// the directory was rebuilt from the local headers (whatever became of the
// items), or kExitArchiveError when the destination folder cannot be made. Raises what the file layer and the
// engine raise when the archive cannot be opened or read.
int Unpack(const Options& options, std::ostream& out, std::ostream& err, Terminal& terminal);

}  // namespace za::tool
