#pragma once
// TPasswordDlg, the modal dialog that asks for an administrator's domain,
// user name and password, and closes with OK only once the three log on.
// The logic writes to the control layer (Controls.h); the dialog window is
// the platform's (PasswordDlgWindow). Every call is made on the UI thread.

#include <functional>
#include <memory>
#include <string_view>

#include "Controls.h"
#include "SecurityServices.h"

namespace installer {

inline constexpr std::string_view kPasswordDlgCaption = "Destination Folder Access Denied";

class TPasswordDlg {
 public:
  // The controls and the services outlive the dialog. OKBtn starts disabled.
  TPasswordDlg(const PasswordDlgControls& controls, SecurityServices& security);

  // Event handlers.
  // Activation: on the first one the domain gets the computer's name.
  void FormActivate();
  // A change of any of the three edits.
  void EditChange();
  void CancelBtnClick();
  // Every close request (OK, Enter, Cancel, Escape, the system's): true when
  // the dialog may close, which without Cancel needs a successful logon.
  bool FormCloseQuery();

  // OKBtn is enabled exactly when domain and user name are not empty.
  void checks();

  bool Cancelled() const { return m_cancelled; }

 private:
  PasswordDlgControls m_controls;
  SecurityServices& m_security;
  bool m_cancelled = false;
  bool m_activated = false;
};

// The platform's window of one TPasswordDlg: created with its controls,
// shown modally once, read, then destroyed.
class PasswordDlgWindow {
 public:
  virtual ~PasswordDlgWindow() = default;
  virtual const PasswordDlgControls& Controls() = 0;
  // Shows the dialog modally (the other windows of the thread take no
  // input) and routes its events to `dialog`: activation to FormActivate, a
  // change of an edit to EditChange, Cancel and Escape to CancelBtnClick,
  // then every close request (OK, Enter, Cancel, Escape, the system's) to
  // FormCloseQuery. Returns when a close request was granted; the window
  // stays alive, hidden, so that its controls can still be read.
  virtual void ShowModal(TPasswordDlg& dialog) = 0;
};

using PasswordDlgWindowFactory = std::function<std::unique_ptr<PasswordDlgWindow>()>;

}  // namespace installer
