// The installer's main window on Win32: the real window and its controls,
// checked through the control layer and through the plain window messages
// that another process (an end-to-end helper, an accessibility tool) sends.
// Under Wine these tests need a display (Xvfb).

#include <windows.h>
// after windows.h, which it needs
#include <commctrl.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FakeOsServices.h"
#include "Form2Gauge_win32.h"
#include "Form2Ids.h"
#include "Form2Window_win32.h"
#include "TestPackage.h"
#include "WindowTestSupport_win32.h"
#include "main.h"
#include "mainprocess.h"

namespace installer {
namespace {

using testing::Device;
using testing::ScreenDpi;
using testing::TextOf;

using Lines = std::vector<std::string>;

// Upper bound for the waits in WaitForCloseTimer, LoopWatchdog and the helper thread that polls
// the memo. When it runs out the test fails instead of hanging.
constexpr auto kWaitLimit = std::chrono::seconds(30);
// Differs from 0, the code a normal run must return, so a loop that had to be ended by force also
// fails the check on Run's result.
constexpr WPARAM kWatchdogQuitCode = 99;

// The gauge paint test compares single pixels with these two colours exactly: SkyBlue for the
// filled part, White for the rest.
COLORREF SkyBlue() { return RGB(166, 202, 240); }
COLORREF White() { return RGB(255, 255, 255); }

HINSTANCE ThisModule() { return ::GetModuleHandleW(nullptr); }

// EnumThreadWindows callback; `result` carries the address of the caller's HWND. Returning FALSE
// stops the enumeration, so the first window of the right class is the one kept.
BOOL CALLBACK KeepMainWindow(HWND window, LPARAM result) {
  wchar_t name[64] = {};
  ::GetClassNameW(window, name, 64);
  if (std::wstring(name) != kForm2ClassName) return TRUE;
  *reinterpret_cast<HWND*>(result) = window;
  return FALSE;
}

// The main window of this thread (other test processes may have one of
// their own on the same desktop).
HWND FindMainWindow() {
  // Stays null when this thread has no such window. UnattendedRunEndsThroughTheCloseTimer relies
  // on that to show that the window is gone.
  HWND found = nullptr;
  ::EnumThreadWindows(::GetCurrentThreadId(), &KeepMainWindow, reinterpret_cast<LPARAM>(&found));
  return found;
}

// Builds the text the edit control should hold: CR LF between lines and none after the last. {"a",
// "b"} gives "a\r\nb", while no lines and one empty line both give "".
std::string Joined(const Lines& lines) {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) text += (i == 0 ? "" : "\r\n") + lines[i];
  return text;
}

// Bounds in device pixels, relative to the parent's client area. GetWindowRect answers in screen
// coordinates, and MapWindowPoints converts the RECT as two POINTs, hence the count of 2.
RECT BoundsInParent(HWND child) {
  RECT bounds{};
  ::GetWindowRect(child, &bounds);
  ::MapWindowPoints(HWND_DESKTOP, ::GetParent(child), reinterpret_cast<POINT*>(&bounds), 2);
  return bounds;
}

// True only when all bits of `style` are set, so a combined mask asks for every flag in it. With
// WS_VISIBLE it reads the window's own flag, whereas IsWindowVisible also needs each parent to be
// visible.
bool HasStyle(HWND window, LONG style) { return (::GetWindowLongW(window, GWL_STYLE) & style) == style; }

// Removes every message of this thread; true when WM_QUIT was among them,
// with its code in `quitCode`.
bool DrainMessages(WPARAM* quitCode = nullptr) {
  // The loop goes on after a WM_QUIT until the queue is empty, so nothing is left over for the
  // next test. `quitCode` is written only when a WM_QUIT is found, and the last one wins.
  bool quit = false;
  MSG msg{};
  while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      quit = true;
      if (quitCode != nullptr) *quitCode = msg.wParam;
      continue;
    }
    ::DispatchMessageW(&msg);
  }
  return quit;
}

// Waits for the close timer's tick on `window`, handling other messages.
bool WaitForCloseTimer(HWND window) {
  // The deadline is fixed once; each pass below waits only for what is left of it, so repeated
  // wake-ups can't stretch the total wait.
  const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
  for (;;) {
    MSG msg{};
    // The tick is removed from the queue but not dispatched, so the window's own handling of the
    // timer does not run here.
    if (::PeekMessageW(&msg, window, WM_TIMER, WM_TIMER, PM_REMOVE) &&
        msg.wParam == static_cast<WPARAM>(kIdTimerClose)) {
      return true;
    }
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return false;
    // Less than a millisecond left becomes 0, which makes the wait return at once; the next pass
    // then meets the deadline.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(left).count();
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(ms), QS_TIMER);
  }
}

// Ends the message loop of a thread that should have ended by itself: after
// the wait limit, posts it WM_QUIT with kWatchdogQuitCode.
class LoopWatchdog {
 public:
  explicit LoopWatchdog(DWORD threadId)
      : m_thread([this, threadId] {
          std::unique_lock<std::mutex> lock(m_mutex);
          // wait_for with a predicate returns the value of m_done. If Stop() ran before this
          // thread began to wait, the predicate is already true and the wait ends at once, so a
          // missed notification does no harm.
          if (!m_stop.wait_for(lock, kWaitLimit, [this] { return m_done; })) {
            // Written under the lock and before the message is posted. Stop() reads it only after
            // joining this thread.
            m_fired = true;
            ::PostThreadMessageW(threadId, WM_QUIT, kWatchdogQuitCode, 0);
          }
        }) {}
  // The thread has to be joined even when a test leaves early, because destroying a joinable
  // std::thread calls std::terminate.
  ~LoopWatchdog() { Stop(); }
  LoopWatchdog(const LoopWatchdog&) = delete;
  LoopWatchdog& operator=(const LoopWatchdog&) = delete;

  // Returns true when the watchdog had to end the loop.
  bool Stop() {
    {
      // The lock covers only the flag and is released before the join. The waiting thread must
      // take the mutex again to return from wait_for, so joining while holding it would deadlock.
      const std::lock_guard<std::mutex> lock(m_mutex);
      m_done = true;
    }
    m_stop.notify_all();
    // The joinable() test lets Stop() be called twice: once by the test for its result and again
    // by the destructor.
    if (m_thread.joinable()) m_thread.join();
    return m_fired;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_stop;
  // Guarded by m_mutex; tells the waiting thread that the loop ended by itself.
  bool m_done = false;
  bool m_fired = false;
  std::thread m_thread;  // last: it uses the members above
};

// Registers the system's animation and progress bar classes. Both fixtures call it from
// SetUpTestSuite, before their first window is created; calling it again for another suite does no
// harm.
void InitControlClasses() {
  INITCOMMONCONTROLSEX controls{};
  controls.dwSize = sizeof controls;
  controls.dwICC = ICC_ANIMATE_CLASS | ICC_PROGRESS_CLASS;
  ::InitCommonControlsEx(&controls);
}

// One main window per test, created hidden as the program creates it. The
// test program carries none of the installer's resources, so the logo,
// glyphs and clips are missing: the window must do without them.
class Form2WindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { InitControlClasses(); }

  // The order of the members matters here: m_window is declared first, so the window exists when
  // `ui` takes its controls and FindMainWindow searches the thread for it.
  Form2WindowTest()
      : m_window(std::make_unique<Form2Window>(ThisModule())), ui(m_window->Controls()), main(FindMainWindow()) {}
  // The window goes first and the queue is drained afterwards, so messages posted during its
  // destruction, a WM_QUIT among them, can't reach the next test.
  ~Form2WindowTest() override {
    m_window.reset();
    DrainMessages();
  }

  // Finds direct children of the main window only, and gives null for an unknown id.
  HWND Item(int id) const { return ::GetDlgItem(main, id); }
  // The gauge is a child of the animation panel, not of the main window, so it takes two lookups.
  HWND GaugeWindow() const { return ::GetDlgItem(Item(kIdPanelAnim), kIdGauge); }
  void Show() {
    ::ShowWindow(main, SW_SHOW);
    ::SetForegroundWindow(main);
    // Handles what showing and activating the window has queued, so that tests of focus and
    // painting start from a settled window.
    ui.Form.ProcessMessages();
  }

 private:
  std::unique_ptr<Form2Window> m_window;

 protected:
  Form2Controls ui;
  HWND main;
};

// Checks the state through the control layer and again through the window handles, since the two
// could disagree.
TEST_F(Form2WindowTest, StartsHiddenInTheDesignedState) {
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(TextOf(main), kForm2Caption);
  EXPECT_FALSE(ui.Form.Visible());
  EXPECT_FALSE(::IsWindowVisible(main));
  RECT client{};
  ::GetClientRect(main, &client);
  // The designed client area is 448 by 190 logical pixels; Device() turns each side into pixels of
  // the current screen.
  EXPECT_EQ(client.right - client.left, Device(448));
  EXPECT_EQ(client.bottom - client.top, Device(190));

  EXPECT_TRUE(ui.Memo1.Lines().empty());
  EXPECT_EQ(TextOf(Item(kIdMemo1)), "");
  EXPECT_TRUE(HasStyle(Item(kIdMemo1), ES_MULTILINE | ES_READONLY));

  EXPECT_EQ(ui.BitBtnInstall.Caption(), "Check");
  EXPECT_EQ(TextOf(Item(kIdBitBtnInstall)), "Check");
  EXPECT_TRUE(HasStyle(Item(kIdBitBtnInstall), BS_DEFPUSHBUTTON));
  EXPECT_EQ(ui.BitBtnExit.Caption(), "Exit");
  EXPECT_EQ(TextOf(Item(kIdBitBtnExit)), "Exit");
  for (const ButtonControl* button : {&ui.BitBtnInstall, &ui.BitBtnExit}) {
    // The controls' own flags, although the window itself is hidden.
    EXPECT_TRUE(button->Visible());
    EXPECT_TRUE(button->Enabled());
  }

  EXPECT_FALSE(ui.PanelAnim.Visible());
  EXPECT_FALSE(ui.AnimateSearchingKey.Visible());
  EXPECT_FALSE(ui.AnimateCopyFiles.Visible());
  EXPECT_FALSE(ui.AnimateSearchingKey.Playing());
  EXPECT_FALSE(ui.AnimateCopyFiles.Playing());
  EXPECT_TRUE(ui.Gauge.Visible());  // inside the hidden panel
  EXPECT_EQ(ui.Gauge.MaxValue(), 100);
  EXPECT_EQ(ui.Gauge.Progress(), 0);
  EXPECT_FALSE(ui.TimerClose.Enabled());
}

// --- Memo1 ---

struct MemoCase {
  // Becomes the last part of the test's name, so it has to be unique within the suite and made of
  // letters and digits.
  const char* label;
  Lines lines;
  std::string text;  // as WM_GETTEXT gives it
};

// Joins the window fixture with a parameter, so each case runs against a window of its own.
class MemoRoundTripTest : public Form2WindowTest, public ::testing::WithParamInterface<MemoCase> {};

TEST_P(MemoRoundTripTest, SetLinesReadsBackTheSameLines) {
  const MemoCase& c = GetParam();
  // Puts a line in the box first, so the test fails if SetLines appends instead of replacing.
  ui.Memo1.AddLine("replaced");
  ui.Memo1.SetLines(c.lines);
  EXPECT_EQ(ui.Memo1.Lines(), c.lines);
  EXPECT_EQ(TextOf(Item(kIdMemo1)), c.text);
}

TEST_P(MemoRoundTripTest, AddLineAfterClearReadsBackTheSameLines) {
  const MemoCase& c = GetParam();
  ui.Memo1.SetLines({"old", "content"});
  // After Clear the next AddLine has to start the first line again. A break left over from the old
  // content would show as an extra empty line at the top.
  ui.Memo1.Clear();
  for (const std::string& line : c.lines) ui.Memo1.AddLine(line);
  EXPECT_EQ(ui.Memo1.Lines(), c.lines);
  EXPECT_EQ(TextOf(Item(kIdMemo1)), c.text);
}

// n lines are joined by n - 1 breaks: the four lines of EmptyLinesInside hold three CR LF, and
// TwoEmptyLines is a single CR LF.
INSTANTIATE_TEST_SUITE_P(
    Form2Window, MemoRoundTripTest,
    ::testing::Values(MemoCase{"NoLines", {}, ""}, MemoCase{"OneLine", {"Update 2.1"}, "Update 2.1"},
                      // The edit control shows nothing in both cases; the
                      // memo still tells them apart.
                      MemoCase{"OneEmptyLine", {""}, ""}, MemoCase{"TwoEmptyLines", {"", ""}, "\r\n"},
                      MemoCase{"SeveralLines", {"first", "second", "third"}, "first\r\nsecond\r\nthird"},
                      MemoCase{"EmptyLinesInside", {"a", "", "", "b"}, "a\r\n\r\n\r\nb"},
                      MemoCase{"EmptyFirstAndLast", {"", "middle", ""}, "\r\nmiddle\r\n"},
                      MemoCase{
                          "BlanksKept", {"  indented", "trailing  ", "\ttab"}, "  indented\r\ntrailing  \r\n\ttab"},
                      // Code page 1252 (the test environment's ANSI page).
                      MemoCase{"AnsiLetters", {"Caf\xE9", "\xC4nderung \xDF"}, "Caf\xE9\r\n\xC4nderung \xDF"},
                      // Only CR LF ends a line of the edit control.
                      MemoCase{"LoneCrAndLfStayInTheirLine", {"a\rb", "c\nd"}, "a\rb\r\nc\nd"}),
    [](const auto& testCase) { return std::string(testCase.param.label); });

// A line is what the box shows between two line breaks: text that carries
// a CR LF of its own shows, and reads back, as two lines.
TEST_F(Form2WindowTest, MemoLineWithCrLfReadsBackAsTheLinesShown) {
  ui.Memo1.SetLines({"first\r\nsecond"});
  EXPECT_EQ(ui.Memo1.Lines(), (Lines{"first", "second"}));
  // The text ends in a break, so it adds two entries, "third" and an empty line, and the list
  // grows from two to four.
  ui.Memo1.AddLine("third\r\n");
  EXPECT_EQ(ui.Memo1.Lines(), (Lines{"first", "second", "third", ""}));
  EXPECT_EQ(TextOf(Item(kIdMemo1)), "first\r\nsecond\r\nthird\r\n");
}

TEST_F(Form2WindowTest, MemoAddLineAppendsWhateverIsSelected) {
  ui.Memo1.SetLines({"Checking", "more"});
  ui.Memo1.AddLine("third");
  EXPECT_EQ(ui.Memo1.Lines(), (Lines{"Checking", "more", "third"}));
  // A selection made by the user (or another process) does not move the
  // insertion point.
  ::SendMessageW(Item(kIdMemo1), EM_SETSEL, 0, 3);
  // The selection covers "Che". An insertion at the selection would overwrite those letters, so
  // the full text is compared, not just the last line.
  ui.Memo1.AddLine("fourth");
  EXPECT_EQ(TextOf(Item(kIdMemo1)), "Checking\r\nmore\r\nthird\r\nfourth");

  ui.Memo1.Clear();
  EXPECT_TRUE(ui.Memo1.Lines().empty());
  EXPECT_EQ(TextOf(Item(kIdMemo1)), "");
  // An empty list leaves no lines at all, not one empty line, so the following AddLine gives
  // exactly one entry.
  ui.Memo1.SetLines({});
  ui.Memo1.AddLine("only");
  EXPECT_EQ(ui.Memo1.Lines(), (Lines{"only"}));
}

// The edit control's default limit (about 30000 characters) would cut long
// text added line by line.
TEST_F(Form2WindowTest, MemoTakesTextBeyondTheEditDefaultLimit) {
  Lines lines;
  // Each line has 46 to 48 characters. With the breaks, the 1000 lines come to 49888 characters,
  // well past the default limit.
  for (int i = 0; i < 1000; ++i) lines.push_back("line " + std::to_string(i) + std::string(40, 'x'));
  for (const std::string& line : lines) ui.Memo1.AddLine(line);
  EXPECT_EQ(ui.Memo1.Lines(), lines);
  // Read from the control itself, so text cut by the edit control shows up even if the memo keeps
  // its own list of lines.
  EXPECT_EQ(TextOf(Item(kIdMemo1)), Joined(lines));
  // Sets the same long text in one call and then appends, so both ways of filling the box are
  // tried beyond the limit.
  ui.Memo1.SetLines(lines);
  ui.Memo1.AddLine("last");
  EXPECT_EQ(ui.Memo1.Lines().back(), "last");
  EXPECT_EQ(ui.Memo1.Lines().size(), lines.size() + 1);
}

// --- buttons ---

TEST_F(Form2WindowTest, ButtonStateIsWhatOtherProcessesSee) {
  HWND install = Item(kIdBitBtnInstall);
  ui.BitBtnInstall.SetCaption("Install");
  EXPECT_EQ(ui.BitBtnInstall.Caption(), "Install");
  EXPECT_EQ(TextOf(install), "Install");
  ui.BitBtnInstall.SetCaption("");
  EXPECT_EQ(ui.BitBtnInstall.Caption(), "");
  // The caption is read from the window, so a change from outside shows.
  ::SendMessageA(install, WM_SETTEXT, 0, reinterpret_cast<LPARAM>("Check"));
  EXPECT_EQ(ui.BitBtnInstall.Caption(), "Check");

  ui.BitBtnInstall.SetEnabled(false);
  EXPECT_FALSE(ui.BitBtnInstall.Enabled());
  EXPECT_FALSE(::IsWindowEnabled(install));
  ui.BitBtnInstall.SetEnabled(true);
  EXPECT_TRUE(::IsWindowEnabled(install));

  ui.BitBtnExit.SetVisible(false);
  EXPECT_FALSE(ui.BitBtnExit.Visible());
  // The main window is still hidden in this test, so IsWindowVisible would be false either way;
  // only the button's own WS_VISIBLE flag tells the two states apart.
  EXPECT_FALSE(HasStyle(Item(kIdBitBtnExit), WS_VISIBLE));
  ui.BitBtnExit.SetVisible(true);
  EXPECT_TRUE(ui.BitBtnExit.Visible());
  EXPECT_TRUE(HasStyle(Item(kIdBitBtnExit), WS_VISIBLE));
}

// Keyboard input goes to the focused window, so the focus must not stay on a hidden button; it has
// to land on the main window.
TEST_F(Form2WindowTest, HidingTheFocusedButtonMovesTheFocusAway) {
  Show();
  HWND install = Item(kIdBitBtnInstall);
  ::SetFocus(install);
  // Stops the test here when the focus could not be set, because the checks below would then prove
  // nothing.
  ASSERT_EQ(::GetFocus(), install);
  ui.BitBtnInstall.SetVisible(false);
  EXPECT_NE(::GetFocus(), install);
  EXPECT_EQ(::GetFocus(), main);
}

// Enter presses the focused button, else "Check"/"Install" while it can be
// pressed: the dialog manager asks the window with DM_GETDEFID.
TEST_F(Form2WindowTest, DefaultButtonFollowsFocusAndState) {
  Show();
  // The answer holds DC_HASDEFID in its high word and the button's id in its low word. The lambda
  // turns "no default button" into 0.
  auto defaultId = [this] {
    const LRESULT answer = ::SendMessageW(main, DM_GETDEFID, 0, 0);
    return HIWORD(answer) == DC_HASDEFID ? static_cast<int>(LOWORD(answer)) : 0;
  };
  EXPECT_EQ(defaultId(), kIdBitBtnInstall);
  ::SetFocus(Item(kIdBitBtnExit));
  EXPECT_EQ(defaultId(), kIdBitBtnExit);
  ::SetFocus(Item(kIdMemo1));
  // The memo has the focus but is no button, so the default goes back to the install button.
  EXPECT_EQ(defaultId(), kIdBitBtnInstall);
  ui.BitBtnInstall.SetEnabled(false);
  // The focus is still in the memo and the fallback button is disabled, so there is no default at
  // all; "Exit" does not take its place.
  EXPECT_EQ(defaultId(), 0);
  ui.BitBtnInstall.SetEnabled(true);
  // The button is enabled again before it is hidden, so the next check depends on visibility
  // alone.
  ui.BitBtnInstall.SetVisible(false);
  EXPECT_EQ(defaultId(), 0);
}

// --- positions ---

struct PlacedControlCase {
  const char* label;
  int id;
  int designedLeft;
  // A function and not a reference, because the cases are built before any fixture, and thus any
  // control, exists.
  Control& (*pick)(const Form2Controls&);
};

class PlacedControlTest : public Form2WindowTest, public ::testing::WithParamInterface<PlacedControlCase> {};

// Left() and SetLeft() work in logical pixels while the real window sits at the scaled position.
// The test compares both sides after each move.
TEST_P(PlacedControlTest, LeftIsLogicalAndTheWindowMovesScaled) {
  const PlacedControlCase& c = GetParam();
  Control& control = c.pick(ui);
  HWND window = Item(c.id);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(control.Left(), c.designedLeft);
  const RECT before = BoundsInParent(window);
  EXPECT_EQ(before.left, Device(c.designedLeft));

  // Tries a position inside the window, the left edge, and one pixel beside the designed place.
  // Left() must return each value exactly, whatever rounding the scale applies to the window.
  for (int left : {187, 0, c.designedLeft + 1}) {
    control.SetLeft(left);
    EXPECT_EQ(control.Left(), left);
    const RECT after = BoundsInParent(window);
    EXPECT_EQ(after.left, Device(left)) << left;
    // Moving a control sideways must leave its top, width and height as they were.
    EXPECT_EQ(after.top, before.top) << left;
    EXPECT_EQ(after.right - after.left, before.right - before.left) << left;
    EXPECT_EQ(after.bottom - after.top, before.bottom - before.top) << left;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Form2Window, PlacedControlTest,
    ::testing::Values(PlacedControlCase{"Memo1", kIdMemo1, 14,
                                        [](const Form2Controls& c) -> Control& { return c.Memo1; }},
                      PlacedControlCase{"BitBtnInstall", kIdBitBtnInstall, 49,
                                        [](const Form2Controls& c) -> Control& { return c.BitBtnInstall; }},
                      PlacedControlCase{"BitBtnExit", kIdBitBtnExit, kExitDesignedLeft,
                                        [](const Form2Controls& c) -> Control& { return c.BitBtnExit; }},
                      PlacedControlCase{"PanelAnim", kIdPanelAnim, 79,
                                        [](const Form2Controls& c) -> Control& { return c.PanelAnim; }},
                      PlacedControlCase{"AnimateSearchingKey", kIdAnimateSearchingKey, 192,
                                        [](const Form2Controls& c) -> Control& { return c.AnimateSearchingKey; }},
                      PlacedControlCase{"AnimateCopyFiles", kIdAnimateCopyFiles, 66,
                                        [](const Form2Controls& c) -> Control& { return c.AnimateCopyFiles; }}),
    [](const auto& testCase) { return std::string(testCase.param.label); });

// --- Gauge ---

struct GaugeCase {
  const char* label;
  std::int32_t maxValue;
  // Passed to AddProgress one after the other; `progress` is the position expected after the last
  // of them.
  std::vector<std::int32_t> amounts;
  std::int32_t progress;
};

class GaugeProgressTest : public Form2WindowTest, public ::testing::WithParamInterface<GaugeCase> {};

// Compares the gauge's own values with its answers to the standard progress bar messages, which is
// how another process would read it.
TEST_P(GaugeProgressTest, ProgressStaysWithinTheRange) {
  const GaugeCase& c = GetParam();
  ui.Gauge.SetMaxValue(c.maxValue);
  for (std::int32_t amount : c.amounts) ui.Gauge.AddProgress(amount);
  EXPECT_EQ(ui.Gauge.MaxValue(), c.maxValue);
  EXPECT_EQ(ui.Gauge.Progress(), c.progress);

  HWND gauge = GaugeWindow();
  ASSERT_NE(gauge, nullptr);
  EXPECT_EQ(static_cast<std::int32_t>(::SendMessageW(gauge, PBM_GETPOS, 0, 0)), c.progress);
  // PBM_GETRANGE returns the low limit when wParam is TRUE and the high limit when it is FALSE.
  EXPECT_EQ(::SendMessageW(gauge, PBM_GETRANGE, TRUE, 0), 0);
  EXPECT_EQ(static_cast<std::int32_t>(::SendMessageW(gauge, PBM_GETRANGE, FALSE, 0)), c.maxValue);
  // Starts with -1 in both fields, so the checks below prove that the message filled them in.
  PBRANGE range{-1, -1};
  ::SendMessageW(gauge, PBM_GETRANGE, FALSE, reinterpret_cast<LPARAM>(&range));
  EXPECT_EQ(range.iLow, 0);
  EXPECT_EQ(range.iHigh, c.maxValue);
}

constexpr std::int32_t kInt32Max = std::numeric_limits<std::int32_t>::max();

// CappedAtMaximum goes 60, then 130 cut to 100, and stays there after the 5. In NoOverflowAtTheTop
// the second amount would overflow a 32-bit sum, so the cap has to apply without wrapping round.
// The 1900000000 of LargeFileSizes still fits below 2147483647.
INSTANTIATE_TEST_SUITE_P(
    Form2Window, GaugeProgressTest,
    ::testing::Values(GaugeCase{"Nothing", 100, {}, 0}, GaugeCase{"ZeroAmount", 100, {0}, 0},
                      GaugeCase{"BelowMaximum", 1000, {300, 250}, 550}, GaugeCase{"ReachesMaximum", 100, {60, 40}, 100},
                      GaugeCase{"CappedAtMaximum", 100, {60, 70, 5}, 100}, GaugeCase{"ZeroMaximum", 0, {5}, 0},
                      GaugeCase{"NoOverflowAtTheTop", kInt32Max, {kInt32Max, kInt32Max}, kInt32Max},
                      GaugeCase{"LargeFileSizes", 2000000000, {1500000000, 400000000}, 1900000000}),
    [](const auto& testCase) { return std::string(testCase.param.label); });

TEST_F(Form2WindowTest, GaugeMaximumLoweredBelowTheProgressTakesItDown) {
  ui.Gauge.SetMaxValue(1000);
  ui.Gauge.AddProgress(800);
  // The progress of 800 no longer fits and drops to 500, then to 0 with the next maximum, so it
  // never exceeds the range.
  ui.Gauge.SetMaxValue(500);
  EXPECT_EQ(ui.Gauge.Progress(), 500);
  ui.Gauge.SetMaxValue(0);
  EXPECT_EQ(ui.Gauge.Progress(), 0);
  EXPECT_EQ(::SendMessageW(GaugeWindow(), PBM_GETPOS, 0, 0), 0);
}

TEST_F(Form2WindowTest, GaugeAnswersProgressBarMessagesFromOutside) {
  HWND gauge = GaugeWindow();
  wchar_t name[64] = {};
  ::GetClassNameW(gauge, name, 64);
  EXPECT_EQ(std::wstring(name), kGaugeClassName);

  ::SendMessageW(gauge, PBM_SETRANGE32, 0, 200);
  EXPECT_EQ(ui.Gauge.MaxValue(), 200);
  EXPECT_EQ(::SendMessageW(gauge, PBM_SETPOS, 150, 0), 0);  // the previous position
  EXPECT_EQ(ui.Gauge.Progress(), 150);
  // PBM_DELTAPOS also returns the old position: 150 + 100 would be 250, which is cut to the
  // maximum of 200.
  EXPECT_EQ(::SendMessageW(gauge, PBM_DELTAPOS, 100, 0), 150);
  EXPECT_EQ(ui.Gauge.Progress(), 200);
  ::SendMessageW(gauge, PBM_SETPOS, 500, 0);
  EXPECT_EQ(ui.Gauge.Progress(), 200);
  ::SendMessageW(gauge, PBM_SETPOS, static_cast<WPARAM>(-3), 0);
  // WPARAM is unsigned, so the gauge has to read -3 back as a signed number. Taken as unsigned it
  // would be huge and end at 200, not 0.
  EXPECT_EQ(ui.Gauge.Progress(), 0);
}

// The worker thread reports progress while the UI thread reads it.
TEST_F(Form2WindowTest, GaugeCountsProgressFromSeveralThreads) {
  // Far above the 24000 that the threads add in total, so the cap can't hide a wrong sum.
  ui.Gauge.SetMaxValue(1000000);
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t) {
    workers.emplace_back([this] {
      for (int i = 0; i < 2000; ++i) ui.Gauge.AddProgress(3);
    });
  }
  // The UI thread handles no messages while it is blocked in join(). AddProgress must therefore
  // return without waiting for this thread, or the test would hang.
  for (std::thread& worker : workers) worker.join();
  EXPECT_EQ(ui.Gauge.Progress(), 4 * 2000 * 3);
  EXPECT_EQ(::SendMessageW(GaugeWindow(), PBM_GETPOS, 0, 0), 4 * 2000 * 3);
}

struct PaintCase {
  const char* label;
  std::int32_t maxValue;
  std::int32_t progress;
  // Colours expected one pixel inside the left and right borders of the gauge.
  COLORREF leftEdge;
  COLORREF rightEdge;
};

class GaugePaintTest : public Form2WindowTest, public ::testing::WithParamInterface<PaintCase> {};

// The bar is drawn from the left in proportion to the progress; the edges
// are away from the centred percentage.
TEST_P(GaugePaintTest, BarCoversTheDoneShare) {
  const PaintCase& c = GetParam();
  Show();
  // The gauge lies in the panel, which starts hidden; without this line there would be no painted
  // pixels to read.
  ui.PanelAnim.SetVisible(true);
  ui.Gauge.SetMaxValue(c.maxValue);
  ui.Gauge.AddProgress(c.progress);
  HWND gauge = GaugeWindow();
  ::RedrawWindow(gauge, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
  RECT client{};
  ::GetClientRect(gauge, &client);
  // RDW_UPDATENOW has painted the gauge before the call returned, so the pixels read below show
  // the new progress.
  HDC dc = ::GetDC(gauge);
  const int middle = (client.bottom - client.top) / 2;
  const COLORREF left = ::GetPixel(dc, client.left + 1, middle);
  // client.right is just past the last column, so - 2 is one pixel inside the edge, matching the +
  // 1 on the left.
  const COLORREF right = ::GetPixel(dc, client.right - 2, middle);
  ::ReleaseDC(gauge, dc);
  EXPECT_EQ(left, c.leftEdge);
  EXPECT_EQ(right, c.rightEdge);
}

// In ZeroMaximum the added 10 is cut to 0, so nothing is filled, and drawing must cope with a
// range of no width.
INSTANTIATE_TEST_SUITE_P(Form2Window, GaugePaintTest,
                         ::testing::Values(PaintCase{"Empty", 100, 0, White(), White()},
                                           PaintCase{"Half", 100, 50, SkyBlue(), White()},
                                           PaintCase{"Full", 100, 100, SkyBlue(), SkyBlue()},
                                           PaintCase{"ZeroMaximum", 0, 10, White(), White()}),
                         [](const auto& testCase) { return std::string(testCase.param.label); });

struct PercentCase {
  const char* label;
  std::int32_t minimum, maximum, position;
  int percent;
};

// Percent is called without a gauge object, so these cases need no window.
class GaugePercentTest : public ::testing::TestWithParam<PercentCase> {};

TEST_P(GaugePercentTest, WholePercentOfTheRange) {
  const PercentCase& c = GetParam();
  EXPECT_EQ(Form2Gauge::Percent(c.minimum, c.maximum, c.position), c.percent);
}

// RoundsDown: 2 of 3 is 66.67 and gives 66. OffsetRange: (15 - 10) of (20 - 10) gives 50. In
// WholeInt32Range, -1 lies 2147483647 above the minimum in a range 4294967295 wide, just under
// half, so 49; that width does not fit in 32 signed bits. Empty and inverted ranges give 0.
INSTANTIATE_TEST_SUITE_P(
    Form2Window, GaugePercentTest,
    ::testing::Values(PercentCase{"Start", 0, 100, 0, 0}, PercentCase{"Half", 0, 100, 50, 50},
                      PercentCase{"RoundsDown", 0, 3, 2, 66}, PercentCase{"Done", 0, 100, 100, 100},
                      PercentCase{"EmptyRange", 0, 0, 0, 0}, PercentCase{"InvertedRange", 10, 5, 7, 0},
                      PercentCase{"BeyondTheTop", 0, 100, 150, 100}, PercentCase{"BelowTheBottom", 0, 100, -5, 0},
                      PercentCase{"OffsetRange", 10, 20, 15, 50},
                      PercentCase{"WholeInt32Range", std::numeric_limits<std::int32_t>::min(), kInt32Max, -1, 49}),
    [](const auto& testCase) { return std::string(testCase.param.label); });

// --- DPI scale ---

struct ScaleCase {
  const char* label;
  int dpi;
  int logical, device;
  // The expected height is negative, which in a Windows font description means the height of the
  // characters without the internal leading.
  int fontPoints, fontHeight;
};

class Form2WindowDpiScaleTest : public ::testing::TestWithParam<ScaleCase> {};

TEST_P(Form2WindowDpiScaleTest, LogicalPixelsAndFontsScaleRounded) {
  const ScaleCase& c = GetParam();
  const DpiScale scale(c.dpi);
  EXPECT_EQ(scale(c.logical), c.device);
  EXPECT_EQ(scale.FontHeight(c.fontPoints), c.fontHeight);
}

// 96 dpi is a scale of 1. At 120 dpi 325 becomes 406.25 and gives 406; at 144 it becomes 487.5 and
// rounds up to 488. A font of 8 points is 8 * 96 / 72 = 10.67 pixels high, so -11. A dpi of 0 or
// below counts as 96.
INSTANTIATE_TEST_SUITE_P(Cases, Form2WindowDpiScaleTest,
                         ::testing::Values(ScaleCase{"Logical", 96, 325, 325, 8, -11},
                                           ScaleCase{"OneAndAQuarter", 120, 325, 406, 8, -13},
                                           ScaleCase{"OneAndAHalfRoundsUp", 144, 325, 488, 8, -16},
                                           ScaleCase{"Double", 192, 79, 158, 8, -21},
                                           ScaleCase{"UnknownDpiIsLogical", 0, 187, 187, 8, -11},
                                           ScaleCase{"NegativeDpiIsLogical", -5, 49, 49, 8, -11}),
                         [](const auto& testCase) { return std::string(testCase.param.label); });

// --- animations and the timer ---

TEST_F(Form2WindowTest, AnimationsPlayUntilStopped) {
  // The clips can't be loaded in this program, so Playing() must follow Play() and Stop() without
  // them. The calls are not counted: one Stop() ends two Play() calls, and a further Stop()
  // changes nothing.
  for (AnimationControl* animation : {&ui.AnimateSearchingKey, &ui.AnimateCopyFiles}) {
    animation->SetVisible(true);
    EXPECT_TRUE(animation->Visible());
    animation->Play();
    EXPECT_TRUE(animation->Playing());
    animation->Play();
    EXPECT_TRUE(animation->Playing());
    animation->Stop();
    EXPECT_FALSE(animation->Playing());
    animation->Stop();
    EXPECT_FALSE(animation->Playing());
    animation->SetVisible(false);
    EXPECT_FALSE(animation->Visible());
  }
  // Each animation keeps its own state, so starting one must not make the other report that it
  // plays.
  ui.AnimateCopyFiles.Play();
  EXPECT_FALSE(ui.AnimateSearchingKey.Playing());
  EXPECT_TRUE(ui.AnimateCopyFiles.Playing());
}

TEST_F(Form2WindowTest, CloseTimerTicksUntilDisabled) {
  ui.TimerClose.SetEnabled(true);
  EXPECT_TRUE(ui.TimerClose.Enabled());
  EXPECT_TRUE(WaitForCloseTimer(main));
  // Enabling twice keeps one timer: a single disable ends it.
  ui.TimerClose.SetEnabled(true);
  ui.TimerClose.SetEnabled(false);
  EXPECT_FALSE(ui.TimerClose.Enabled());
  // KillTimer returns FALSE when the window has no timer with this id, which shows that the real
  // timer is gone and not just the control's flag.
  EXPECT_FALSE(::KillTimer(main, kIdTimerClose));  // nothing left to kill
}

// --- the window ---

TEST_F(Form2WindowTest, HideMakesTheWindowInvisible) {
  Show();
  EXPECT_TRUE(ui.Form.Visible());
  EXPECT_TRUE(::IsWindowVisible(main));
  ui.Form.Hide();
  EXPECT_FALSE(ui.Form.Visible());
  EXPECT_FALSE(::IsWindowVisible(main));
  // Hiding is not closing: the window must still exist afterwards.
  EXPECT_TRUE(::IsWindow(main));
}

TEST_F(Form2WindowTest, CloseDestroysTheWindowAndEndsTheLoop) {
  Show();
  ui.Form.Close();
  // The window is already gone when Close() returns, with no message handling in between.
  EXPECT_FALSE(::IsWindow(main));
  ui.Form.Close();  // a second close does nothing
  // Starts at 1, so the 0 checked below must come from the WM_QUIT.
  WPARAM code = 1;
  EXPECT_TRUE(DrainMessages(&code));
  EXPECT_EQ(code, 0u);
}

TEST_F(Form2WindowTest, ProcessMessagesLeavesTheQuitForTheMainLoop) {
  ::PostQuitMessage(7);
  // ProcessMessages must not swallow the WM_QUIT it may meet in the queue, or the program's main
  // loop would never learn that it should end.
  ui.Form.ProcessMessages();
  WPARAM code = 0;
  EXPECT_TRUE(DrainMessages(&code));
  EXPECT_EQ(code, 7u);
}

TEST_F(Form2WindowTest, PostedTasksRunInOrderOnTheUiThreadWhenMessagesAreProcessed) {
  const DWORD uiThread = ::GetCurrentThreadId();
  std::vector<std::string> ran;  // written on the UI thread only
  bool otherThread = false;
  std::thread poster([&] {
    for (int i = 0; i < 5; ++i) {
      // `i` is captured by value because the task runs after the loop has moved on; the rest is
      // captured by reference and outlives the tasks.
      ui.Form.PostToUiThread([&, i] {
        otherThread |= ::GetCurrentThreadId() != uiThread;
        ran.push_back("task " + std::to_string(i));
        // Posted while the tasks are being run, so it goes behind tasks 2 to 4, which are already
        // queued, yet the same ProcessMessages call still runs it.
        if (i == 1) ui.Form.PostToUiThread([&] { ran.push_back("posted by task 1"); });
      });
    }
  });
  // Joined first, so all five tasks are queued and the poster is finished before `ran` is looked
  // at.
  poster.join();
  EXPECT_TRUE(ran.empty());  // nothing runs until the UI thread handles messages
  ui.Form.ProcessMessages();
  EXPECT_FALSE(otherThread);
  EXPECT_EQ(ran, (std::vector<std::string>{"task 0", "task 1", "task 2", "task 3", "task 4", "posted by task 1"}));
}

TEST_F(Form2WindowTest, PostedTasksOfConcurrentThreadsKeepEachThreadsOrder) {
  constexpr int kThreads = 3;
  constexpr int kTasks = 400;
  // One list per posting thread. The tasks fill them on the UI thread, so they need no lock, and
  // the order between different threads is left open.
  std::vector<std::vector<int>> ran(kThreads);
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < kTasks; ++i) ui.Form.PostToUiThread([&ran, t, i] { ran[t].push_back(i); });
    });
  }
  for (std::thread& poster : posters) poster.join();
  // This one call has to run all 1200 tasks.
  ui.Form.ProcessMessages();
  for (int t = 0; t < kThreads; ++t) {
    // An assertion and not an expectation, because the loop below would read past the end of a
    // shorter list.
    ASSERT_EQ(ran[t].size(), static_cast<std::size_t>(kTasks)) << t;
    for (int i = 0; i < kTasks; ++i) ASSERT_EQ(ran[t][i], i) << t;
  }
}

// --- the window running TForm2 ---

class Form2WindowRunTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { InitControlClasses(); }
  // Runs after the locals of the test body are destroyed, so it also removes what the window left
  // in the queue.
  ~Form2WindowRunTest() override { DrainMessages(); }

  testing::TestPackage package;
  testing::FakeOsServices os;
};

// Another thread plays the part of another process: it waits for the
// description, presses "Check" with BM_CLICK, reads the memo and presses
// "Exit".
TEST_F(Form2WindowRunTest, CheckPressedFromOutsideShowsTheDetection) {
  package.Description = "Update 2.1\r\nfor App";
  testing::TestTarget target;
  target.Required = 1;
  target.Folder = "System32";
  package.Targets = {target};
  // Bytes() is called after the fields are set, so that the fake program carries them.
  os.ProgramBytes = package.Bytes();

  Form2Window window(ThisModule());
  HWND main = FindMainWindow();
  ASSERT_NE(main, nullptr);
  // Created after the window and thus destroyed before it, since the form works on the window's
  // controls.
  TForm2 form(window.Controls(), os, {}, InstallerWorkerFactory());
  // Taken here because the helper thread below needs the id of this thread, not its own, to end
  // the loop.
  const DWORD uiThread = ::GetCurrentThreadId();

  // The helper thread writes these variables and this thread reads them only after the join, so
  // they need no lock.
  bool descriptionShown = false;
  std::string memoAfterCheck, captionAfterCheck;
  // Both start at the value that fails the checks below, in case the helper never gets as far as
  // reading them.
  bool installEnabled = false, searchingVisible = true;
  std::thread outside([&] {
    HWND memo = ::GetDlgItem(main, kIdMemo1);
    HWND install = ::GetDlgItem(main, kIdBitBtnInstall);
    const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
    // The assignment inside the condition keeps the outcome for after the loop: true when the text
    // appeared, false when the time ran out.
    while (!(descriptionShown = TextOf(memo) == "Update 2.1\r\nfor App") &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (descriptionShown && ::IsWindowVisible(main)) {
      ::SendMessageW(install, BM_CLICK, 0, 0);
      // SendMessage returns only after the UI thread has handled the click, so the memo and the
      // caption are read without polling. The result of the check must therefore be on display by
      // the time the click returns.
      memoAfterCheck = TextOf(memo);
      captionAfterCheck = TextOf(install);
      installEnabled = ::IsWindowEnabled(install) != FALSE;
      searchingVisible = ::IsWindowVisible(::GetDlgItem(main, kIdAnimateSearchingKey)) != FALSE;
      ::SendMessageW(::GetDlgItem(main, kIdBitBtnExit), BM_CLICK, 0, 0);
    }
    // If the window is still there, because the description never came or "Exit" did not close it,
    // this ends the loop. Otherwise Run would not return and the join after it would never be
    // reached.
    if (::IsWindow(main)) ::PostThreadMessageW(uiThread, WM_QUIT, kWatchdogQuitCode, 0);
  });
  // Handles messages on this thread until the loop ends. The helper's SendMessage calls are
  // answered in here.
  const int code = window.Run(form);
  outside.join();

  EXPECT_EQ(code, 0);
  EXPECT_TRUE(descriptionShown);
  EXPECT_EQ(memoAfterCheck, messages::kDetected);
  EXPECT_EQ(captionAfterCheck, kInstallCaption);
  EXPECT_TRUE(installEnabled);
  EXPECT_FALSE(searchingVisible);
  EXPECT_EQ(form.ExitCode(), 0);
  EXPECT_TRUE(os.MessageBoxes.empty());
}

// The elevated copy with a damaged package has nobody to press "Exit": it
// hides the window and the close timer ends the loop.
TEST_F(Form2WindowRunTest, UnattendedRunEndsThroughTheCloseTimer) {
  package.Description = "x";
  package.StoredL = 1 << 30;
  // StoredL was set to 1073741824 although the description is a single letter; the form is
  // expected to report such a package as damaged.
  os.ProgramBytes = package.Bytes();

  Form2Window window(ThisModule());
  TForm2 form(window.Controls(), os, {std::string(kElevatedRunArgument)}, InstallerWorkerFactory());
  // Started only after the window and the form are built, so the wait limit covers little more
  // than Run itself.
  LoopWatchdog watchdog(::GetCurrentThreadId());
  const int code = window.Run(form);
  // False means that the loop ended without help. Stop() also joins the watchdog's thread, so it
  // can't post a late WM_QUIT.
  EXPECT_FALSE(watchdog.Stop());
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(form.PackageDamaged());
  // `window` is still in scope, so the real window was destroyed by the run itself and not by the
  // object's destructor.
  EXPECT_EQ(FindMainWindow(), nullptr);
}

}  // namespace
}  // namespace installer
