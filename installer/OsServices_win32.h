#pragma once
// The Win32 backend of the operating-system seam.

#include <memory>

#include "OsServices.h"

namespace installer {

std::unique_ptr<OsServices> MakeWin32OsServices();

}  // namespace installer
