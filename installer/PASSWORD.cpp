#include "PASSWORD.h"

#include <string>

#include "miscLogon.h"

namespace installer {

TPasswordDlg::TPasswordDlg(const PasswordDlgControls& controls, SecurityServices& security)
    : m_controls(controls), m_security(security) {
  m_controls.OKBtn.SetEnabled(false);
}

void TPasswordDlg::FormActivate() {
  // The dialog becomes active again when the logon test's error box closes;
  // the domain the user typed must survive that, so it is filled in once.
  if (m_activated) return;
  m_activated = true;
  m_controls.EditDomain.SetText(GetLocalComputerName(m_security));
}

void TPasswordDlg::EditChange() { checks(); }

void TPasswordDlg::checks() {
  m_controls.OKBtn.SetEnabled(!m_controls.EditDomain.Text().empty() && !m_controls.EditUsername.Text().empty());
}

void TPasswordDlg::CancelBtnClick() { m_cancelled = true; }

bool TPasswordDlg::FormCloseQuery() {
  if (m_cancelled) return true;
  const SecretText password = m_controls.EditPassword.SecretContent();
  return CheckLogon(m_security, m_controls.EditUsername.Text(), password, m_controls.EditDomain.Text());
}

}  // namespace installer
