#pragma once
// What every zaextract command shares: the archive opened with the
// selection of the command line, and names made safe for a terminal.

#include <ostream>
#include <string>

#include "WideClasses.h"
#include "ZaExtractOptions.h"
#include "ZipArchiver.h"

namespace za::tool {

// The archive of options.archive, open in an archiver whose file masks and
// exclusion masks are the options' (*.* without masks). Closed when it goes.
class OpenedArchive {
 public:
  // Raises what the file layer raises for a file it cannot open and what the
  // engine raises for an archive it cannot read. A central directory rebuilt
  // from the local headers is noted on err.
  OpenedArchive(const Options& options, std::ostream& err);
  OpenedArchive(const OpenedArchive&) = delete;
  OpenedArchive& operator=(const OpenedArchive&) = delete;

  TZipArchiver& Archiver() { return m_archiver; }

 private:
  TWideFileStream m_file;
  TZipArchiver m_archiver;  // after m_file: it is closed before the file goes
};

// UTF-8 of text with control characters, which would move the terminal's
// cursor, shown as "?".
std::string Printable(std::u16string_view text);

}  // namespace za::tool
