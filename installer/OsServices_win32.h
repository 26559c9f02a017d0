#pragma once
// The Win32 backend of the operating-system seam.

#include <windows.h>

#include <memory>

#include "OsServices.h"

namespace installer {

std::unique_ptr<OsServices> MakeWin32OsServices();

// The box for an error that escaped the program's own handling: the stop
// icon, ErrorBoxText(message) under the caption ErrorBoxCaption makes from
// the program's file, over `owner` (null: no window). When building those
// fails, `message` as it is under "Error". Never raises.
void ShowEscapedErrorBox(HWND owner, const char* message) noexcept;

}  // namespace installer
