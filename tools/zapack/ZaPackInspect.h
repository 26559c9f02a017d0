#pragma once
// zapack inspect: the package trailer as JSON, and every target's archive
// tested with the engine.

#include <cstdint>
#include <ostream>
#include <string>

#include "ZAStream.h"
#include "myRecord.h"

namespace za::pack {

// What testing one target's archive gave.
struct ArchiveTest {
  bool Ok = false;
  std::int32_t Items = 0;  // items (files and folders) that passed
  std::int32_t Files = 0;  // files in the archive
  std::string Error;       // one line, when not Ok
};

// Tests the archive that record places inside file: the engine opens a
// slice of file and unpacks every item ("*.*") without writing it. Fails
// for a slice outside the file, an archive the engine cannot open, a
// central directory the engine has to rebuild, any item that fails, and a
// file count that differs from the record's FileCount.
ArchiveTest TestTargetArchive(za::TZAStream& file, const installer::TargetRecord& record);

// Reads the package at path as the installer does (a signed package's
// trailer in front of its certificate table), prints its trailer as JSON
// on out (texts decoded from codePage) with the signature's place and each
// archive's test, and returns the exit code: 0 when the trailer is intact
// and every archive passed, 1 otherwise (the reason also goes to err as a
// line; a damaged trailer or security entry prints no JSON). Archives are
// read only from the package's own bytes, never from the certificate table.
int InspectPackage(const std::u16string& path, const std::string& shown, unsigned codePage, std::ostream& out,
                   std::ostream& err);

}  // namespace za::pack
