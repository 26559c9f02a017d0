// The main window: a plain top-level window with Win32 child controls laid
// out from the 96-DPI design and scaled to the system DPI. Its window
// procedure forwards activation, the button clicks and the close timer to
// TForm2; every C++ exception stops at the window procedure, because the
// 32-bit build cannot unwind through the system's frames.

#include "Form2Window_win32.h"

#include <commctrl.h>

#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ControlKit_win32.h"
#include "Form2Gauge_win32.h"
#include "Form2Ids.h"
#include "OsServices_win32.h"
#include "ResourceIds.h"
#include "main.h"

namespace installer {

namespace {

// Messages the window posts to itself.
constexpr UINT kMsgFormActivate = WM_APP;   // the first activation, after showing
constexpr UINT kMsgRunPosted = WM_APP + 1;  // tasks of PostToUiThread are waiting

constexpr UINT kCloseTimerInterval = 500;  // ms

// The design, in logical pixels (left, top, width, height).
struct LogicalBounds {
  int left, top, width, height;
};
constexpr int kClientWidth = 448;
constexpr int kClientHeight = 190;
constexpr LogicalBounds kImage2{14, 13, 74, 29};
constexpr LogicalBounds kMemo1{14, 53, 426, 90};
constexpr LogicalBounds kBitBtnInstall{49, 156, 79, 25};
constexpr LogicalBounds kBitBtnExit{325, 157, 75, 25};
constexpr LogicalBounds kPanelAnim{79, 123, 291, 22};
constexpr LogicalBounds kAnimateSearchingKey{192, 155, 35, 20};
constexpr LogicalBounds kAnimateCopyFiles{66, 52, 321, 57};
constexpr int kGlyphMargin = 4;  // between a button's edge and its glyph

constexpr int kFontPoints = 8;
constexpr wchar_t kFontFace[] = L"Tahoma";
constexpr wchar_t kGaugeFontFace[] = L"MS Sans Serif";

constexpr COLORREF kWhite = RGB(255, 255, 255);

// A glyph bitmap drawn at several sizes.
struct GlyphBitmap {
  int size;
  int id;
};
constexpr GlyphBitmap kOkGlyphs[] = {{16, IDB_GLYPH_OK_16}, {24, IDB_GLYPH_OK_24}, {32, IDB_GLYPH_OK_32}};
constexpr GlyphBitmap kCloseGlyphs[] = {{16, IDB_GLYPH_CLOSE_16}, {24, IDB_GLYPH_CLOSE_24}, {32, IDB_GLYPH_CLOSE_32}};

HMENU ControlId(int id) { return reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)); }

// The top-level window, destroyed when it goes. Its window procedure stops
// reaching the owner first, so that destruction sends nothing to an object
// that is being torn down.
struct OwnedWindowTraits {
  using Handle = HWND;
  static Handle Invalid() noexcept { return nullptr; }
  static void Close(Handle window) noexcept {
    if (!::IsWindow(window)) return;
    ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    ::DestroyWindow(window);
  }
};

class Memo final : public ChildControl<MemoControl> {
 public:
  using ChildControl::ChildControl;

  void Clear() override {
    ::SetWindowTextA(Window(), "");
    m_lineCount = 0;
  }
  void AddLine(const std::string& line) override {
    const std::string text = m_lineCount == 0 ? line : "\r\n" + line;
    const int end = ::GetWindowTextLengthW(Window());
    ::SendMessageW(Window(), EM_SETSEL, static_cast<WPARAM>(end), static_cast<LPARAM>(end));
    ::SendMessageA(Window(), EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
    ++m_lineCount;
  }
  void SetLines(const std::vector<std::string>& lines) override {
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (i != 0) text += "\r\n";
      text += lines[i];
    }
    ::SetWindowTextA(Window(), text.c_str());
    m_lineCount = lines.size();
  }
  std::vector<std::string> Lines() const override {
    std::vector<std::string> lines;
    if (m_lineCount == 0) return lines;
    const int length = ::GetWindowTextLengthA(Window());
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    text.resize(static_cast<std::size_t>(::GetWindowTextA(Window(), text.data(), length + 1)));
    std::size_t start = 0;
    for (;;) {
      const std::size_t end = text.find("\r\n", start);
      lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
      if (end == std::string::npos) break;
      start = end + 2;
    }
    return lines;
  }

 private:
  // The edit control cannot tell "no line" from "one empty line".
  std::size_t m_lineCount = 0;
};

class Panel final : public ChildControl<Control> {
 public:
  using ChildControl::ChildControl;
};

class Animation final : public ChildControl<AnimationControl> {
 public:
  // Opens the clip resource `clipId` of `instance`. A clip that cannot be
  // opened leaves the control blank: the animation is decoration only.
  Animation(HWND window, const DpiScale& scale, int logicalLeft, HINSTANCE instance, int clipId)
      : ChildControl(window, scale, logicalLeft) {
    ::SendMessageW(window, ACM_OPENW, reinterpret_cast<WPARAM>(instance),
                   reinterpret_cast<LPARAM>(MAKEINTRESOURCEW(clipId)));
  }

  void Play() override {
    // Every frame, repeated until stopped.
    ::SendMessageW(Window(), ACM_PLAY, static_cast<WPARAM>(-1), MAKELPARAM(0, 0xFFFF));
    m_playing = true;
  }
  void Stop() override {
    ::SendMessageW(Window(), ACM_STOP, 0, 0);
    m_playing = false;
  }
  bool Playing() const override { return m_playing; }

 private:
  bool m_playing = false;
};

class CloseTimer final : public TimerControl {
 public:
  void AttachWindow(HWND window) { m_window = window; }
  void SetEnabled(bool enabled) override {
    if (enabled) {
      m_enabled = ::SetTimer(m_window, kIdTimerClose, kCloseTimerInterval, nullptr) != 0;
    } else {
      ::KillTimer(m_window, kIdTimerClose);
      m_enabled = false;
    }
  }
  bool Enabled() const override { return m_enabled; }

 private:
  HWND m_window = nullptr;
  bool m_enabled = false;
};

}  // namespace

class Form2Window::Impl final : public WindowControl {
 public:
  explicit Impl(HINSTANCE instance);
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  Form2Controls Controls() {
    return Form2Controls{*this, *m_memo, *m_install, *m_exit, *m_panel, *m_gauge, *m_searching, *m_copying, m_timer};
  }
  int Run(TForm2& form);

  void Hide() override { ::ShowWindow(m_window.Get(), SW_HIDE); }
  bool Visible() const override { return ::IsWindowVisible(m_window.Get()) != FALSE; }
  void Close() override {
    if (::IsWindow(m_window.Get())) ::DestroyWindow(m_window.Get());
  }
  void ProcessMessages() override;
  void PostToUiThread(std::function<void()> task) override;

 private:
  static void RegisterWindowClass(HINSTANCE instance);
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);

  HWND CreateChild(const wchar_t* className, DWORD style, DWORD exStyle, int id, const LogicalBounds& bounds,
                   const wchar_t* text = L"");
  ImageListHandle AttachGlyph(HWND button, const GlyphBitmap (&glyphs)[3]);
  void SetClientSize();
  void ShowCentred();

  void Dispatch(MSG& msg);
  void OnActivate(bool active);
  void OnButtonClick(int id);
  void OnTimer(UINT_PTR id);
  void OnFormActivate();
  void RunPostedTasks();
  LRESULT OnDrawItem(const DRAWITEMSTRUCT& item);
  void DrawLogo(const DRAWITEMSTRUCT& item);
  LRESULT DefaultButtonId() const;
  void ReportEscapedError(const char* message) noexcept;

  HINSTANCE m_instance;
  DpiScale m_scale;
  za::UniqueFont m_font;
  za::UniqueFont m_gaugeFont;
  za::UniqueBitmap m_logo;
  ImageListHandle m_okGlyph;
  ImageListHandle m_closeGlyph;

  std::optional<Memo> m_memo;
  std::optional<Button> m_install;
  std::optional<Button> m_exit;
  std::optional<Panel> m_panel;
  std::optional<Form2Gauge> m_gauge;
  std::optional<Animation> m_searching;
  std::optional<Animation> m_copying;
  CloseTimer m_timer;

  TForm2* m_form = nullptr;
  bool m_activationPosted = false;
  bool m_activated = false;
  HWND m_focus = nullptr;  // the control that gets the focus back on activation

  std::mutex m_tasksMutex;
  std::deque<std::function<void()>> m_tasks;

  // Last, so that it goes first: the child windows go with it while the
  // objects above still stand.
  za::UniqueHandle<OwnedWindowTraits> m_window;
};

void Form2Window::Impl::RegisterWindowClass(HINSTANCE instance) {
  WNDCLASSEXW existing{};
  existing.cbSize = sizeof existing;
  if (::GetClassInfoExW(instance, kForm2ClassName, &existing)) return;
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &Impl::WindowProc;
  wc.hInstance = instance;
  wc.hIcon = static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(IDI_INSTALLER), IMAGE_ICON,
                                             ::GetSystemMetrics(SM_CXICON), ::GetSystemMetrics(SM_CYICON), LR_SHARED));
  wc.hIconSm =
      static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(IDI_INSTALLER), IMAGE_ICON,
                                      ::GetSystemMetrics(SM_CXSMICON), ::GetSystemMetrics(SM_CYSMICON), LR_SHARED));
  wc.hCursor = ::LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  wc.hbrBackground = static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH));
  wc.lpszClassName = kForm2ClassName;
  if (::RegisterClassExW(&wc) == 0) throw std::runtime_error("Cannot register the main window class");
}

Form2Window::Impl::Impl(HINSTANCE instance) : m_instance(instance), m_scale(DpiScale::OfScreen()) {
  RegisterWindowClass(instance);
  Form2Gauge::RegisterWindowClass(instance);
  m_font = MakeFont(m_scale, kFontFace, kFontPoints, FW_NORMAL);
  m_gaugeFont = MakeFont(m_scale, kGaugeFontFace, kFontPoints, FW_BOLD);
  m_logo.Reset(static_cast<HBITMAP>(
      ::LoadImageW(instance, MAKEINTRESOURCEW(m_scale(kImage2.width) > kImage2.width ? IDB_LOGO_2X : IDB_LOGO),
                   IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION)));

  // A fixed dialog frame with a caption and nothing else on it: no system
  // menu, so no close box, minimise or maximise button.
  constexpr DWORD kStyle = WS_OVERLAPPED | WS_CAPTION | WS_CLIPCHILDREN;
  constexpr DWORD kExStyle = WS_EX_DLGMODALFRAME | WS_EX_APPWINDOW | WS_EX_CONTROLPARENT;
  HWND window = ::CreateWindowExW(kExStyle, kForm2ClassName, kForm2CaptionW, kStyle, 0, 0, m_scale(kClientWidth),
                                  m_scale(kClientHeight), nullptr, nullptr, instance, this);
  if (window == nullptr) throw std::runtime_error("Cannot create the main window");
  m_window.Reset(window);
  SetClientSize();
  m_timer.AttachWindow(window);

  CreateChild(WC_STATICW, WS_VISIBLE | SS_OWNERDRAW, 0, kIdImage2, kImage2);
  m_memo.emplace(
      CreateChild(WC_EDITW, WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL,
                  WS_EX_CLIENTEDGE, kIdMemo1, kMemo1),
      m_scale, kMemo1.left);
  ::SendMessageW(m_memo->Window(), EM_SETLIMITTEXT, 0, 0);  // no limit below the system's
  m_install.emplace(CreateChild(WC_BUTTONW, WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, kIdBitBtnInstall,
                                kBitBtnInstall, L"Check"),
                    m_scale, kBitBtnInstall.left);
  m_exit.emplace(
      CreateChild(WC_BUTTONW, WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 0, kIdBitBtnExit, kBitBtnExit, L"Exit"), m_scale,
      kBitBtnExit.left);
  m_okGlyph = AttachGlyph(m_install->Window(), kOkGlyphs);
  m_closeGlyph = AttachGlyph(m_exit->Window(), kCloseGlyphs);

  // The panel's client edge and a drawn one-pixel bevel frame the gauge,
  // which fills the rest.
  m_panel.emplace(CreateChild(WC_STATICW, SS_OWNERDRAW | WS_CLIPCHILDREN, WS_EX_CLIENTEDGE, kIdPanelAnim, kPanelAnim),
                  m_scale, kPanelAnim.left);
  RECT gaugeBounds{};
  ::GetClientRect(m_panel->Window(), &gaugeBounds);
  ::InflateRect(&gaugeBounds, -1, -1);
  m_gauge.emplace(instance, m_panel->Window(), kIdGauge, gaugeBounds, m_scale, m_gaugeFont.Get());

  // Both clips are centred in their controls, which keep their designed
  // size at any DPI; ACS_TIMER plays them from timers of this thread.
  constexpr DWORD kAnimateStyle = WS_BORDER | ACS_TIMER | ACS_CENTER;
  m_searching.emplace(CreateChild(ANIMATE_CLASSW, kAnimateStyle, 0, kIdAnimateSearchingKey, kAnimateSearchingKey),
                      m_scale, kAnimateSearchingKey.left, instance, IDA_FIND_COMPUTER);
  m_copying.emplace(CreateChild(ANIMATE_CLASSW, kAnimateStyle, 0, kIdAnimateCopyFiles, kAnimateCopyFiles), m_scale,
                    kAnimateCopyFiles.left, instance, IDA_COPY_FILES);
  m_focus = m_install->Window();
}

HWND Form2Window::Impl::CreateChild(const wchar_t* className, DWORD style, DWORD exStyle, int id,
                                    const LogicalBounds& bounds, const wchar_t* text) {
  HWND child = ::CreateWindowExW(exStyle, className, text, WS_CHILD | style, m_scale(bounds.left), m_scale(bounds.top),
                                 m_scale(bounds.width), m_scale(bounds.height), m_window.Get(), ControlId(id),
                                 m_instance, nullptr);
  if (child == nullptr) throw std::runtime_error("Cannot create a control of the main window");
  ::SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(m_font.Get()), FALSE);
  return child;
}

// The glyph goes on the button through an image list, which only the
// version 6 buttons take; older ones show their caption alone.
ImageListHandle Form2Window::Impl::AttachGlyph(HWND button, const GlyphBitmap (&glyphs)[3]) {
  GlyphBitmap chosen = glyphs[0];
  for (const GlyphBitmap& glyph : glyphs) {
    if (glyph.size <= m_scale(glyphs[0].size)) chosen = glyph;
  }
  const za::UniqueBitmap bitmap(static_cast<HBITMAP>(
      ::LoadImageW(m_instance, MAKEINTRESOURCEW(chosen.id), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION)));
  if (!bitmap) return {};
  ImageListHandle list(::ImageList_Create(chosen.size, chosen.size, ILC_COLOR32, 1, 0));
  if (!list || ::ImageList_Add(list.Get(), bitmap.Get(), nullptr) < 0) return {};
  BUTTON_IMAGELIST info{};
  info.himl = list.Get();
  info.margin.left = m_scale(kGlyphMargin);
  info.uAlign = BUTTON_IMAGELIST_ALIGN_LEFT;
  if (::SendMessageW(button, BCM_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(&info)) == FALSE) return {};
  return list;
}

void Form2Window::Impl::SetClientSize() {
  RECT window{};
  RECT client{};
  ::GetWindowRect(m_window.Get(), &window);
  ::GetClientRect(m_window.Get(), &client);
  const int width = (window.right - window.left) - (client.right - client.left) + m_scale(kClientWidth);
  const int height = (window.bottom - window.top) - (client.bottom - client.top) + m_scale(kClientHeight);
  ::SetWindowPos(m_window.Get(), nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void Form2Window::Impl::ShowCentred() {
  CentreInWorkArea(m_window.Get());
  ::ShowWindow(m_window.Get(), SW_SHOW);
  ::UpdateWindow(m_window.Get());
}

int Form2Window::Impl::Run(TForm2& form) {
  struct Attachment {
    Impl& impl;
    ~Attachment() { impl.m_form = nullptr; }
  } attachment{*this};
  m_form = &form;
  ShowCentred();
  // Activation does not always come with showing (a window started in the
  // background, or a system without a window manager), so the handler is
  // also reached through a posted message.
  if (!m_activationPosted) m_activationPosted = ::PostMessageW(m_window.Get(), kMsgFormActivate, 0, 0) != FALSE;
  MSG msg{};
  for (;;) {
    const BOOL got = ::GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0) return static_cast<int>(msg.wParam);
    if (got == -1) throw std::runtime_error("The message loop failed");
    Dispatch(msg);
  }
}

// IsDialogMessage gives the window the keyboard of a dialog: Tab between the
// controls, and Enter for the default button.
void Form2Window::Impl::Dispatch(MSG& msg) {
  if (::IsWindow(m_window.Get()) && ::IsDialogMessageW(m_window.Get(), &msg)) return;
  ::TranslateMessage(&msg);
  ::DispatchMessageW(&msg);
}

void Form2Window::Impl::ProcessMessages() {
  MSG msg{};
  while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      // The main loop must still see it.
      ::PostQuitMessage(static_cast<int>(msg.wParam));
      return;
    }
    Dispatch(msg);
  }
}

void Form2Window::Impl::PostToUiThread(std::function<void()> task) {
  {
    const std::lock_guard<std::mutex> lock(m_tasksMutex);
    m_tasks.push_back(std::move(task));
  }
  ::PostMessageW(m_window.Get(), kMsgRunPosted, 0, 0);
}

void Form2Window::Impl::RunPostedTasks() {
  for (;;) {
    std::function<void()> task;
    {
      const std::lock_guard<std::mutex> lock(m_tasksMutex);
      if (m_tasks.empty()) return;
      task = std::move(m_tasks.front());
      m_tasks.pop_front();
    }
    try {
      task();
    } catch (const std::exception& e) {
      ReportEscapedError(e.what());
    } catch (...) {
      ReportEscapedError("Unexpected error");
    }
  }
}

LRESULT CALLBACK Form2Window::Impl::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<Impl*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (message == WM_NCDESTROY) ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
  if (self == nullptr || self->m_window.Get() != window) return ::DefWindowProcW(window, message, wParam, lParam);
  try {
    return self->HandleMessage(message, wParam, lParam);
  } catch (const std::exception& e) {
    self->ReportEscapedError(e.what());
  } catch (...) {
    self->ReportEscapedError("Unexpected error");
  }
  return 0;
}

LRESULT Form2Window::Impl::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  HWND window = m_window.Get();
  switch (message) {
    case WM_ACTIVATE:
      OnActivate(LOWORD(wParam) != WA_INACTIVE);
      return 0;
    case kMsgFormActivate:
      OnFormActivate();
      return 0;
    case kMsgRunPosted:
      RunPostedTasks();
      return 0;
    case WM_COMMAND:
      if (HIWORD(wParam) == BN_CLICKED) OnButtonClick(LOWORD(wParam));
      return 0;
    case DM_GETDEFID:
      return DefaultButtonId();
    case WM_TIMER:
      OnTimer(wParam);
      return 0;
    case WM_DRAWITEM:
      return OnDrawItem(*reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
    case WM_CTLCOLORSTATIC:  // also the read-only memo
    case WM_CTLCOLORBTN:
      ::SetBkColor(reinterpret_cast<HDC>(wParam), kWhite);
      return reinterpret_cast<LRESULT>(::GetStockObject(WHITE_BRUSH));
    case WM_CLOSE:
      return 0;  // only "Exit" closes the window; Alt+F4 does nothing
    case WM_DESTROY:
      ::PostQuitMessage(0);
      return 0;
    default:
      return ::DefWindowProcW(window, message, wParam, lParam);
  }
}

// The focus goes back to the control that had it when the window was last
// deactivated; the first time, to "Check".
void Form2Window::Impl::OnActivate(bool active) {
  HWND window = m_window.Get();
  if (!active) {
    HWND focus = ::GetFocus();
    if (focus != nullptr && ::IsChild(window, focus)) m_focus = focus;
    return;
  }
  if (!m_activationPosted) m_activationPosted = ::PostMessageW(window, kMsgFormActivate, 0, 0) != FALSE;
  if (m_focus != nullptr && ::IsWindow(m_focus) && ::IsWindowVisible(m_focus) && ::IsWindowEnabled(m_focus)) {
    ::SetFocus(m_focus);
  } else {
    ::SetFocus(window);
  }
}

void Form2Window::Impl::OnFormActivate() {
  if (m_activated || m_form == nullptr) return;
  m_activated = true;
  m_form->FormActivate();
}

// The Check step blocks the window for seconds. Clicks and keys that came
// meanwhile were aimed at the window as it was: handled now, a second click
// on "Check" would press the same button, which reads "Install" by then.
namespace {
void DiscardQueuedInput() {
  MSG msg{};
  while (::PeekMessageW(&msg, nullptr, WM_KEYFIRST, WM_KEYLAST, PM_REMOVE)) {
  }
  while (::PeekMessageW(&msg, nullptr, WM_MOUSEFIRST, WM_MOUSELAST, PM_REMOVE)) {
  }
}
}  // namespace

// A hidden or disabled button can still be "clicked" by the keyboard while
// it holds the focus; such clicks are dropped.
void Form2Window::Impl::OnButtonClick(int id) {
  if (m_form == nullptr) return;
  if (id == kIdBitBtnInstall && m_install->Visible() && m_install->Enabled()) {
    m_form->BitBtnInstallClick();
    DiscardQueuedInput();
  } else if (id == kIdBitBtnExit && m_exit->Visible() && m_exit->Enabled()) {
    m_form->BitBtnExitClick();
  }
}

// Enter presses the button that has the focus, as in a dialog, or else
// "Check"/"Install" while it can be pressed; otherwise the dialog manager
// sends IDOK, which nothing here answers.
LRESULT Form2Window::Impl::DefaultButtonId() const {
  if (m_exit && ::GetFocus() == m_exit->Window() && m_exit->Visible() && m_exit->Enabled()) {
    return MAKELRESULT(kIdBitBtnExit, DC_HASDEFID);
  }
  if (m_install && m_install->Visible() && m_install->Enabled()) return MAKELRESULT(kIdBitBtnInstall, DC_HASDEFID);
  return 0;
}

void Form2Window::Impl::OnTimer(UINT_PTR id) {
  if (id == static_cast<UINT_PTR>(kIdTimerClose) && m_form != nullptr) m_form->TimerCloseTimer();
}

LRESULT Form2Window::Impl::OnDrawItem(const DRAWITEMSTRUCT& item) {
  if (item.CtlID == static_cast<UINT>(kIdImage2)) {
    DrawLogo(item);
    return TRUE;
  }
  if (item.CtlID == static_cast<UINT>(kIdPanelAnim)) {
    RECT bounds = item.rcItem;
    ::FillRect(item.hDC, &bounds, static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH)));
    ::DrawEdge(item.hDC, &bounds, BDR_SUNKENOUTER, BF_RECT);
    return TRUE;
  }
  return FALSE;
}

void Form2Window::Impl::DrawLogo(const DRAWITEMSTRUCT& item) {
  const RECT& bounds = item.rcItem;
  ::FillRect(item.hDC, &bounds, static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH)));
  BITMAP info{};
  if (!m_logo || ::GetObjectW(m_logo.Get(), sizeof info, &info) == 0) return;
  const za::UniqueMemoryDc source(::CreateCompatibleDC(item.hDC));
  if (!source) return;
  SelectScope selected(source.Get(), m_logo.Get());
  const int width = bounds.right - bounds.left;
  const int height = bounds.bottom - bounds.top;
  if (width == info.bmWidth && height == info.bmHeight) {
    ::BitBlt(item.hDC, bounds.left, bounds.top, width, height, source.Get(), 0, 0, SRCCOPY);
    return;
  }
  ::SetStretchBltMode(item.hDC, HALFTONE);
  ::SetBrushOrgEx(item.hDC, 0, 0, nullptr);
  ::StretchBlt(item.hDC, bounds.left, bounds.top, width, height, source.Get(), 0, 0, info.bmWidth, info.bmHeight,
               SRCCOPY);
}

void Form2Window::Impl::ReportEscapedError(const char* message) noexcept {
  ShowEscapedErrorBox(m_window.Get(), message);
}

Form2Window::Form2Window(HINSTANCE instance) : m_impl(std::make_unique<Impl>(instance)) {}

Form2Window::~Form2Window() = default;

Form2Controls Form2Window::Controls() { return m_impl->Controls(); }

int Form2Window::Run(TForm2& form) { return m_impl->Run(form); }

}  // namespace installer
