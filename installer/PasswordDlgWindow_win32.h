#pragma once
// The credentials dialog's window on Win32: the PasswordDlg template of the
// program's resources (IDD_PASSWORDDLG), laid out in pixels of the 96-DPI
// design scaled to the system DPI, with a modal loop of its own that routes
// the dialog's events to TPasswordDlg.

#include <windows.h>

#include <memory>

#include "PASSWORD.h"

namespace installer {

// Creates the dialog from the template IDD_PASSWORDDLG of `instance`:
// hidden, centred in the work area (CentreInWorkArea), its edits empty and
// OKBtn disabled. Making it changes neither the thread's active window nor
// the keyboard focus.
// Throws std::runtime_error when the template is missing or the window
// cannot be created. The window is destroyed with the object; every call
// must come from the thread that made it.
//
// The window's ShowModal(dialog):
//  - takes the thread's active window at the time of the call (if any) as
//    the dialog's owner, disables the thread's other visible, enabled
//    top-level windows, then shows and activates the dialog;
//  - routes activation to FormActivate and then puts the keyboard focus on
//    the first empty field of domain, user name and password (the password
//    when none is empty); a change of any of the three edits (also through
//    SetText) to EditChange; OK and Enter, while OKBtn is enabled, to
//    FormCloseQuery; Cancel and Escape to CancelBtnClick, then
//    FormCloseQuery; the system's close request (Alt+F4) to FormCloseQuery;
//  - returns once FormCloseQuery granted a close: the dialog is hidden but
//    alive, so that its controls can be read, the windows it disabled are
//    enabled again and the owner is active again;
//  - also returns, with the same clean-up, when WM_QUIT arrives, which it
//    posts again for the caller's loop;
//  - rethrows, after the clean-up, an exception that one of the dialog's
//    handlers raised (the loop ends with it); it never crosses the system's
//    frames.
// Events reach `dialog` only during the call.
std::unique_ptr<PasswordDlgWindow> MakeWin32PasswordDlgWindow(HINSTANCE instance);

}  // namespace installer
