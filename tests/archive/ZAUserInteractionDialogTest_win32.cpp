// The Win32 dialogs, answered the way a person would: while the test thread
// sits in a question, a helper thread finds the dialog by its caption, looks
// at its controls and clicks a button, presses Escape or uses the close box.
// A thread timer closes whatever is left open, so a dialog nobody answers
// ends the question instead of hanging the test.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "WideSystem.h"
#include "ZAUserInteraction.h"

namespace za {
namespace {

// Generous: on a busy machine a fresh Wine prefix was seen to take close to
// 20 s before the first dialog of a test appeared.
constexpr auto kFindTimeout = std::chrono::seconds(60);
constexpr UINT kWatchdogMs = 90000;
constexpr UINT kSendTimeoutMs = 20000;
constexpr wchar_t kDialogClass[] = L"#32770";

std::wstring WindowText(HWND window) {
  std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(::GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

std::wstring ClassName(HWND window) {
  wchar_t name[64] = {};
  return std::wstring(name, static_cast<std::size_t>(::GetClassNameW(window, name, 64)));
}

// A button label as shown, without its "&" accelerator marks.
std::wstring Shown(std::wstring label) {
  label.erase(std::remove(label.begin(), label.end(), L'&'), label.end());
  return label;
}

struct ChildSearch {
  const wchar_t* className;
  std::vector<HWND> found;
};

// Window procedures and their relatives are stdcall on 32-bit Windows, which
// a lambda cannot be.
BOOL CALLBACK CollectChild(HWND child, LPARAM param) {
  auto& search = *reinterpret_cast<ChildSearch*>(param);
  if (::_wcsicmp(ClassName(child).c_str(), search.className) == 0) search.found.push_back(child);
  return TRUE;
}

// The dialog's child windows of a class, in creation order.
std::vector<HWND> Children(HWND dialog, const wchar_t* className) {
  ChildSearch search{className, {}};
  ::EnumChildWindows(dialog, CollectChild, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

std::vector<std::wstring> ButtonLabels(HWND dialog) {
  std::vector<std::wstring> labels;
  for (HWND button : Children(dialog, L"Button")) labels.push_back(Shown(WindowText(button)));
  return labels;
}

bool Click(HWND dialog, const std::wstring& label) {
  for (HWND button : Children(dialog, L"Button"))
    if (Shown(WindowText(button)) == label) {
      DWORD_PTR ignored = 0;
      return ::SendMessageTimeoutW(button, BM_CLICK, 0, 0, SMTO_ABORTIFHUNG, kSendTimeoutMs, &ignored) != 0;
    }
  ADD_FAILURE() << "no button labelled " << ::testing::PrintToString(label);
  return false;
}

bool PressEscape(HWND dialog) { return ::PostMessageW(dialog, WM_KEYDOWN, VK_ESCAPE, 0) != FALSE; }

bool UseCloseBox(HWND dialog) { return ::PostMessageW(dialog, WM_SYSCOMMAND, SC_CLOSE, 0) != FALSE; }

HWND FindDialog(const wchar_t* caption) {
  const auto deadline = std::chrono::steady_clock::now() + kFindTimeout;
  while (std::chrono::steady_clock::now() < deadline) {
    const HWND dialog = ::FindWindowW(kDialogClass, caption);
    if (dialog != nullptr && ::IsWindowVisible(dialog)) return dialog;
    ::Sleep(20);
  }
  return nullptr;
}

BOOL CALLBACK PostClose(HWND window, LPARAM) {
  ::PostMessageW(window, WM_CLOSE, 0, 0);
  return TRUE;
}

void CALLBACK CloseThreadWindows(HWND, UINT, UINT_PTR, DWORD) {
  ::EnumThreadWindows(::GetCurrentThreadId(), PostClose, 0);
}

// Runs ask on this thread while a helper thread waits for the dialog with
// the caption and hands it to answer. Fails the test when the helper found
// no dialog or answer reported failure.
template <typename Ask>
auto WhileAnswering(const wchar_t* caption, const std::function<bool(HWND)>& answer, Ask ask) {
  std::atomic<bool> answered{false};
  std::thread helper([&] {
    const HWND dialog = FindDialog(caption);
    answered = dialog != nullptr && answer(dialog);
  });
  const UINT_PTR watchdog = ::SetTimer(nullptr, 0, kWatchdogMs, CloseThreadWindows);
  const auto result = ask();
  ::KillTimer(nullptr, watchdog);
  helper.join();
  EXPECT_TRUE(answered) << "no dialog captioned " << ::testing::PrintToString(std::wstring(caption)) << " was answered";
  return result;
}

struct OverwriteCase {
  const char* label;
  std::function<bool(HWND)> answer;
  TZAOverwriteAnswer expected;
};

class OverwriteDialogTest : public ::testing::TestWithParam<OverwriteCase> {};

TEST_P(OverwriteDialogTest, AnswersWithTheButtonPressed) {
  const OverwriteCase& c = GetParam();
  const TZAOverwriteAnswer answer = WhileAnswering(
      L"Confirm", c.answer, [] { return PlatformUserInteraction().ConfirmOverwrite(u"Overwrite C:\\a.txt?"); });
  EXPECT_EQ(answer, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OverwriteDialogTest,
    ::testing::Values(
        OverwriteCase{"Yes", [](HWND d) { return Click(d, L"Yes"); }, TZAOverwriteAnswer::Yes},
        OverwriteCase{"No", [](HWND d) { return Click(d, L"No"); }, TZAOverwriteAnswer::No},
        OverwriteCase{"NoToAll", [](HWND d) { return Click(d, L"No to All"); }, TZAOverwriteAnswer::NoToAll},
        OverwriteCase{"YesToAll", [](HWND d) { return Click(d, L"Yes to All"); }, TZAOverwriteAnswer::YesToAll},
        OverwriteCase{"Escape", PressEscape, TZAOverwriteAnswer::Closed},
        OverwriteCase{"CloseBox", UseCloseBox, TZAOverwriteAnswer::Closed}),
    [](const auto& testInfo) { return std::string(testInfo.param.label); });

struct FailureCase {
  const char* label;
  bool offerRetry;
  std::function<bool(HWND)> answer;
  TZAAction expected;
};

class FailureDialogTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(FailureDialogTest, AnswersWithTheButtonPressed) {
  const FailureCase& c = GetParam();
  const TZAAction action = WhileAnswering(L"Error", c.answer, [&] {
    return PlatformUserInteraction().AskFailureAction(u"Cannot write a.txt.", c.offerRetry);
  });
  EXPECT_EQ(action, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FailureDialogTest,
    ::testing::Values(FailureCase{"Abort", true, [](HWND d) { return Click(d, L"Abort"); }, TZAAction::fxaAbort},
                      FailureCase{"Retry", true, [](HWND d) { return Click(d, L"Retry"); }, TZAAction::fxaRetry},
                      FailureCase{"Ignore", true, [](HWND d) { return Click(d, L"Ignore"); }, TZAAction::fxaIgnore},
                      FailureCase{"IgnoreWithoutRetry", false, [](HWND d) { return Click(d, L"Ignore"); },
                                  TZAAction::fxaIgnore},
                      FailureCase{"EscapeAborts", true, PressEscape, TZAAction::fxaAbort},
                      FailureCase{"CloseBoxAborts", false, UseCloseBox, TZAAction::fxaAbort}),
    [](const auto& testInfo) { return std::string(testInfo.param.label); });

// What the helper saw of a dialog before it answered.
struct Seen {
  std::vector<std::wstring> buttons;
  std::vector<std::wstring> texts;  // of the static controls
  bool hasIcon = false;
  bool laidOut = false;
};

Seen Look(HWND dialog) {
  Seen seen;
  seen.buttons = ButtonLabels(dialog);
  RECT client{};
  ::GetClientRect(dialog, &client);
  ::MapWindowPoints(dialog, nullptr, reinterpret_cast<POINT*>(&client), 2);
  RECT lowestContent{};
  LONG buttonsTop = client.bottom;
  seen.laidOut = true;
  // Every control lies inside the client area, and the buttons below the
  // text and the icon.
  for (HWND child : Children(dialog, L"Static")) {
    if ((::GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON)
      seen.hasIcon = true;
    else
      seen.texts.push_back(WindowText(child));
    RECT r{};
    ::GetWindowRect(child, &r);
    lowestContent.bottom = std::max(lowestContent.bottom, r.bottom);
    RECT inside{};
    seen.laidOut = seen.laidOut && r.right > r.left && r.bottom > r.top && ::IntersectRect(&inside, &r, &client) &&
                   ::EqualRect(&inside, &r);
  }
  for (HWND child : Children(dialog, L"Button")) {
    RECT r{};
    ::GetWindowRect(child, &r);
    buttonsTop = std::min(buttonsTop, r.top);
    RECT inside{};
    seen.laidOut = seen.laidOut && ::IntersectRect(&inside, &r, &client) && ::EqualRect(&inside, &r);
  }
  seen.laidOut = seen.laidOut && lowestContent.bottom <= buttonsTop;
  return seen;
}

TEST(UserInteractionDialogTest, ShowTheTextTheIconAndTheButtons) {
  // A long path without spaces must wrap and still fit the screen.
  const std::u16string longText = u"Overwrite C:\\" + std::u16string(300, u'x') + u"\\a.txt?";
  Seen overwrite;
  WhileAnswering(
      L"Confirm",
      [&](HWND d) {
        overwrite = Look(d);
        RECT frame{};
        ::GetWindowRect(d, &frame);
        EXPECT_LE(frame.right - frame.left, ::GetSystemMetrics(SM_CXSCREEN));
        return Click(d, L"No");
      },
      [&] { return PlatformUserInteraction().ConfirmOverwrite(longText); });
  EXPECT_EQ(overwrite.buttons, (std::vector<std::wstring>{L"Yes", L"No", L"No to All", L"Yes to All"}));
  EXPECT_EQ(overwrite.texts, (std::vector<std::wstring>{std::wstring(longText.begin(), longText.end())}));
  EXPECT_TRUE(overwrite.hasIcon);
  EXPECT_TRUE(overwrite.laidOut);

  for (const bool offerRetry : {true, false}) {
    Seen failure;
    WhileAnswering(
        L"Error",
        [&](HWND d) {
          failure = Look(d);
          return Click(d, L"Abort");
        },
        [&] { return PlatformUserInteraction().AskFailureAction(u"Disk full.", offerRetry); });
    EXPECT_EQ(failure.buttons, offerRetry ? (std::vector<std::wstring>{L"Abort", L"Retry", L"Ignore"})
                                          : (std::vector<std::wstring>{L"Abort", L"Ignore"}));
    EXPECT_EQ(failure.texts, (std::vector<std::wstring>{L"Disk full."}));
    EXPECT_TRUE(failure.hasIcon);
    EXPECT_TRUE(failure.laidOut);
  }
}

// The helper's view of the password field, and what it typed.
struct FieldSeen {
  bool found = false;
  bool hidden = false;  // ES_PASSWORD
  std::wstring text;
};

bool TypeIntoField(HWND dialog, FieldSeen& seen, const wchar_t* typed) {
  const std::vector<HWND> fields = Children(dialog, L"Edit");
  seen.found = fields.size() == 1;
  if (!seen.found) return false;
  seen.hidden = (::GetWindowLongW(fields[0], GWL_STYLE) & ES_PASSWORD) != 0;
  seen.text = WindowText(fields[0]);
  DWORD_PTR ignored = 0;
  return ::SendMessageTimeoutW(fields[0], WM_SETTEXT, 0, reinterpret_cast<LPARAM>(typed), SMTO_ABORTIFHUNG,
                               kSendTimeoutMs, &ignored) != 0;
}

TEST(UserInteractionDialogTest, InputTextShowsTheValueHiddenAndStoresItOnOk) {
  // The value is ANSI code page text both ways.
  std::string value = WideToAnsi(u"p\u00E4ss");
  FieldSeen seen;
  std::vector<std::wstring> buttons;
  std::wstring prompt;
  const bool ok = WhileAnswering(
      L"Password",
      [&](HWND d) {
        buttons = ButtonLabels(d);
        const std::vector<HWND> statics = Children(d, L"Static");
        if (!statics.empty()) prompt = WindowText(statics[0]);
        return TypeIntoField(d, seen, L"n\u00EBw secret") && Click(d, L"OK");
      },
      [&] { return PlatformUserInteraction().InputText(u"Password", u"Password for a.zip:", value); });
  EXPECT_TRUE(ok);
  EXPECT_EQ(value, WideToAnsi(u"n\u00EBw secret"));
  EXPECT_TRUE(seen.found);
  EXPECT_TRUE(seen.hidden);
  EXPECT_EQ(seen.text, L"p\u00E4ss");
  EXPECT_EQ(prompt, L"Password for a.zip:");
  EXPECT_EQ(buttons, (std::vector<std::wstring>{L"OK", L"Cancel"}));
}

TEST(UserInteractionDialogTest, InputTextCancelKeepsTheValue) {
  for (const auto& answer : std::vector<std::function<bool(HWND)>>{[](HWND d) {
                                                                     FieldSeen seen;
                                                                     return TypeIntoField(d, seen, L"typed") &&
                                                                            Click(d, L"Cancel");
                                                                   },
                                                                   PressEscape}) {
    std::string value = "old";
    EXPECT_FALSE(WhileAnswering(L"Password", answer,
                                [&] { return PlatformUserInteraction().InputText(u"Password", u"Password:", value); }));
    EXPECT_EQ(value, "old");
  }
}

}  // namespace
}  // namespace za
