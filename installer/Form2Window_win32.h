#pragma once
// The installer's main window on Win32: the controls of the main window's
// layout behind the control layer (Controls.h), scaled to the system DPI,
// and the message loop that forwards the window's events to TForm2.

#include <windows.h>

#include <memory>

#include "Controls.h"

namespace installer {

class TForm2;

class Form2Window {
 public:
  // Creates the window and its controls, hidden, in their start state. The
  // common controls (animation) must be initialised. Throws
  // std::runtime_error when a window cannot be created.
  explicit Form2Window(HINSTANCE instance);
  ~Form2Window();
  Form2Window(const Form2Window&) = delete;
  Form2Window& operator=(const Form2Window&) = delete;

  // The controls, valid as long as this object.
  Form2Controls Controls();

  // Shows the window centred in the work area (CentreInWorkArea), hands its
  // events to `form` (activation, the two buttons, the close timer) and runs
  // the message loop until the window is closed. Returns the WM_QUIT code.
  // `form` is used only during the call.
  int Run(TForm2& form);

 private:
  class Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace installer
