// inspect: reads and drives the windows of another program in the same Wine
// prefix, for the end-to-end scenarios of the installer (tests/e2e). No
// Linux-side tool can read Win32 control texts, so the scripts ask this
// helper: it finds a top-level window by its caption and talks to its
// controls with window messages.

#include <windows.h>

#include <commctrl.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Form2Ids.h"
#include "ResourceIds.h"
#include "UniqueHandle_win32.h"

namespace {

// Exit codes, also listed in the usage text.
constexpr int kExitOk = 0;
constexpr int kExitTimeout = 1;
constexpr int kExitUsage = 2;
constexpr int kExitNoWindow = 3;
constexpr int kExitNoControl = 4;
constexpr int kExitMessageFailed = 5;

// A message to a busy window (the installer blocks its UI thread during the
// Check step) waits this long before the call gives up.
constexpr UINT kMessageTimeoutMs = 5000;
constexpr DWORD kPollMs = 50;
constexpr int kMessageBoxTextId = 0xFFFF;  // the static that shows a message box's text
constexpr const char* kDialogClass = "#32770";

void PrintUsage(std::FILE* out) {
  std::fputs(
      "Usage: inspect COMMAND ARGS...\n"
      "  list CAPTION          one line per child control: id, class, visible, enabled,\n"
      "                        position in the client area, size, gauge position and range\n"
      "                        (progress bars and classes named *gauge*),\n"
      "                        default button, text (CR, LF, TAB and backslash escaped)\n"
      "  text CAPTION ID       the control's text (CR LF printed as LF)\n"
      "  click CAPTION ID      posts BM_CLICK to the control\n"
      "  wait CAPTION [SECS]   waits until a visible top-level window has the caption (default 30 s)\n"
      "  gone CAPTION [SECS]   waits until no top-level window has the caption (default 30 s)\n"
      "  box CAPTION           the text of the message box with that caption\n"
      "  press CAPTION ID      posts BM_CLICK to a button of that message box\n"
      "  sleep SECS            sleeps (a copy of this program stands in for a running program)\n"
      "  hold FILE SECS        opens the existing FILE without sharing it, prints \"holding\" and\n"
      "                        keeps it open for SECS (another program that has a file in use)\n"
      "  resident SECS         keeps a hidden window for SECS, after showing it for a moment, and\n"
      "                        prints \"resident\" once it stands (keeps Wine's desktop up between\n"
      "                        the scenarios' programs)\n"
      "  ids                   NAME=VALUE lines: the main window's caption and the control ids of\n"
      "                        the main window and the credentials dialog, as the installer has them\n"
      "A window is looked up among the visible top-level windows first, then among hidden ones.\n"
      "Exit codes: 0 done, 1 timed out, 2 bad usage, 3 no such window (hold: no such file),\n"
      "4 no such control, "
      "5 the window did not answer a message.\n",
      out);
}

std::string WindowCaption(HWND window) {
  char buffer[512] = {};
  // GetWindowTextA reads a top-level window's caption without sending it a
  // message, so a window whose UI thread is busy still answers.
  int n = ::GetWindowTextA(window, buffer, static_cast<int>(sizeof buffer));
  return std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
}

std::string ClassName(HWND window) {
  char buffer[256] = {};
  int n = ::GetClassNameA(window, buffer, static_cast<int>(sizeof buffer));
  return std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
}

struct TopSearch {
  const std::string* caption;
  const char* requiredClass;  // null: any class
  HWND visible = nullptr;
  HWND hidden = nullptr;
};

BOOL CALLBACK VisitTopWindow(HWND window, LPARAM param) {
  auto* search = reinterpret_cast<TopSearch*>(param);
  if (WindowCaption(window) != *search->caption) return TRUE;
  if (search->requiredClass != nullptr && ClassName(window) != search->requiredClass) return TRUE;
  if (::IsWindowVisible(window)) {
    search->visible = window;
    return FALSE;
  }
  if (search->hidden == nullptr) search->hidden = window;
  return TRUE;
}

// The top-level window with exactly this caption: a visible one when there
// is one, else a hidden one when `allowHidden`, else null.
HWND FindTopWindow(const std::string& caption, const char* requiredClass, bool allowHidden) {
  TopSearch search{&caption, requiredClass};
  ::EnumWindows(VisitTopWindow, reinterpret_cast<LPARAM>(&search));
  if (search.visible != nullptr) return search.visible;
  return allowHidden ? search.hidden : nullptr;
}

BOOL CALLBACK CollectChild(HWND window, LPARAM param) {
  reinterpret_cast<std::vector<HWND>*>(param)->push_back(window);
  return TRUE;
}

// Every descendant control, in the order EnumChildWindows gives them.
std::vector<HWND> Children(HWND top) {
  std::vector<HWND> children;
  ::EnumChildWindows(top, CollectChild, reinterpret_cast<LPARAM>(&children));
  return children;
}

HWND FindControl(HWND top, int id) {
  for (HWND child : Children(top)) {
    if (::GetDlgCtrlID(child) == id) return child;
  }
  return nullptr;
}

bool ReadText(HWND control, std::string& text) {
  DWORD_PTR length = 0;
  if (::SendMessageTimeoutA(control, WM_GETTEXTLENGTH, 0, 0, SMTO_NORMAL, kMessageTimeoutMs, &length) == 0) {
    return false;
  }
  std::vector<char> buffer(length + 2, '\0');
  DWORD_PTR copied = 0;
  if (::SendMessageTimeoutA(control, WM_GETTEXT, buffer.size(), reinterpret_cast<LPARAM>(buffer.data()), SMTO_NORMAL,
                            kMessageTimeoutMs, &copied) == 0) {
    return false;
  }
  text.assign(buffer.data(), copied < buffer.size() ? copied : buffer.size() - 1);
  return true;
}

bool SendQuery(HWND control, UINT message, WPARAM wParam, LPARAM lParam, DWORD_PTR& result) {
  return ::SendMessageTimeoutA(control, message, wParam, lParam, SMTO_NORMAL, kMessageTimeoutMs, &result) != 0;
}

std::string Escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        out += c;
        break;
    }
  }
  return out;
}

bool ParseInt(const char* text, int& value) {
  char* end = nullptr;
  long parsed = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || parsed < -1000000 || parsed > 1000000) return false;
  value = static_cast<int>(parsed);
  return true;
}

bool ParseSeconds(int argc, char** argv, int index, int defaultSeconds, int& seconds) {
  seconds = defaultSeconds;
  if (argc <= index) return true;
  return ParseInt(argv[index], seconds) && seconds >= 0;
}

// Progress bars, and gauges of programs' own classes that answer the same
// messages (their class names say so). Other classes are not asked: the
// same message numbers mean other things to them.
bool IsGauge(const std::string& cls) {
  std::string lower;
  for (char c : cls) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return lower == "msctls_progress32" || lower.find("gauge") != std::string::npos;
}

int List(const std::string& caption) {
  HWND top = FindTopWindow(caption, nullptr, true);
  if (top == nullptr) {
    std::fprintf(stderr, "inspect: no window '%s'\n", caption.c_str());
    return kExitNoWindow;
  }
  POINT origin = {0, 0};
  ::ClientToScreen(top, &origin);
  RECT client = {};
  ::GetClientRect(top, &client);
  DWORD pid = 0;
  ::GetWindowThreadProcessId(top, &pid);
  std::printf("window class=%s vis=%d en=%d client-origin=%ld,%ld client=%ldx%ld pid=%lu caption='%s'\n",
              ClassName(top).c_str(), ::IsWindowVisible(top) ? 1 : 0, ::IsWindowEnabled(top) ? 1 : 0, origin.x,
              origin.y, client.right - client.left, client.bottom - client.top, static_cast<unsigned long>(pid),
              Escaped(caption).c_str());
  int status = kExitOk;
  for (HWND child : Children(top)) {
    std::string cls = ClassName(child);
    RECT r = {};
    ::GetWindowRect(child, &r);
    POINT at = {r.left, r.top};
    ::ScreenToClient(top, &at);
    std::string text;
    if (!ReadText(child, text)) status = kExitMessageFailed;
    std::printf("id=%d class=%s vis=%d en=%d at=%ld,%ld size=%ldx%ld", ::GetDlgCtrlID(child), cls.c_str(),
                ::IsWindowVisible(child) ? 1 : 0, ::IsWindowEnabled(child) ? 1 : 0, at.x, at.y, r.right - r.left,
                r.bottom - r.top);
    if (IsGauge(cls)) {
      // The range comes back as two return values (PBM_GETRANGE with TRUE
      // gives the low end, FALSE the high end): a PBRANGE pointer cannot
      // cross the process boundary.
      DWORD_PTR pos = 0, low = 0, high = 0;
      if (SendQuery(child, PBM_GETPOS, 0, 0, pos) && SendQuery(child, PBM_GETRANGE, TRUE, 0, low) &&
          SendQuery(child, PBM_GETRANGE, FALSE, 0, high)) {
        std::printf(" pos=%d range=%d..%d", static_cast<int>(pos), static_cast<int>(low), static_cast<int>(high));
      } else {
        status = kExitMessageFailed;
      }
    }
    if (lstrcmpiA(cls.c_str(), "Button") == 0) {
      LONG_PTR style = ::GetWindowLongPtrA(child, GWL_STYLE);
      std::printf(" default=%d", (style & BS_TYPEMASK) == BS_DEFPUSHBUTTON ? 1 : 0);
    }
    std::printf(" text='%s'\n", Escaped(text).c_str());
  }
  return status;
}

int PrintText(HWND top, int id) {
  HWND control = FindControl(top, id);
  if (control == nullptr) {
    std::fprintf(stderr, "inspect: no control %d\n", id);
    return kExitNoControl;
  }
  std::string text;
  if (!ReadText(control, text)) {
    std::fprintf(stderr, "inspect: control %d did not answer WM_GETTEXT\n", id);
    return kExitMessageFailed;
  }
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  if (!out.empty() && out.back() != '\n') std::fputc('\n', stdout);
  return kExitOk;
}

int Click(HWND top, int id) {
  HWND control = FindControl(top, id);
  if (control == nullptr) {
    std::fprintf(stderr, "inspect: no control %d\n", id);
    return kExitNoControl;
  }
  return ::PostMessageA(control, BM_CLICK, 0, 0) ? kExitOk : kExitMessageFailed;
}

int WaitFor(const std::string& caption, int seconds, bool untilGone) {
  const DWORD start = ::GetTickCount();
  const DWORD limit = static_cast<DWORD>(seconds) * 1000;
  for (;;) {
    HWND window = FindTopWindow(caption, nullptr, untilGone);
    if ((window != nullptr) != untilGone) return kExitOk;
    if (::GetTickCount() - start >= limit) {
      std::fprintf(stderr, "inspect: window '%s' %s after %d s\n", caption.c_str(),
                   untilGone ? "still there" : "not shown", seconds);
      return kExitTimeout;
    }
    ::Sleep(kPollMs);
  }
}

// The names the scenarios use, with the values this program was compiled
// with from the installer's own headers: the scenarios then never copy a
// number that a change of the window code would make stale.
struct NamedId {
  const char* name;
  int value;
};
constexpr NamedId kNamedIds[] = {
    {"kIdImage2", installer::kIdImage2},
    {"kIdMemo1", installer::kIdMemo1},
    {"kIdBitBtnInstall", installer::kIdBitBtnInstall},
    {"kIdBitBtnExit", installer::kIdBitBtnExit},
    {"kIdPanelAnim", installer::kIdPanelAnim},
    {"kIdGauge", installer::kIdGauge},
    {"kIdAnimateSearchingKey", installer::kIdAnimateSearchingKey},
    {"kIdAnimateCopyFiles", installer::kIdAnimateCopyFiles},
    {"IDC_PASSWORDDLG_EDITPASSWORD", IDC_PASSWORDDLG_EDITPASSWORD},
    {"IDC_PASSWORDDLG_EDITUSERNAME", IDC_PASSWORDDLG_EDITUSERNAME},
    {"IDC_PASSWORDDLG_EDITDOMAIN", IDC_PASSWORDDLG_EDITDOMAIN},
    {"IDOK", IDOK},
    {"IDCANCEL", IDCANCEL},
};

int PrintIds() {
  std::printf("kForm2Caption=%s\n", installer::kForm2Caption);
  for (const NamedId& id : kNamedIds) std::printf("%s=%d\n", id.name, id.value);
  return kExitOk;
}

// Holds `path` open with no sharing at all, as a program that has the file
// in use does, until the time is up; "holding" on standard output says the
// file is held. Exit code 3 when the file cannot be opened.
int Hold(const char* path, int seconds) {
  const za::UniqueFileHandle held(
      ::CreateFileA(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!held) {
    std::fprintf(stderr, "inspect: cannot open %s (error %lu)\n", path, ::GetLastError());
    return kExitNoWindow;
  }
  std::printf("holding %s\n", path);
  std::fflush(stdout);
  ::Sleep(static_cast<DWORD>(seconds) * 1000);
  return kExitOk;
}

// Wine starts its desktop process and the display driver with the first
// window of a prefix, and ends the desktop a few seconds after its last
// window is gone; a program that starts meanwhile waits for both. One hidden
// window kept for the whole run spares every scenario those waits.
int Resident(int seconds) {
  HWND window = ::CreateWindowExA(0, "STATIC", "e2e resident", WS_OVERLAPPED, 0, 0, 100, 40, nullptr, nullptr,
                                  ::GetModuleHandleA(nullptr), nullptr);
  if (window == nullptr) {
    std::fprintf(stderr, "inspect: cannot create a window (error %lu)\n", ::GetLastError());
    return kExitMessageFailed;
  }
  // Mapped once, so that the display connection is made before the first
  // scenario, then hidden: the silent scenarios count visible windows.
  ::ShowWindow(window, SW_SHOWNOACTIVATE);
  ::UpdateWindow(window);
  ::ShowWindow(window, SW_HIDE);
  std::printf("resident\n");
  std::fflush(stdout);
  const ULONGLONG end = ::GetTickCount64() + static_cast<ULONGLONG>(seconds) * 1000;
  for (ULONGLONG now = ::GetTickCount64(); now < end; now = ::GetTickCount64()) {
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(end - now), QS_ALLINPUT);
    MSG msg;
    while (::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      ::TranslateMessage(&msg);
      ::DispatchMessageA(&msg);
    }
  }
  ::DestroyWindow(window);
  return kExitOk;
}

int Run(int argc, char** argv) {
  if (argc < 2) {
    PrintUsage(stderr);
    return kExitUsage;
  }
  const std::string command = argv[1];
  if (command == "-h" || command == "--help") {
    PrintUsage(stdout);
    return kExitOk;
  }
  if (command == "ids") {
    if (argc != 2) {
      PrintUsage(stderr);
      return kExitUsage;
    }
    return PrintIds();
  }
  if (command == "sleep") {
    int seconds = 0;
    if (argc != 3 || !ParseSeconds(argc, argv, 2, 0, seconds)) {
      PrintUsage(stderr);
      return kExitUsage;
    }
    ::Sleep(static_cast<DWORD>(seconds) * 1000);
    return kExitOk;
  }
  if (command == "resident") {
    int seconds = 0;
    if (argc != 3 || !ParseSeconds(argc, argv, 2, 0, seconds)) {
      PrintUsage(stderr);
      return kExitUsage;
    }
    return Resident(seconds);
  }
  if (command == "hold") {
    int seconds = 0;
    if (argc != 4 || !ParseSeconds(argc, argv, 3, 0, seconds)) {
      PrintUsage(stderr);
      return kExitUsage;
    }
    return Hold(argv[2], seconds);
  }
  if (argc < 3) {
    PrintUsage(stderr);
    return kExitUsage;
  }
  const std::string caption = argv[2];
  if (command == "wait" || command == "gone") {
    int seconds = 0;
    if (argc > 4 || !ParseSeconds(argc, argv, 3, 30, seconds)) {
      PrintUsage(stderr);
      return kExitUsage;
    }
    return WaitFor(caption, seconds, command == "gone");
  }
  if (command == "list" || command == "box") {
    if (argc != 3) {
      PrintUsage(stderr);
      return kExitUsage;
    }
    if (command == "list") return List(caption);
    HWND box = FindTopWindow(caption, kDialogClass, false);
    if (box == nullptr) {
      std::fprintf(stderr, "inspect: no message box '%s'\n", caption.c_str());
      return kExitNoWindow;
    }
    return PrintText(box, kMessageBoxTextId);
  }
  if (command == "text" || command == "click" || command == "press") {
    int id = 0;
    if (argc != 4 || !ParseInt(argv[3], id)) {
      PrintUsage(stderr);
      return kExitUsage;
    }
    HWND top = command == "press" ? FindTopWindow(caption, kDialogClass, false) : FindTopWindow(caption, nullptr, true);
    if (top == nullptr) {
      std::fprintf(stderr, "inspect: no %s '%s'\n", command == "press" ? "message box" : "window", caption.c_str());
      return kExitNoWindow;
    }
    return command == "text" ? PrintText(top, id) : Click(top, id);
  }
  std::fprintf(stderr, "inspect: unknown command '%s'\n", command.c_str());
  PrintUsage(stderr);
  return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  // Plain LF line ends for the scripts that read the output.
  _setmode(_fileno(stdout), _O_BINARY);
  int code = Run(argc, argv);
  std::fflush(stdout);
  return code;
}
