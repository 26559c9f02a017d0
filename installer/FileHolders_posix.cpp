// No Restart Manager here: nobody can be named.

#include "FileHolders.h"

namespace installer {

std::vector<std::u16string> ProgramsHoldingFile(const std::u16string&) { return {}; }

}  // namespace installer
