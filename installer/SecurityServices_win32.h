#pragma once
// The Win32 backend of the security seam.
//
// userenv.dll is not imported: it is loaded from the system folder on the
// first CreateEnvironmentBlock and stays loaded until the returned object is
// destroyed, so a library of that name beside the program is never used.

#include <memory>

#include "SecurityServices.h"

namespace installer {

// The services of the running system. The object is used by one thread at a
// time (the interface's last-error contract is per thread anyway).
std::unique_ptr<SecurityServices> MakeWin32SecurityServices();

}  // namespace installer
