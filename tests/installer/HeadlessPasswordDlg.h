#pragma once
// The credentials dialog without a window: headless edits and buttons, and
// a dialog window whose modal loop is a person played by the test. The
// person types and presses through the methods below; ShowModal returns once
// a close request was granted, as the real modal loop does.

#include <functional>
#include <stdexcept>
#include <string>
#include <utility>

#include "HeadlessWindow.h"
#include "PASSWORD.h"

namespace installer::testing {

class HeadlessEdit final : public Headless<EditControl> {
 public:
  explicit HeadlessEdit(int left) : Headless(true, left) {}
  void SetText(const std::string& text) override {
    m_text = text;
    if (OnChange) OnChange();
  }
  std::string Text() const override { return m_text; }
  std::function<void()> OnChange;

 private:
  std::string m_text;
};

class HeadlessPasswordEdit final : public Headless<PasswordEditControl> {
 public:
  HeadlessPasswordEdit() : Headless(true, 64) {}
  SecretText SecretContent() const override { return SecretText::From(m_text); }
  void WipeContent() override {
    m_text.clear();
    ++Wipes;
    if (OnChange) OnChange();
  }
  void Type(const std::string& text) {
    m_text = text;
    if (OnChange) OnChange();
  }
  const std::string& Held() const { return m_text; }
  std::function<void()> OnChange;
  int Wipes = 0;

 private:
  std::string m_text;
};

// What became of the dialogs a test's factory made, readable after the
// windows are gone.
struct PasswordDlgLog {
  int Shown = 0;
  int Destroyed = 0;
  // The password edit's content when its window was destroyed.
  std::vector<std::string> PasswordsLeftAtDestruction;
};

class HeadlessPasswordDlgWindow final : public PasswordDlgWindow {
 public:
  using Person = std::function<void(HeadlessPasswordDlgWindow&)>;

  HeadlessPasswordDlgWindow(Person person, PasswordDlgLog* log = nullptr) : m_person(std::move(person)), m_log(log) {}
  ~HeadlessPasswordDlgWindow() override {
    if (m_log != nullptr) {
      ++m_log->Destroyed;
      m_log->PasswordsLeftAtDestruction.push_back(EditPassword.Held());
    }
  }

  const PasswordDlgControls& Controls() override { return m_controls; }

  void ShowModal(TPasswordDlg& dialog) override {
    if (m_log != nullptr) ++m_log->Shown;
    m_dialog = &dialog;
    EditDomain.OnChange = EditUsername.OnChange = EditPassword.OnChange = [&dialog] { dialog.EditChange(); };
    dialog.FormActivate();
    m_person(*this);
    EditDomain.OnChange = EditUsername.OnChange = EditPassword.OnChange = nullptr;
    m_dialog = nullptr;
    if (!m_closed) throw std::logic_error("the person left the dialog open");
  }

  // --- what the person does ---
  void TypeDomain(const std::string& text) { EditDomain.SetText(text); }
  void TypeUserName(const std::string& text) { EditUsername.SetText(text); }
  void TypePassword(const std::string& text) { EditPassword.Type(text); }
  // Each returns true when the dialog closed.
  bool PressOk() { return OKBtn.Enabled() && RequestClose(); }
  bool PressCancel() {
    m_dialog->CancelBtnClick();
    return RequestClose();
  }
  // A close request from the system (Alt+F4).
  bool RequestClose() {
    m_closed = m_dialog->FormCloseQuery();
    return m_closed;
  }
  void Activate() { m_dialog->FormActivate(); }

  HeadlessPasswordEdit EditPassword;
  HeadlessButton OKBtn{"OK", 178};
  HeadlessButton CancelBtn{"Cancel", 259};
  HeadlessEdit EditUsername{64};
  HeadlessEdit EditDomain{64};

 private:
  Person m_person;
  PasswordDlgLog* m_log;
  TPasswordDlg* m_dialog = nullptr;
  bool m_closed = false;
  PasswordDlgControls m_controls{EditPassword, OKBtn, CancelBtn, EditUsername, EditDomain};
};

}  // namespace installer::testing
