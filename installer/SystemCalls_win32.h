#pragma once
// Small pieces the Win32 backends share: functions looked up at run time and
// the program's message box.

#include <windows.h>

#include "OsServices.h"

namespace installer {

// A function of a loaded library, or null (the last error says why). The
// pointer type must carry WINAPI: a cdecl type would unbalance the stack of
// the 32-bit build.
template <typename Fn>
Fn SystemFunction(HMODULE module, const char* name) {
  // Through void(*)(), the one function type any other converts to and from
  // without a cast-function-type warning.
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(::GetProcAddress(module, name)));
}

// The MB_ICON* flag of a message-box icon.
inline UINT MessageBoxIconFlag(MessageBoxIcon icon) {
  switch (icon) {
    case MessageBoxIcon::mbStop:
      return MB_ICONSTOP;
    case MessageBoxIcon::mbInformation:
      return MB_ICONINFORMATION;
    case MessageBoxIcon::mbWarning:
      return MB_ICONWARNING;
  }
  return 0;
}

// Every message box of the program goes through here: OK only, with `icon`,
// over `owner` or, when it is null, over no window. `extraStyle` is added as
// given (MB_TASKMODAL: without an owner, the one thing that keeps the
// thread's other windows from taking input). Plain pointers, so that the
// last-resort box after a failed allocation needs none itself.
inline void ShowMessageBoxOver(HWND owner, const char* caption, const char* text, MessageBoxIcon icon,
                               UINT extraStyle = 0) {
  ::MessageBoxA(owner, text, caption, MB_OK | MessageBoxIconFlag(icon) | extraStyle);
}

}  // namespace installer
