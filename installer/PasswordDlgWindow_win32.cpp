// The credentials dialog: a modeless dialog made from the PasswordDlg
// template, run by a modal loop of its own rather than DialogBox, so that the
// window outlives the loop and the caller can still read its controls. The
// dialog procedure forwards activation, the edits' changes and the close
// requests to TPasswordDlg; every C++ exception stops there and is rethrown
// from ShowModal, because the 32-bit build cannot unwind through the
// system's frames.

#include "PasswordDlgWindow_win32.h"

#include <algorithm>
#include <cstddef>
#include <exception>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "ControlKit_win32.h"
#include "ResourceIds.h"

namespace installer {

namespace {

// The design, in logical pixels of the client area (left, top, width,
// height); the template's dialog units only approximate it.
struct DesignedBounds {
  int id;
  int left, top, width, height;
  bool label = false;  // grows to its text (see LayOut)
};
constexpr int kClientWidth = 352;
constexpr int kClientHeight = 229;
constexpr DesignedBounds kLayout[] = {
    {IDC_PASSWORDDLG_LABEL1, 64, 141, 79, 13, true},
    {IDC_PASSWORDDLG_EDITPASSWORD, 64, 160, 217, 21},
    {IDOK, 178, 196, 75, 25},
    {IDCANCEL, 259, 196, 75, 25},
    {IDC_PASSWORDDLG_LABEL2, 64, 98, 81, 13, true},
    {IDC_PASSWORDDLG_EDITUSERNAME, 64, 117, 217, 21},
    {IDC_PASSWORDDLG_LABEL3, 64, 52, 39, 13, true},
    {IDC_PASSWORDDLG_EDITDOMAIN, 64, 71, 217, 21},
    {IDC_PASSWORDDLG_LABEL4, 8, 8, 336, 13, true},
    {IDC_PASSWORDDLG_LABEL5, 8, 23, 308, 13, true},
};

constexpr int DesignedLeft(int id) {
  for (const DesignedBounds& bounds : kLayout) {
    if (bounds.id == id) return bounds.left;
  }
  return 0;
}

// The version 6 edit shows a bullet unless told otherwise.
constexpr wchar_t kPasswordChar = L'*';
// What the password edit's text is overwritten with before it is emptied.
constexpr wchar_t kWipeFiller = L'*';

// The size a label's text takes in the dialog's font. The designed label
// sizes are those of the text in the design's font; where the system
// measures the font wider, a label grows to its text, up to the right edge
// of the client area, rather than wrapping its end out of sight. The labels
// never wrap (SS_LEFTNOWORDWRAP): what does not fit is cut at that edge.
SIZE TextExtent(HWND dialog, HWND label) {
  SIZE extent{};
  const za::WindowDc dc(label);
  if (!dc) return extent;
  const SelectScope font(dc.Get(), reinterpret_cast<HGDIOBJ>(::SendMessageW(dialog, WM_GETFONT, 0, 0)));
  const int length = ::GetWindowTextLengthW(label);
  std::wstring text(static_cast<std::size_t>(length > 0 ? length : 0) + 1, L'\0');
  const int copied = ::GetWindowTextW(label, text.data(), length + 1);
  if (copied > 0) ::GetTextExtentPoint32W(dc.Get(), text.c_str(), copied, &extent);
  return extent;
}

// Places the controls and sizes the window to the design at `scale`, then
// centres it as the main window is.
void LayOut(HWND dialog, const DpiScale& scale) {
  for (const DesignedBounds& bounds : kLayout) {
    const HWND control = ::GetDlgItem(dialog, bounds.id);
    int width = scale(bounds.width);
    int height = scale(bounds.height);
    if (bounds.label) {
      const SIZE text = TextExtent(dialog, control);
      const int room = scale(kClientWidth) - scale(bounds.left);
      width = std::max(width, std::min(static_cast<int>(text.cx), room));
      height = std::max(height, static_cast<int>(text.cy));
    }
    ::SetWindowPos(control, nullptr, scale(bounds.left), scale(bounds.top), width, height,
                   SWP_NOZORDER | SWP_NOACTIVATE);
  }
  RECT window{};
  RECT client{};
  ::GetWindowRect(dialog, &window);
  ::GetClientRect(dialog, &client);
  const int width = (window.right - window.left) - (client.right - client.left) + scale(kClientWidth);
  const int height = (window.bottom - window.top) - (client.bottom - client.top) + scale(kClientHeight);
  ::SetWindowPos(dialog, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  CentreInWorkArea(dialog);
}

class Edit final : public ChildControl<EditControl> {
 public:
  using ChildControl::ChildControl;

  void SetText(const std::string& text) override { ::SetWindowTextA(Window(), text.c_str()); }
  std::string Text() const override { return WindowTextA(Window()); }
};

class PasswordEdit final : public ChildControl<PasswordEditControl> {
 public:
  using ChildControl::ChildControl;

  // The text goes from the control straight into the secret's buffer.
  SecretText SecretContent() const override {
    const int length = ::GetWindowTextLengthA(Window());
    if (length <= 0) return SecretText();
    SecretText secret(static_cast<std::size_t>(length));
    const int copied = ::GetWindowTextA(Window(), secret.Buffer(), length + 1);
    secret.SetLength(copied > 0 ? static_cast<std::size_t>(copied) : 0);
    return secret;
  }

  // A text of the same length replaces the password where the control keeps
  // it, before the control is emptied; the undo buffer is dropped after
  // each step, so that no undo brings the password back.
  void WipeContent() override {
    const int length = ::GetWindowTextLengthW(Window());
    if (length > 0) {
      const std::wstring filler(static_cast<std::size_t>(length), kWipeFiller);
      ::SetWindowTextW(Window(), filler.c_str());
    }
    ::SendMessageW(Window(), EM_EMPTYUNDOBUFFER, 0, 0);
    ::SetWindowTextW(Window(), L"");
    ::SendMessageW(Window(), EM_EMPTYUNDOBUFFER, 0, 0);
  }
};

// Destroys the dialog, which stops reaching its object first.
struct DialogTraits {
  using Handle = HWND;
  static Handle Invalid() noexcept { return nullptr; }
  static void Close(Handle dialog) noexcept {
    if (!::IsWindow(dialog)) return;
    ::SetWindowLongPtrW(dialog, DWLP_USER, 0);
    ::DestroyWindow(dialog);
  }
};

// The thread's visible, enabled top-level windows other than the dialog are
// disabled while it exists, and exactly those enabled again. Hidden windows
// take no input anyway, and the thread's hidden helper windows (the input
// method's) are left alone.
class OtherWindowsDisabled {
 public:
  explicit OtherWindowsDisabled(HWND dialog) : m_dialog(dialog) {
    ::EnumThreadWindows(::GetCurrentThreadId(), &OtherWindowsDisabled::Collect, reinterpret_cast<LPARAM>(this));
    for (HWND window : m_disabled) ::EnableWindow(window, FALSE);
  }
  ~OtherWindowsDisabled() { Restore(); }
  OtherWindowsDisabled(const OtherWindowsDisabled&) = delete;
  OtherWindowsDisabled& operator=(const OtherWindowsDisabled&) = delete;

  // Enables the windows again, once.
  void Restore() {
    for (HWND window : m_disabled) {
      if (::IsWindow(window)) ::EnableWindow(window, TRUE);
    }
    m_disabled.clear();
  }

 private:
  static BOOL CALLBACK Collect(HWND window, LPARAM self) {
    auto* disabler = reinterpret_cast<OtherWindowsDisabled*>(self);
    if (window != disabler->m_dialog && ::IsWindowVisible(window) && ::IsWindowEnabled(window)) {
      disabler->m_disabled.push_back(window);
    }
    return TRUE;
  }

  HWND m_dialog;
  std::vector<HWND> m_disabled;
};

class Win32PasswordDlgWindow final : public PasswordDlgWindow {
 public:
  explicit Win32PasswordDlgWindow(HINSTANCE instance);
  Win32PasswordDlgWindow(const Win32PasswordDlgWindow&) = delete;
  Win32PasswordDlgWindow& operator=(const Win32PasswordDlgWindow&) = delete;

  const PasswordDlgControls& Controls() override { return m_controls; }
  void ShowModal(TPasswordDlg& dialog) override;

 private:
  class ModalSession;

  static HWND CreateDialogWindow(HINSTANCE instance, Win32PasswordDlgWindow* self);
  static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  INT_PTR HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
  HWND Item(int id) const { return ::GetDlgItem(m_window.Get(), id); }

  void RunLoop();
  void EndLoop();
  INT_PTR OnActivate(bool active);
  void OnCommand(int id, int code);
  void OnCloseRequest(bool cancel);
  void FocusFirstEmptyField();

  // Set before the window exists: its procedure reads them from
  // WM_INITDIALOG on.
  DpiScale m_scale;
  TPasswordDlg* m_dialog = nullptr;  // during ShowModal only
  bool m_loopEnded = false;
  std::exception_ptr m_error;  // raised by a handler, for ShowModal to rethrow

  za::UniqueHandle<DialogTraits> m_window;
  PasswordEdit m_password;
  Button m_ok;
  Button m_cancel;
  Edit m_userName;
  Edit m_domain;
  PasswordDlgControls m_controls;
};

// Undoes what ShowModal set up, also when it leaves by an exception. The
// windows are enabled before the dialog hides, so that the system hands the
// activation straight back to the owner rather than to another program.
class Win32PasswordDlgWindow::ModalSession {
 public:
  ModalSession(Win32PasswordDlgWindow& window, TPasswordDlg& dialog, HWND owner)
      : m_window(window), m_owner(owner), m_disabled(window.m_window.Get()) {
    m_window.m_dialog = &dialog;
    m_window.m_loopEnded = false;
    m_window.m_error = nullptr;
  }
  ~ModalSession() {
    m_window.m_dialog = nullptr;
    m_disabled.Restore();
    ::ShowWindow(m_window.m_window.Get(), SW_HIDE);
    if (m_owner != nullptr && ::IsWindow(m_owner)) ::SetActiveWindow(m_owner);
  }
  ModalSession(const ModalSession&) = delete;
  ModalSession& operator=(const ModalSession&) = delete;

 private:
  Win32PasswordDlgWindow& m_window;
  HWND m_owner;
  OtherWindowsDisabled m_disabled;
};

Win32PasswordDlgWindow::Win32PasswordDlgWindow(HINSTANCE instance)
    : m_scale(DpiScale::OfScreen()),
      m_window(CreateDialogWindow(instance, this)),
      m_password(Item(IDC_PASSWORDDLG_EDITPASSWORD), m_scale, DesignedLeft(IDC_PASSWORDDLG_EDITPASSWORD)),
      m_ok(Item(IDOK), m_scale, DesignedLeft(IDOK)),
      m_cancel(Item(IDCANCEL), m_scale, DesignedLeft(IDCANCEL)),
      m_userName(Item(IDC_PASSWORDDLG_EDITUSERNAME), m_scale, DesignedLeft(IDC_PASSWORDDLG_EDITUSERNAME)),
      m_domain(Item(IDC_PASSWORDDLG_EDITDOMAIN), m_scale, DesignedLeft(IDC_PASSWORDDLG_EDITDOMAIN)),
      m_controls{m_password, m_ok, m_cancel, m_userName, m_domain} {}

HWND Win32PasswordDlgWindow::CreateDialogWindow(HINSTANCE instance, Win32PasswordDlgWindow* self) {
  HWND window = ::CreateDialogParamW(instance, MAKEINTRESOURCEW(IDD_PASSWORDDLG), nullptr,
                                     &Win32PasswordDlgWindow::DialogProc, reinterpret_cast<LPARAM>(self));
  if (window == nullptr) throw std::runtime_error("Cannot create the credentials dialog");
  return window;
}

void Win32PasswordDlgWindow::ShowModal(TPasswordDlg& dialog) {
  HWND window = m_window.Get();
  HWND owner = ::GetActiveWindow();
  if (owner == window) owner = nullptr;
  ::SetWindowLongPtrW(window, GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(owner));
  {
    ModalSession session(*this, dialog, owner);
    // Showing activates the dialog, and with it come FormActivate and the
    // focus; should it leave the dialog inactive, it is activated here.
    ::ShowWindow(window, SW_SHOW);
    if (::GetActiveWindow() != window && !m_loopEnded) ::SetActiveWindow(window);
    RunLoop();
  }
  if (m_error) std::rethrow_exception(std::exchange(m_error, nullptr));
}

// IsDialogMessage gives the dialog its keyboard: Tab between the controls,
// Enter for the default button, Escape for Cancel.
void Win32PasswordDlgWindow::RunLoop() {
  HWND window = m_window.Get();
  MSG msg{};
  while (!m_loopEnded) {
    const BOOL got = ::GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0) {
      // The caller's loop must still see it.
      ::PostQuitMessage(static_cast<int>(msg.wParam));
      return;
    }
    if (got == -1) {
      if (!m_error) m_error = std::make_exception_ptr(std::runtime_error("The dialog's message loop failed"));
      return;
    }
    if (!::IsDialogMessageW(window, &msg)) {
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
  }
}

// The request may come from a message sent by another thread, which
// GetMessage handles without returning; the posted message wakes it.
void Win32PasswordDlgWindow::EndLoop() {
  m_loopEnded = true;
  ::PostMessageW(m_window.Get(), WM_NULL, 0, 0);
}

INT_PTR CALLBACK Win32PasswordDlgWindow::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    auto* self = reinterpret_cast<Win32PasswordDlgWindow*>(lParam);
    ::SetWindowLongPtrW(window, DWLP_USER, lParam);
    LayOut(window, self->m_scale);
    ::SendDlgItemMessageW(window, IDC_PASSWORDDLG_EDITPASSWORD, EM_SETPASSWORDCHAR, kPasswordChar, 0);
    // No focus yet: setting it would activate the hidden dialog.
    return FALSE;
  }
  auto* self = reinterpret_cast<Win32PasswordDlgWindow*>(::GetWindowLongPtrW(window, DWLP_USER));
  if (self == nullptr) return FALSE;
  try {
    return self->HandleMessage(message, wParam, lParam);
  } catch (...) {
    // Only the first one is kept: the loop ends with it.
    if (!self->m_error) self->m_error = std::current_exception();
    self->m_dialog = nullptr;
    self->EndLoop();
  }
  return TRUE;
}

INT_PTR Win32PasswordDlgWindow::HandleMessage(UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_ACTIVATE:
      return OnActivate(LOWORD(wParam) != WA_INACTIVE);
    case WM_COMMAND:
      OnCommand(LOWORD(wParam), HIWORD(wParam));
      return TRUE;
    case WM_CLOSE:
      // Handled here, or the dialog manager would turn it into Cancel.
      OnCloseRequest(false);
      return TRUE;
    default:
      return FALSE;
  }
}

// Answering activation replaces the dialog manager's own, which would put
// the focus back on the control that last had it.
INT_PTR Win32PasswordDlgWindow::OnActivate(bool active) {
  if (!active || m_dialog == nullptr) return FALSE;
  m_dialog->FormActivate();
  FocusFirstEmptyField();
  return TRUE;
}

void Win32PasswordDlgWindow::FocusFirstEmptyField() {
  HWND target = m_password.Window();
  for (HWND field : {m_domain.Window(), m_userName.Window(), m_password.Window()}) {
    if (::GetWindowTextLengthW(field) == 0) {
      target = field;
      break;
    }
  }
  // Through the dialog manager, which also moves the default button's
  // frame and selects an edit's text.
  ::SendMessageW(m_window.Get(), WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(target), TRUE);
}

void Win32PasswordDlgWindow::OnCommand(int id, int code) {
  if (m_dialog == nullptr) return;
  switch (id) {
    case IDOK:
      // Enter sends IDOK also while OK is disabled.
      if (code == BN_CLICKED && m_ok.Enabled()) OnCloseRequest(false);
      return;
    case IDCANCEL:
      if (code == BN_CLICKED) OnCloseRequest(true);
      return;
    case IDC_PASSWORDDLG_EDITDOMAIN:
    case IDC_PASSWORDDLG_EDITUSERNAME:
    case IDC_PASSWORDDLG_EDITPASSWORD:
      if (code == EN_CHANGE) m_dialog->EditChange();
      return;
    default:
      return;
  }
}

void Win32PasswordDlgWindow::OnCloseRequest(bool cancel) {
  if (m_dialog == nullptr || m_loopEnded) return;
  if (cancel) m_dialog->CancelBtnClick();
  if (m_dialog->FormCloseQuery()) EndLoop();
}

}  // namespace

std::unique_ptr<PasswordDlgWindow> MakeWin32PasswordDlgWindow(HINSTANCE instance) {
  return std::make_unique<Win32PasswordDlgWindow>(instance);
}

}  // namespace installer
