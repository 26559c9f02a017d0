// The credentials dialog's window on Win32: the real dialog from the
// program's template, shown modally on the test's thread while another
// thread plays the person in front of it. The person posts keys to whatever
// has the keyboard focus and clicks buttons, as the keyboard and the mouse
// deliver them, and looks at the dialog through tasks that run on the
// dialog's thread after the input posted before them. Under Wine these
// tests need a display (Xvfb) of their own: a window that another process
// activates on the same display takes the activation, and with it the
// keyboard focus, away from the dialog.

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "ControlKit_win32.h"
#include "FakeSecurityServices.h"
#include "PASSWORD.h"
#include "PasswordDlgWindow_win32.h"
#include "ResourceIds.h"
#include "WindowTestSupport_win32.h"
#include "miscLogon.h"

namespace installer {
namespace {

using testing::Device;
using testing::ScreenDpi;
using testing::TextOf;

using testing::FakeSecurityServices;

constexpr auto kWaitLimit = std::chrono::seconds(30);
// The WM_QUIT code with which the person ends a modal loop that should have
// ended by itself.
constexpr WPARAM kGaveUpQuitCode = 99;

HINSTANCE ThisModule() { return ::GetModuleHandleW(nullptr); }

// How wide the control's text is in the control's font.
SIZE TextExtentOf(HWND control) {
  const std::string text = TextOf(control);
  SIZE extent{};
  HDC dc = ::GetDC(control);
  const HGDIOBJ previous = ::SelectObject(dc, reinterpret_cast<HGDIOBJ>(::SendMessageW(control, WM_GETFONT, 0, 0)));
  ::GetTextExtentPoint32A(dc, text.c_str(), static_cast<int>(text.size()), &extent);
  ::SelectObject(dc, previous);
  ::ReleaseDC(control, dc);
  return extent;
}

bool Enabled(HWND window) { return ::IsWindowEnabled(window) != FALSE; }
bool Visible(HWND window) { return ::IsWindowVisible(window) != FALSE; }

template <typename Predicate>
bool WaitFor(Predicate done) {
  const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Handles this thread's messages until none is left; a WM_QUIT among them
// lands in `quit`.
void HandleMessages(std::optional<WPARAM>& quit) {
  MSG msg{};
  while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      quit = msg.wParam;
      continue;
    }
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
}

// Runs tasks on the thread that made it, each through a message posted to
// that thread: a task runs after the input posted before it, so it sees
// what that input did.
class UiThreadTasks {
 public:
  UiThreadTasks() {
    static const bool registered = RegisterWindowClass();
    if (registered) {
      m_window = ::CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, ThisModule(), this);
    }
  }
  ~UiThreadTasks() {
    if (m_window != nullptr) ::DestroyWindow(m_window);
  }
  UiThreadTasks(const UiThreadTasks&) = delete;
  UiThreadTasks& operator=(const UiThreadTasks&) = delete;

  // From another thread: true once the task ran; false when it had not
  // started within the wait limit, and then it never runs.
  bool Run(std::function<void()> task) {
    auto pending = std::make_shared<Pending>();
    pending->task = std::move(task);
    std::future<void> done = pending->done.get_future();
    {
      const std::lock_guard<std::mutex> lock(m_mutex);
      m_queue.push_back(pending);
    }
    ::PostMessageW(m_window, kMsgRunOne, 0, 0);
    if (done.wait_for(kWaitLimit) == std::future_status::ready) return true;
    int waiting = kWaiting;
    if (pending->state.compare_exchange_strong(waiting, kAbandoned)) return false;
    done.wait();
    return true;
  }

 private:
  static constexpr wchar_t kClassName[] = L"PasswordDlgWindowTestTasks";
  static constexpr UINT kMsgRunOne = WM_APP;
  static constexpr int kWaiting = 0, kRunning = 1, kAbandoned = 2;
  struct Pending {
    std::function<void()> task;
    std::atomic<int> state{kWaiting};
    std::promise<void> done;
  };

  static bool RegisterWindowClass() {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &UiThreadTasks::WindowProc;
    wc.hInstance = ThisModule();
    wc.lpszClassName = kClassName;
    return ::RegisterClassExW(&wc) != 0;
  }
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
      const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
      ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<UiThreadTasks*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (message == kMsgRunOne && self != nullptr) {
      self->RunOne();
      return 0;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
  }
  // One task per message, so that a task queued after more input was
  // posted does not run before that input.
  void RunOne() {
    std::shared_ptr<Pending> pending;
    {
      const std::lock_guard<std::mutex> lock(m_mutex);
      if (m_queue.empty()) return;
      pending = std::move(m_queue.front());
      m_queue.pop_front();
    }
    int waiting = kWaiting;
    if (!pending->state.compare_exchange_strong(waiting, kRunning)) return;
    pending->task();
    pending->done.set_value();
  }

  HWND m_window = nullptr;
  std::mutex m_mutex;
  std::deque<std::shared_ptr<Pending>> m_queue;
};

// The person in front of the dialog, on a thread of its own. Every action
// returns once the dialog's thread has handled it.
class Person {
 public:
  Person(HWND dialog, UiThreadTasks& tasks) : m_dialog(dialog), m_tasks(tasks) {}

  // Waits until the dialog shows; false after the wait limit.
  bool SeesTheDialog() {
    if (!WaitFor([this] { return Visible(m_dialog); })) return false;
    Sync();
    return true;
  }

  // What `look` returns on the dialog's thread.
  template <typename F>
  auto Look(F look) -> decltype(look()) {
    decltype(look()) result{};
    if (!m_tasks.Run([&] { result = look(); })) ADD_FAILURE() << "The dialog's thread did not answer";
    return result;
  }
  int FocusedId() {
    return Look([] { return ::GetDlgCtrlID(::GetFocus()); });
  }

  // Characters into the control that has the focus; "\b" deletes one.
  void Type(std::string_view text) {
    HWND focus = Focus();
    for (char c : text) ::PostMessageW(focus, WM_CHAR, static_cast<unsigned char>(c), 1);
    Sync();
  }
  void Press(UINT key) {
    HWND focus = Focus();
    const LPARAM scan = static_cast<LPARAM>(::MapVirtualKeyW(key, MAPVK_VK_TO_VSC)) << 16;
    ::PostMessageW(focus, WM_KEYDOWN, key, 1 | scan);
    ::PostMessageW(focus, WM_KEYUP, key, 1 | scan | kKeyUpFlags);
    Sync();
  }
  // The system turns Alt+F4 into a posted close command, which is handled
  // after the key.
  void PressAltF4() {
    HWND focus = Focus();
    const LPARAM scan = static_cast<LPARAM>(::MapVirtualKeyW(VK_F4, MAPVK_VK_TO_VSC)) << 16;
    ::PostMessageW(focus, WM_SYSKEYDOWN, VK_F4, 1 | scan | kAltDown);
    ::PostMessageW(focus, WM_SYSKEYUP, VK_F4, 1 | scan | kAltDown | kKeyUpFlags);
    Sync();
    Sync();
  }
  // A mouse click on a button arrives as posted input.
  void Click(int id) {
    ::PostMessageW(::GetDlgItem(m_dialog, id), BM_CLICK, 0, 0);
    Sync();
  }
  // A button's command sent by another program, which waits for it to be
  // handled.
  void SendCommand(int id) {
    ::SendMessageW(m_dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                   reinterpret_cast<LPARAM>(::GetDlgItem(m_dialog, id)));
  }
  // Text put into a control by another program.
  void SetText(int id, const char* text) {
    ::SendMessageA(::GetDlgItem(m_dialog, id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text));
  }

 private:
  static constexpr LPARAM kAltDown = LPARAM{1} << 29;
  static constexpr LPARAM kKeyUpFlags = (LPARAM{1} << 30) | (LPARAM{1} << 31);

  HWND Focus() {
    return Look([] { return ::GetFocus(); });
  }
  void Sync() {
    Look([] { return true; });
  }

  HWND m_dialog;
  UiThreadTasks& m_tasks;
};

// A plain top-level window of this thread, shown without being activated:
// the main window behind the dialog, or another one.
za::UniqueWindow MakeTopLevelWindow(bool enabled = true) {
  static constexpr wchar_t kClassName[] = L"PasswordDlgWindowTestBehind";
  static const bool registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &::DefWindowProcW;
    wc.hInstance = ThisModule();
    wc.lpszClassName = kClassName;
    return ::RegisterClassExW(&wc) != 0;
  }();
  if (!registered) return {};
  za::UniqueWindow window(::CreateWindowExW(0, kClassName, L"Behind", WS_OVERLAPPEDWINDOW, 10, 10, 300, 200, nullptr,
                                            nullptr, ThisModule(), nullptr));
  ::EnableWindow(window.Get(), enabled ? TRUE : FALSE);
  ::ShowWindow(window.Get(), SW_SHOWNA);
  return window;
}

BOOL CALLBACK KeepPasswordDialog(HWND window, LPARAM result) {
  wchar_t className[16] = {};
  ::GetClassNameW(window, className, 16);
  if (std::wstring_view(className) != L"#32770" || TextOf(window) != kPasswordDlgCaption) return TRUE;
  *reinterpret_cast<HWND*>(result) = window;
  return FALSE;
}

// What a modal run ended with.
struct Outcome {
  bool Cancelled = false;
  std::optional<WPARAM> Quit;  // a WM_QUIT left for the caller's loop
  std::exception_ptr Error;    // what ShowModal raised
};

// One dialog per test, made as the program makes it.
class PasswordDlgWindowTest : public ::testing::Test {
 protected:
  PasswordDlgWindowTest()
      : m_window(MakeWin32PasswordDlgWindow(ThisModule())), ui(m_window->Controls()), dialog(FindDialog()) {}
  ~PasswordDlgWindowTest() override {
    m_window.reset();
    std::optional<WPARAM> quit;
    HandleMessages(quit);
  }

  HWND Item(int id) const { return ::GetDlgItem(dialog, id); }

  // Shows the dialog modally for TPasswordDlg with `act` played by the
  // person. If ShowModal has not returned a while after the person is done,
  // the person ends its loop with WM_QUIT.
  Outcome Show(const std::function<void(Person&)>& act) { return Show(act, security); }
  Outcome Show(const std::function<void(Person&)>& act, SecurityServices& services) {
    TPasswordDlg logic(ui, services);
    const DWORD uiThread = ::GetCurrentThreadId();
    std::atomic<bool> returned{false};
    std::atomic<bool> personDone{false};
    std::thread person([&] {
      Person someone(dialog, m_tasks);
      act(someone);
      if (!WaitFor([&] { return returned.load(); })) {
        ADD_FAILURE() << "ShowModal did not return";
        ::PostThreadMessageW(uiThread, WM_QUIT, kGaveUpQuitCode, 0);
      }
      personDone = true;
      ::PostThreadMessageW(uiThread, WM_NULL, 0, 0);
    });
    Outcome outcome;
    try {
      m_window->ShowModal(logic);
    } catch (...) {
      outcome.Error = std::current_exception();
    }
    returned = true;
    // The person may still be looking, which needs this thread's messages.
    while (!personDone) {
      HandleMessages(outcome.Quit);
      if (!personDone) ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
    person.join();
    HandleMessages(outcome.Quit);
    outcome.Cancelled = logic.Cancelled();
    return outcome;
  }

  FakeSecurityServices security;

 private:
  static HWND FindDialog() {
    HWND found = nullptr;
    ::EnumThreadWindows(::GetCurrentThreadId(), &KeepPasswordDialog, reinterpret_cast<LPARAM>(&found));
    return found;
  }

  UiThreadTasks m_tasks;
  std::unique_ptr<PasswordDlgWindow> m_window;

 protected:
  const PasswordDlgControls& ui;
  HWND dialog;
};

// --- the window as made ---

TEST_F(PasswordDlgWindowTest, StartsHiddenCentredWithAFixedFrameAndOkDisabled) {
  ASSERT_NE(dialog, nullptr);
  EXPECT_FALSE(Visible(dialog));

  const LONG style = ::GetWindowLongW(dialog, GWL_STYLE);
  EXPECT_EQ(style & WS_CAPTION, WS_CAPTION);
  for (LONG absent : {WS_SYSMENU, WS_MINIMIZEBOX, WS_MAXIMIZEBOX, WS_THICKFRAME}) {
    EXPECT_EQ(style & absent, 0) << std::hex << absent;
  }
  EXPECT_NE(::GetWindowLongW(dialog, GWL_EXSTYLE) & WS_EX_DLGMODALFRAME, 0);

  RECT client{};
  ::GetClientRect(dialog, &client);
  EXPECT_EQ(client.right - client.left, Device(352));
  EXPECT_EQ(client.bottom - client.top, Device(229));
  RECT bounds{};
  ::GetWindowRect(dialog, &bounds);
  // Centred in the work area, as the main window is.
  RECT area{};
  ASSERT_TRUE(::SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0));
  EXPECT_NEAR(bounds.left + bounds.right, area.left + area.right, 1);
  EXPECT_NEAR(bounds.top + bounds.bottom, area.top + area.bottom, 1);

  // The main window's face and size.
  LOGFONTW font{};
  ASSERT_NE(::GetObjectW(reinterpret_cast<HFONT>(::SendMessageW(dialog, WM_GETFONT, 0, 0)), sizeof font, &font), 0);
  EXPECT_EQ(std::wstring_view(font.lfFaceName), L"Tahoma");
  EXPECT_EQ(font.lfHeight, DpiScale(ScreenDpi()).FontHeight(8));

  // No TPasswordDlg exists yet: the template disables OK.
  EXPECT_FALSE(ui.OKBtn.Enabled());
  EXPECT_FALSE(Enabled(Item(IDOK)));
  EXPECT_TRUE(ui.CancelBtn.Enabled());
  EXPECT_EQ(::SendMessageW(Item(IDC_PASSWORDDLG_EDITPASSWORD), EM_GETPASSWORDCHAR, 0, 0), L'*');
  for (int id : {IDC_PASSWORDDLG_EDITUSERNAME, IDC_PASSWORDDLG_EDITDOMAIN}) {
    EXPECT_EQ(::SendMessageW(Item(id), EM_GETPASSWORDCHAR, 0, 0), 0) << id;
  }
  EXPECT_EQ(ui.EditDomain.Text(), "");
  EXPECT_EQ(ui.EditUsername.Text(), "");
  EXPECT_TRUE(ui.EditPassword.SecretContent().Empty());
}

// Making the dialog must not activate it, or the active window would be
// the hidden dialog when ShowModal picks the owner.
TEST_F(PasswordDlgWindowTest, MakingADialogLeavesTheActiveWindowAndTheFocusAlone) {
  za::UniqueWindow main = MakeTopLevelWindow();
  ::SetActiveWindow(main.Get());
  ::SetFocus(main.Get());
  ASSERT_EQ(::GetActiveWindow(), main.Get());
  const std::unique_ptr<PasswordDlgWindow> another = MakeWin32PasswordDlgWindow(ThisModule());
  EXPECT_EQ(::GetActiveWindow(), main.Get());
  EXPECT_EQ(::GetFocus(), main.Get());
}

// The standard dialog face, not the main window's white.
TEST_F(PasswordDlgWindowTest, PaintsTheDialogFaceColour) {
  struct Colours {
    COLORREF blank = CLR_INVALID;
    COLORREF labelBackground = CLR_INVALID;
  } colours;
  Show([&](Person& person) {
    ASSERT_TRUE(person.SeesTheDialog());
    colours = person.Look([&] {
      ::RedrawWindow(dialog, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
      Colours seen;
      HDC dc = ::GetDC(dialog);
      seen.blank = ::GetPixel(dc, Device(20), Device(200));
      ::ReleaseDC(dialog, dc);
      HWND label = Item(IDC_PASSWORDDLG_LABEL1);
      dc = ::GetDC(label);
      ::SendMessageW(dialog, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(label));
      seen.labelBackground = ::GetBkColor(dc);
      ::ReleaseDC(label, dc);
      return seen;
    });
    person.Press(VK_ESCAPE);
  });
  EXPECT_EQ(colours.blank, ::GetSysColor(COLOR_BTNFACE));
  EXPECT_EQ(colours.labelBackground, ::GetSysColor(COLOR_BTNFACE));
}

struct ControlCase {
  const char* label;
  int id;
  int left, top, width, height;
  const wchar_t* className;
  const char* text;
  LONG style;    // bits that must be set
  LONG exStyle;  // likewise
};

class ControlLayoutTest : public PasswordDlgWindowTest, public ::testing::WithParamInterface<ControlCase> {};

TEST_P(ControlLayoutTest, SitsAtItsDesignedPlaceWithItsText) {
  const ControlCase& c = GetParam();
  HWND control = Item(c.id);
  ASSERT_NE(control, nullptr);
  RECT bounds{};
  ::GetWindowRect(control, &bounds);
  ::MapWindowPoints(HWND_DESKTOP, dialog, reinterpret_cast<POINT*>(&bounds), 2);
  EXPECT_EQ(bounds.left, Device(c.left));
  EXPECT_EQ(bounds.top, Device(c.top));
  const bool isLabel = ::lstrcmpiW(c.className, L"Static") == 0;
  if (isLabel) {
    // A label is as designed, or wider where the font measures its text
    // wider: then it holds its text, or reaches the client area's edge.
    RECT client{};
    ::GetClientRect(dialog, &client);
    const LONG width = bounds.right - bounds.left;
    EXPECT_GE(width, Device(c.width));
    EXPECT_LE(bounds.right, client.right);
    const SIZE text = TextExtentOf(control);
    EXPECT_TRUE(width >= text.cx || bounds.right == client.right) << width << " < " << text.cx;
    EXPECT_GE(bounds.bottom - bounds.top, Device(c.height));
  } else {
    EXPECT_EQ(bounds.right - bounds.left, Device(c.width));
    EXPECT_EQ(bounds.bottom - bounds.top, Device(c.height));
  }

  wchar_t className[32] = {};
  ::GetClassNameW(control, className, 32);
  EXPECT_EQ(::lstrcmpiW(className, c.className), 0);
  EXPECT_EQ(TextOf(control), c.text);
  const LONG style = ::GetWindowLongW(control, GWL_STYLE) & ~WS_DISABLED;
  EXPECT_EQ(style & (c.style | WS_VISIBLE), c.style | WS_VISIBLE);
  EXPECT_EQ(::GetWindowLongW(control, GWL_EXSTYLE) & c.exStyle, c.exStyle);
}

constexpr LONG kEditStyle = ES_AUTOHSCROLL | WS_TABSTOP;

INSTANTIATE_TEST_SUITE_P(
    PasswordDlgWindow, ControlLayoutTest,
    ::testing::Values(
        ControlCase{"Label1", IDC_PASSWORDDLG_LABEL1, 64, 141, 79, 13, L"Static", "Enter password:", SS_LEFTNOWORDWRAP,
                    0},
        ControlCase{"EditPassword", IDC_PASSWORDDLG_EDITPASSWORD, 64, 160, 217, 21, L"Edit", "",
                    kEditStyle | ES_PASSWORD, WS_EX_CLIENTEDGE},
        ControlCase{"OKBtn", IDOK, 178, 196, 75, 25, L"Button", "OK", BS_DEFPUSHBUTTON | WS_TABSTOP, 0},
        ControlCase{"CancelBtn", IDCANCEL, 259, 196, 75, 25, L"Button", "Cancel", WS_TABSTOP, 0},
        ControlCase{"Label2", IDC_PASSWORDDLG_LABEL2, 64, 98, 81, 13, L"Static", "Enter Username:", SS_LEFTNOWORDWRAP,
                    0},
        ControlCase{"EditUsername", IDC_PASSWORDDLG_EDITUSERNAME, 64, 117, 217, 21, L"Edit", "", kEditStyle,
                    WS_EX_CLIENTEDGE},
        ControlCase{"Label3", IDC_PASSWORDDLG_LABEL3, 64, 52, 39, 13, L"Static", "Domain:", SS_LEFTNOWORDWRAP, 0},
        ControlCase{"EditDomain", IDC_PASSWORDDLG_EDITDOMAIN, 64, 71, 217, 21, L"Edit", "", kEditStyle,
                    WS_EX_CLIENTEDGE},
        ControlCase{"Label4", IDC_PASSWORDDLG_LABEL4, 8, 8, 336, 13, L"Static",
                    "You'll need to provide administrator permission to install the packages.", SS_LEFTNOWORDWRAP, 0},
        ControlCase{"Label5", IDC_PASSWORDDLG_LABEL5, 8, 23, 308, 13, L"Static",
                    "To continue, type an administrator password, and then click OK.", SS_LEFTNOWORDWRAP, 0}),
    [](const auto& testCase) { return std::string(testCase.param.label); });

// --- the edits and the focus ---

TEST_F(PasswordDlgWindowTest, TabMovesFromTheTopFieldDownToCancelAndRoundAgain) {
  std::vector<int> order;
  Show([&](Person& person) {
    ASSERT_TRUE(person.SeesTheDialog());
    order.push_back(person.FocusedId());
    person.Type("admin");  // enables OK, which Tab skips while disabled
    for (int i = 0; i < 5; ++i) {
      person.Press(VK_TAB);
      order.push_back(person.FocusedId());
    }
    person.Press(VK_ESCAPE);
  });
  EXPECT_EQ(order, (std::vector<int>{IDC_PASSWORDDLG_EDITUSERNAME, IDC_PASSWORDDLG_EDITPASSWORD, IDOK, IDCANCEL,
                                     IDC_PASSWORDDLG_EDITDOMAIN, IDC_PASSWORDDLG_EDITUSERNAME}));
}

struct FocusCase {
  const char* label;
  bool computerNameKnown;  // else the domain stays empty
  const char* userName;
  const char* password;
  int focused;
};

class FirstEmptyFieldTest : public PasswordDlgWindowTest, public ::testing::WithParamInterface<FocusCase> {};

TEST_P(FirstEmptyFieldTest, TakesTheFocusOnActivation) {
  const FocusCase& c = GetParam();
  security.ComputerNameA.Succeeds = c.computerNameKnown;
  ui.EditUsername.SetText(c.userName);
  ::SetWindowTextA(Item(IDC_PASSWORDDLG_EDITPASSWORD), c.password);
  int focused = 0;
  Show([&](Person& person) {
    ASSERT_TRUE(person.SeesTheDialog());
    focused = person.FocusedId();
    person.Press(VK_ESCAPE);
  });
  EXPECT_EQ(focused, c.focused);
}

INSTANTIATE_TEST_SUITE_P(
    PasswordDlgWindow, FirstEmptyFieldTest,
    ::testing::Values(FocusCase{"DomainUnknown", false, "admin", "", IDC_PASSWORDDLG_EDITDOMAIN},
                      FocusCase{"UserNameEmpty", true, "", "", IDC_PASSWORDDLG_EDITUSERNAME},
                      FocusCase{"OnlyThePasswordGiven", true, "", "secret", IDC_PASSWORDDLG_EDITUSERNAME},
                      FocusCase{"PasswordEmpty", true, "admin", "", IDC_PASSWORDDLG_EDITPASSWORD},
                      FocusCase{"AllGiven", true, "admin", "secret", IDC_PASSWORDDLG_EDITPASSWORD}),
    [](const auto& testCase) { return std::string(testCase.param.label); });

// As after the logon test's error box: the dialog becomes active again.
TEST_F(PasswordDlgWindowTest, ReactivationKeepsTheDomainAndFocusesTheFirstEmptyField) {
  std::string domain;
  int focused = 0;
  Show([&](Person& person) {
    ASSERT_TRUE(person.SeesTheDialog());
    person.SetText(IDC_PASSWORDDLG_EDITDOMAIN, "OFFICE");
    person.Type("admin");
    focused = person.Look([&] {
      za::UniqueWindow box = MakeTopLevelWindow();
      ::SetActiveWindow(box.Get());
      ::SetFocus(box.Get());
      ::SetActiveWindow(dialog);
      return ::GetDlgCtrlID(::GetFocus());
    });
    domain = TextOf(Item(IDC_PASSWORDDLG_EDITDOMAIN));
    person.Press(VK_ESCAPE);
  });
  EXPECT_EQ(domain, "OFFICE");
  EXPECT_EQ(focused, IDC_PASSWORDDLG_EDITPASSWORD);
  EXPECT_EQ(security.SystemCalls(), (std::vector<std::string>{"GetComputerNameA"}));
}

TEST_F(PasswordDlgWindowTest, OkIsEnabledByATypedUserNameAndDisabledWhenAFieldIsCleared) {
  const Outcome outcome = Show([&](Person& person) {
    ASSERT_TRUE(person.SeesTheDialog());
    HWND ok = Item(IDOK);
    EXPECT_EQ(TextOf(Item(IDC_PASSWORDDLG_EDITDOMAIN)), "WORKSTATION");
    EXPECT_FALSE(Enabled(ok));
    // Enter reaches no logon while OK is disabled, also where the dialog
    // manager sends IDOK for it regardless.
    person.Press(VK_RETURN);
    ::PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(ok));
    EXPECT_TRUE(person.Look([&] { return Visible(dialog) && security.Logons.empty(); }));

    person.Type("a");
    EXPECT_TRUE(Enabled(ok));
    person.Type("\b");
    EXPECT_FALSE(Enabled(ok));
    person.SetText(IDC_PASSWORDDLG_EDITUSERNAME, "admin");
    EXPECT_TRUE(Enabled(ok));
    person.SetText(IDC_PASSWORDDLG_EDITDOMAIN, "");
    EXPECT_FALSE(Enabled(ok));
    person.SetText(IDC_PASSWORDDLG_EDITDOMAIN, "OFFICE");
    EXPECT_TRUE(Enabled(ok));
    person.Press(VK_ESCAPE);
  });
  EXPECT_TRUE(outcome.Cancelled);
  EXPECT_EQ(security.SystemCalls(), (std::vector<std::string>{"GetComputerNameA"}));
}

// --- closing ---

enum class CancelBy { EscapeKey, Click, CommandSent };

struct CancelCase {
  const char* label;
  CancelBy by;
};

class CancelTest : public PasswordDlgWindowTest, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(CancelTest, EndsTheDialogWithoutALogonAndKeepsItsControlsReadable) {
  const CancelCase& c = GetParam();
  const Outcome outcome = Show([&](Person& person) {
    ASSERT_TRUE(person.SeesTheDialog());
    person.Type("admin");
    // To OK: on a button no caret blinks, whose timer would wake the loop.
    person.Press(VK_TAB);
    person.Press(VK_TAB);
    switch (c.by) {
      case CancelBy::EscapeKey:
        person.Press(VK_ESCAPE);
        break;
      case CancelBy::Click:
        person.Click(IDCANCEL);
        break;
      case CancelBy::CommandSent:
        person.SendCommand(IDCANCEL);
        break;
    }
  });
  EXPECT_FALSE(outcome.Quit.has_value());
  EXPECT_TRUE(outcome.Cancelled);
  EXPECT_EQ(security.SystemCalls(), (std::vector<std::string>{"GetComputerNameA"}));
  EXPECT_TRUE(::IsWindow(dialog));
  EXPECT_FALSE(Visible(dialog));
  EXPECT_EQ(ui.EditUsername.Text(), "admin");
  EXPECT_EQ(ui.EditDomain.Text(), "WORKSTATION");
}

INSTANTIATE_TEST_SUITE_P(PasswordDlgWindow, CancelTest,
                         ::testing::Values(CancelCase{"EscapeKey", CancelBy::EscapeKey},
                                           CancelCase{"Click", CancelBy::Click},
                                           // Handled inside GetMessage,
                                           // which does not return for it.
                                           CancelCase{"CommandSent", CancelBy::CommandSent}),
                         [](const auto& testCase) { return std::string(testCase.param.label); });

TEST_F(PasswordDlgWindowTest, FailedLogonKeepsTheDialogOpenUntilALogonSucceeds) {
  security.Logon = {false, 1326};
  bool openAfterFailure = false;
  const Outcome outcome = Show([&](Person& person) {
    ASSERT_TRUE(person.SeesTheDialog());
    person.Type("admin");
    person.Press(VK_TAB);
    person.Type("secret");
    person.Press(VK_RETURN);
    openAfterFailure = person.Look([&] {
      const bool open = Visible(dialog);
      security.Logon.Succeeds = true;
      return open;
    });
    person.Click(IDOK);
  });
  EXPECT_TRUE(openAfterFailure);
  EXPECT_FALSE(outcome.Quit.has_value());
  EXPECT_FALSE(outcome.Cancelled);
  EXPECT_FALSE(Visible(dialog));
  ASSERT_EQ(security.Logons.size(), 2u);
  for (const FakeSecurityServices::LogonCall& logon : security.Logons) {
    EXPECT_EQ(logon.UserName, "admin");
    EXPECT_EQ(logon.Domain, "WORKSTATION");
    EXPECT_EQ(logon.Password, "secret");
  }
  ASSERT_EQ(security.MessageBoxes.size(), 1u);
  EXPECT_EQ(security.MessageBoxes[0].Caption, kSystemErrorCaption);
  EXPECT_EQ(security.MessageBoxes[0].Text.rfind(logonsteps::kLogon, 0), 0u) << security.MessageBoxes[0].Text;
  // The caller reads the hidden dialog.
  EXPECT_EQ(ui.EditUsername.Text(), "admin");
  EXPECT_EQ(ui.EditPassword.SecretContent().View(), "secret");
}

enum class CloseBy { AltF4, CloseMessage };

struct SystemCloseCase {
  const char* label;
  CloseBy by;
  bool typeUserName;
  bool logonSucceeds;
};

class SystemCloseTest : public PasswordDlgWindowTest, public ::testing::WithParamInterface<SystemCloseCase> {};

// Without a close box the system still sends close requests; they run the
// logon test as OK does, whatever OK's state, and never count as Cancel.
TEST_P(SystemCloseTest, RunsTheLogonTest) {
  const SystemCloseCase& c = GetParam();
  security.Logon.Succeeds = c.logonSucceeds;
  bool openAfterRequest = false;
  const Outcome outcome = Show([&](Person& person) {
    ASSERT_TRUE(person.SeesTheDialog());
    if (c.typeUserName) person.Type("admin");
    if (c.by == CloseBy::AltF4) {
      person.PressAltF4();
    } else {
      ::PostMessageW(dialog, WM_CLOSE, 0, 0);
    }
    openAfterRequest = person.Look([&] { return Visible(dialog); });
    if (openAfterRequest) person.Press(VK_ESCAPE);
  });
  EXPECT_EQ(openAfterRequest, !c.logonSucceeds);
  EXPECT_EQ(outcome.Cancelled, !c.logonSucceeds);  // by the Escape after it
  ASSERT_EQ(security.Logons.size(), 1u);
  EXPECT_EQ(security.Logons[0].UserName, c.typeUserName ? "admin" : "");
}

INSTANTIATE_TEST_SUITE_P(PasswordDlgWindow, SystemCloseTest,
                         ::testing::Values(SystemCloseCase{"AltF4LogonFails", CloseBy::AltF4, true, false},
                                           SystemCloseCase{"AltF4LogonSucceeds", CloseBy::AltF4, true, true},
                                           SystemCloseCase{"CloseMessageWhileOkIsDisabled", CloseBy::CloseMessage,
                                                           false, true}),
                         [](const auto& testCase) { return std::string(testCase.param.label); });

TEST_F(PasswordDlgWindowTest, QuitDuringTheLoopEndsItAndIsLeftForTheCallersLoop) {
  const DWORD uiThread = ::GetCurrentThreadId();
  const Outcome outcome = Show([&](Person& person) {
    ASSERT_TRUE(person.SeesTheDialog());
    ::PostThreadMessageW(uiThread, WM_QUIT, 5, 0);
  });
  ASSERT_TRUE(outcome.Quit.has_value());
  EXPECT_EQ(*outcome.Quit, 5u);
  EXPECT_FALSE(outcome.Cancelled);
  EXPECT_TRUE(security.Logons.empty());
  EXPECT_FALSE(Visible(dialog));
}

// --- the windows behind the dialog ---

TEST_F(PasswordDlgWindowTest, ThreadsOtherWindowsTakeNoInputWhileShownAndTheOwnerIsActiveAfter) {
  za::UniqueWindow main = MakeTopLevelWindow();
  za::UniqueWindow other = MakeTopLevelWindow();
  za::UniqueWindow alreadyDisabled = MakeTopLevelWindow(false);
  ::SetActiveWindow(main.Get());
  ASSERT_EQ(::GetActiveWindow(), main.Get());

  struct Seen {
    bool mainEnabled = true, otherEnabled = true, alreadyDisabledEnabled = true;
    HWND owner = nullptr, active = nullptr;
  } seen;
  Show([&](Person& person) {
    ASSERT_TRUE(person.SeesTheDialog());
    seen = person.Look([&] {
      return Seen{Enabled(main.Get()), Enabled(other.Get()), Enabled(alreadyDisabled.Get()),
                  ::GetWindow(dialog, GW_OWNER), ::GetActiveWindow()};
    });
    person.Press(VK_ESCAPE);
  });
  EXPECT_FALSE(seen.mainEnabled);
  EXPECT_FALSE(seen.otherEnabled);
  EXPECT_FALSE(seen.alreadyDisabledEnabled);
  EXPECT_EQ(seen.owner, main.Get());
  EXPECT_EQ(seen.active, dialog);

  EXPECT_TRUE(Enabled(main.Get()));
  EXPECT_TRUE(Enabled(other.Get()));
  EXPECT_FALSE(Enabled(alreadyDisabled.Get()));
  EXPECT_EQ(::GetActiveWindow(), main.Get());
  EXPECT_FALSE(Visible(dialog));
}

// Security services that raise an exception in one member and otherwise
// follow the scripted double.
class RaisingSecurityServices final : public SecurityServices {
 public:
  RaisingSecurityServices(FakeSecurityServices& fake, std::string raisingMember)
      : m_fake(fake), m_raising(std::move(raisingMember)) {}

  std::optional<VersionInfo> GetVersion() override { return Enter("GetVersion").GetVersion(); }
  std::optional<std::vector<std::vector<std::uint8_t>>> TokenGroupSids() override {
    return Enter("TokenGroupSids").TokenGroupSids();
  }
  bool LogonUser(const std::string& userName, const std::string& domain, const SecretText& password,
                 SystemHandle& token) override {
    return Enter("LogonUser").LogonUser(userName, domain, password, token);
  }
  void CloseHandle(SystemHandle handle) override { Enter("CloseHandle").CloseHandle(handle); }
  bool CreateEnvironmentBlock(SystemHandle token, SystemHandle& environment) override {
    return Enter("CreateEnvironmentBlock").CreateEnvironmentBlock(token, environment);
  }
  void DestroyEnvironmentBlock(SystemHandle environment) override {
    Enter("DestroyEnvironmentBlock").DestroyEnvironmentBlock(environment);
  }
  bool GetComputerNameA(std::string& name) override { return Enter("GetComputerNameA").GetComputerNameA(name); }
  bool GetComputerNameW(std::u16string& name) override { return Enter("GetComputerNameW").GetComputerNameW(name); }
  std::u16string CurrentDirectory() override { return Enter("CurrentDirectory").CurrentDirectory(); }
  SecretWideText WidenSecret(const SecretText& ansi) override { return Enter("WidenSecret").WidenSecret(ansi); }
  bool CreateProcessWithLogon(const LogonProcessStart& start, StartedProcess& started) override {
    return Enter("CreateProcessWithLogon").CreateProcessWithLogon(start, started);
  }
  void WaitForProcess(SystemHandle process) override { Enter("WaitForProcess").WaitForProcess(process); }
  bool GetExitCodeProcess(SystemHandle process, std::uint32_t& exitCode) override {
    return Enter("GetExitCodeProcess").GetExitCodeProcess(process, exitCode);
  }
  bool UserAccountControlEnabled() override { return Enter("UserAccountControlEnabled").UserAccountControlEnabled(); }
  std::u16string OwnProgramPath() override { return Enter("OwnProgramPath").OwnProgramPath(); }
  bool ShellExecuteRunAs(const std::u16string& program, const std::u16string& parameters,
                         SystemHandle& process) override {
    return Enter("ShellExecuteRunAs").ShellExecuteRunAs(program, parameters, process);
  }
  std::uint32_t LastError() override { return Enter("LastError").LastError(); }
  std::string SystemErrorText(std::uint32_t code) override { return Enter("SystemErrorText").SystemErrorText(code); }
  void ShowMessageBoxWithoutOwner(const std::string& caption, const std::string& text, MessageBoxIcon icon) override {
    Enter("ShowMessageBoxWithoutOwner").ShowMessageBoxWithoutOwner(caption, text, icon);
  }

 private:
  FakeSecurityServices& Enter(const std::string& member) {
    if (member == m_raising) throw std::runtime_error("raised in " + member);
    return m_fake;
  }

  FakeSecurityServices& m_fake;
  std::string m_raising;
};

struct RaiseCase {
  const char* label;
  const char* member;
  bool pressOk;  // else it raises on activation, while the dialog shows
};

class HandlerExceptionTest : public PasswordDlgWindowTest, public ::testing::WithParamInterface<RaiseCase> {};

TEST_P(HandlerExceptionTest, IsRethrownFromShowModalAfterTheCleanUp) {
  const RaiseCase& c = GetParam();
  RaisingSecurityServices raising(security, c.member);
  za::UniqueWindow main = MakeTopLevelWindow();
  ::SetActiveWindow(main.Get());
  ASSERT_EQ(::GetActiveWindow(), main.Get());
  const Outcome outcome = Show(
      [&](Person& person) {
        if (!c.pressOk) return;
        ASSERT_TRUE(person.SeesTheDialog());
        person.Type("admin");
        person.Press(VK_RETURN);
      },
      raising);
  ASSERT_TRUE(outcome.Error);
  try {
    std::rethrow_exception(outcome.Error);
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), std::string("raised in ") + c.member);
  }
  EXPECT_FALSE(outcome.Quit.has_value());
  EXPECT_FALSE(Visible(dialog));
  EXPECT_TRUE(Enabled(main.Get()));
  EXPECT_EQ(::GetActiveWindow(), main.Get());
}

INSTANTIATE_TEST_SUITE_P(PasswordDlgWindow, HandlerExceptionTest,
                         ::testing::Values(RaiseCase{"OnActivation", "GetComputerNameA", false},
                                           RaiseCase{"OnTheCloseRequest", "LogonUser", true}),
                         [](const auto& testCase) { return std::string(testCase.param.label); });

// --- the password edit ---

struct SecretCase {
  const char* label;
  std::string password;
};

class SecretContentTest : public PasswordDlgWindowTest, public ::testing::WithParamInterface<SecretCase> {};

TEST_P(SecretContentTest, ReadsWhatWasTyped) {
  const SecretCase& c = GetParam();
  HWND edit = Item(IDC_PASSWORDDLG_EDITPASSWORD);
  for (char ch : c.password) ::SendMessageA(edit, WM_CHAR, static_cast<unsigned char>(ch), 1);
  const SecretText secret = ui.EditPassword.SecretContent();
  EXPECT_EQ(secret.View(), c.password);
  EXPECT_EQ(secret.Length(), c.password.size());
}

INSTANTIATE_TEST_SUITE_P(PasswordDlgWindow, SecretContentTest,
                         ::testing::Values(SecretCase{"Empty", ""}, SecretCase{"Blanks", " pass word "},
                                           // Code page 1252 (the test
                                           // environment's ANSI page).
                                           SecretCase{"AnsiLetters",
                                                      "Gr\xFC\xDF"
                                                      "e\xE9"},
                                           SecretCase{"Long", std::string(300, 'k') + "end"}),
                         [](const auto& testCase) { return std::string(testCase.param.label); });

// Records the texts that reach an edit through WM_SETTEXT.
class SetTextRecorder {
 public:
  explicit SetTextRecorder(HWND edit) : m_edit(edit) {
    ::SetPropW(edit, kProperty, this);
    m_original = reinterpret_cast<WNDPROC>(
        ::SetWindowLongPtrW(edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&SetTextRecorder::WindowProc)));
  }
  ~SetTextRecorder() {
    ::SetWindowLongPtrW(m_edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_original));
    ::RemovePropW(m_edit, kProperty);
  }
  SetTextRecorder(const SetTextRecorder&) = delete;
  SetTextRecorder& operator=(const SetTextRecorder&) = delete;

  std::vector<std::wstring> Texts;

 private:
  static constexpr wchar_t kProperty[] = L"PasswordDlgWindowTestRecorder";
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = static_cast<SetTextRecorder*>(::GetPropW(window, kProperty));
    if (message == WM_SETTEXT && lParam != 0) self->Texts.emplace_back(reinterpret_cast<const wchar_t*>(lParam));
    return ::CallWindowProcW(self->m_original, window, message, wParam, lParam);
  }

  HWND m_edit;
  WNDPROC m_original = nullptr;
};

TEST_F(PasswordDlgWindowTest, WipeContentOverwritesThePasswordAndLeavesNothingToUndo) {
  HWND edit = Item(IDC_PASSWORDDLG_EDITPASSWORD);
  auto type = [edit](std::wstring_view text) {
    for (wchar_t ch : text) ::SendMessageW(edit, WM_CHAR, ch, 1);
  };
  // A mistyped password typed over: the edit keeps the replaced one for
  // undoing.
  type(L"secrett");
  ::SendMessageW(edit, EM_SETSEL, 0, -1);
  const std::wstring password = L"secret";
  type(password);
  ASSERT_NE(::SendMessageW(edit, EM_CANUNDO, 0, 0), 0);

  std::vector<std::wstring> texts;
  {
    SetTextRecorder recorder(edit);
    ui.EditPassword.WipeContent();
    texts = recorder.Texts;
  }
  // Overwritten in place by as many other characters, then emptied.
  ASSERT_EQ(texts.size(), 2u);
  ASSERT_EQ(texts[0].size(), password.size());
  for (std::size_t i = 0; i < password.size(); ++i) EXPECT_NE(texts[0][i], password[i]) << i;
  EXPECT_EQ(texts[1], L"");

  EXPECT_EQ(::GetWindowTextLengthW(edit), 0);
  EXPECT_EQ(::SendMessageW(edit, EM_CANUNDO, 0, 0), 0);
  ::SendMessageW(edit, EM_UNDO, 0, 0);
  EXPECT_EQ(::GetWindowTextLengthW(edit), 0);
  EXPECT_TRUE(ui.EditPassword.SecretContent().Empty());
}

}  // namespace
}  // namespace installer
