// The questions as modal dialogs built from a template in memory: the system
// message box has neither "No to All" and "Yes to All" nor an Abort/Ignore
// pair, and a template in memory needs no resource script in a static
// library. All three dialogs share one shape, laid out when the dialog opens
// and measured with its own font: an optional icon, the text wrapped to a
// maximum width, an optional password field and a centred row of buttons.
// Escape and the close box answer IDCANCEL.

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "UniqueHandle_win32.h"
#include "WideText_win32.h"
#include "ZAUserInteraction.h"
#include "ZAUserInteractionSecret.h"

namespace za {

namespace {

// Control IDs; the buttons the system message box also has keep its IDs.
constexpr int kIdNoToAll = 100;
constexpr int kIdYesToAll = 101;
constexpr int kIdIcon = 110;
constexpr int kIdText = 111;
constexpr int kIdField = 112;

// Predefined window classes, by the atoms a dialog template names them with.
constexpr WORD kButtonAtom = 0x0080;
constexpr WORD kEditAtom = 0x0081;
constexpr WORD kStaticAtom = 0x0082;

constexpr WORD kFontPoints = 8;
constexpr char16_t kFontFace[] = u"MS Shell Dlg";

// Layout, in dialog units.
constexpr int kMarginDlu = 7;
constexpr int kIconGapDlu = 10;      // icon to text
constexpr int kFieldGapDlu = 4;      // text to password field
constexpr int kButtonRowGapDlu = 7;  // text or field to the buttons
constexpr int kButtonGapDlu = 4;
constexpr int kButtonWidthDlu = 50;  // at least; a longer label widens all buttons
constexpr int kButtonPaddingDlu = 8;
constexpr int kButtonHeightDlu = 14;
constexpr int kFieldHeightDlu = 14;
constexpr int kFieldWidthDlu = 180;  // at least
constexpr int kMaxTextWidthDlu = 260;

// The IDI_* names are integer resources typed for the ANSI entry points when
// UNICODE is not defined, as in this build.
const wchar_t* SystemIcon(const char* id) { return reinterpret_cast<const wchar_t*>(id); }

// An extended dialog template (DLGTEMPLATEEX) in memory; the extended form
// because DS_SHELLFONT takes effect only there. Fields are appended in
// order, WORD fields on even offsets and each item on a DWORD boundary.
// Positions and sizes stay zero: the dialog procedure lays the dialog out.
class TDialogTemplate {
 public:
  TDialogTemplate(DWORD style, const std::u16string& caption) {
    Append<WORD>(1);       // dlgVer
    Append<WORD>(0xFFFF);  // signature of the extended form
    Append<DWORD>(0);      // helpID
    Append<DWORD>(0);      // exStyle
    Append<DWORD>(style | DS_SETFONT | DS_SHELLFONT);
    m_countOffset = m_bytes.size();
    Append<WORD>(0);  // cDlgItems, counted by AddItem
    AppendRect();
    Append<WORD>(0);  // no menu
    Append<WORD>(0);  // the standard dialog class
    AppendText(caption);
    Append<WORD>(kFontPoints);
    Append<WORD>(FW_NORMAL);
    Append<BYTE>(FALSE);  // italic
    Append<BYTE>(DEFAULT_CHARSET);
    AppendText(kFontFace);
  }

  void AddItem(WORD classAtom, DWORD style, DWORD exStyle, DWORD id, std::u16string_view title = {}) {
    while (m_bytes.size() % sizeof(DWORD) != 0) m_bytes.push_back(0);
    Append<DWORD>(0);  // helpID
    Append<DWORD>(exStyle);
    Append<DWORD>(style | WS_CHILD | WS_VISIBLE);
    AppendRect();
    Append<DWORD>(id);
    Append<WORD>(0xFFFF);  // the class follows as an atom
    Append<WORD>(classAtom);
    AppendText(title);
    Append<WORD>(0);  // no creation data
    const auto count = static_cast<WORD>(++m_count);
    std::memcpy(m_bytes.data() + m_countOffset, &count, sizeof count);
  }

  const DLGTEMPLATE* Get() const { return reinterpret_cast<const DLGTEMPLATE*>(m_bytes.data()); }

 private:
  template <typename T>
  void Append(T value) {
    const std::size_t at = m_bytes.size();
    m_bytes.resize(at + sizeof value);
    std::memcpy(m_bytes.data() + at, &value, sizeof value);
  }

  void AppendRect() {
    for (int i = 0; i < 4; ++i) Append<WORD>(0);
  }

  void AppendText(std::u16string_view text) {
    for (const char16_t c : text) Append<WORD>(c);
    Append<WORD>(0);
  }

  std::vector<std::uint8_t> m_bytes;
  std::size_t m_countOffset = 0;
  int m_count = 0;
};

struct TButton {
  int id;
  std::u16string_view label;
};

// What a dialog shows, and the password field's text in and out.
struct TDialog {
  std::u16string caption;
  std::u16string text;
  const wchar_t* icon = nullptr;  // a system icon, or none
  std::vector<TButton> buttons;   // the first is the default
  bool hasField = false;
  TZASecretBuffer<wchar_t> field{};  // zero-terminated
};

// A device context of a window with a font selected into it; both undone
// when it goes.
class TMeasuringDC {
 public:
  TMeasuringDC(HWND window, HFONT font) : m_windowDc(window), m_dc(m_windowDc.Get()) {
    if (m_dc != nullptr && font != nullptr) m_oldFont = ::SelectObject(m_dc, font);
  }
  ~TMeasuringDC() {
    if (m_oldFont != nullptr) ::SelectObject(m_dc, m_oldFont);
  }
  TMeasuringDC(const TMeasuringDC&) = delete;
  TMeasuringDC& operator=(const TMeasuringDC&) = delete;

  // The size of text broken into lines of at most maxWidth pixels; with
  // DT_EDITCONTROL a long path without spaces is broken too, as the static
  // control (SS_EDITCONTROL) will draw it.
  SIZE Wrapped(const std::u16string& text, int maxWidth) const {
    RECT r{0, 0, maxWidth, 0};
    if (m_dc != nullptr)
      ::DrawTextW(m_dc, WidePtr(text), -1, &r,
                  DT_CALCRECT | DT_WORDBREAK | DT_EDITCONTROL | DT_NOPREFIX | DT_EXPANDTABS);
    return SIZE{r.right - r.left, r.bottom - r.top};
  }

  int LineWidth(std::u16string_view label) const {
    RECT r{0, 0, 0, 0};
    if (m_dc != nullptr)
      ::DrawTextW(m_dc, WideData(label), static_cast<int>(label.size()), &r, DT_CALCRECT | DT_SINGLELINE);
    return r.right - r.left;
  }

 private:
  WindowDc m_windowDc;  // released after the old font is back
  HDC m_dc;
  HGDIOBJ m_oldFont = nullptr;
};

int PixelsX(HWND dialog, int dlu) {
  RECT r{0, 0, dlu, 0};
  ::MapDialogRect(dialog, &r);
  return r.right;
}

int PixelsY(HWND dialog, int dlu) {
  RECT r{0, 0, 0, dlu};
  ::MapDialogRect(dialog, &r);
  return r.bottom;
}

void Place(HWND dialog, int id, int x, int y, int width, int height) {
  ::SetWindowPos(::GetDlgItem(dialog, id), nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

// Gives the dialog its client size and centres it on its owner, or on the
// work area when it has no visible owner; it stays inside the work area.
void SizeAndCentre(HWND dialog, int clientWidth, int clientHeight) {
  RECT frame{0, 0, clientWidth, clientHeight};
  ::AdjustWindowRectEx(&frame, static_cast<DWORD>(::GetWindowLongW(dialog, GWL_STYLE)), FALSE,
                       static_cast<DWORD>(::GetWindowLongW(dialog, GWL_EXSTYLE)));
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;

  RECT work{0, 0, ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN)};
  ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  RECT around = work;
  const HWND owner = ::GetWindow(dialog, GW_OWNER);
  if (owner != nullptr && ::IsWindowVisible(owner) && !::IsIconic(owner)) ::GetWindowRect(owner, &around);

  int x = around.left + (around.right - around.left - width) / 2;
  int y = around.top + (around.bottom - around.top - height) / 2;
  x = std::max(static_cast<int>(work.left), std::min(x, static_cast<int>(work.right) - width));
  y = std::max(static_cast<int>(work.top), std::min(y, static_cast<int>(work.bottom) - height));
  ::SetWindowPos(dialog, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

void LayOut(HWND dialog, const TDialog& spec) {
  const auto font = reinterpret_cast<HFONT>(::SendMessageW(dialog, WM_GETFONT, 0, 0));
  const TMeasuringDC dc(dialog, font);

  const int marginX = PixelsX(dialog, kMarginDlu);
  const int marginY = PixelsY(dialog, kMarginDlu);
  const int iconWidth = spec.icon != nullptr ? ::GetSystemMetrics(SM_CXICON) : 0;
  const int iconHeight = spec.icon != nullptr ? ::GetSystemMetrics(SM_CYICON) : 0;
  const int textLeft = marginX + (spec.icon != nullptr ? iconWidth + PixelsX(dialog, kIconGapDlu) : 0);
  const SIZE text = dc.Wrapped(spec.text, PixelsX(dialog, kMaxTextWidthDlu));

  int buttonWidth = PixelsX(dialog, kButtonWidthDlu);
  for (const TButton& button : spec.buttons)
    buttonWidth = std::max(buttonWidth, dc.LineWidth(button.label) + PixelsX(dialog, kButtonPaddingDlu));
  const int buttonHeight = PixelsY(dialog, kButtonHeightDlu);
  const int buttonGap = PixelsX(dialog, kButtonGapDlu);
  const auto buttonCount = static_cast<int>(spec.buttons.size());
  const int rowWidth = buttonCount * buttonWidth + (buttonCount - 1) * buttonGap;

  int contentWidth = static_cast<int>(text.cx);
  if (spec.hasField) contentWidth = std::max(contentWidth, PixelsX(dialog, kFieldWidthDlu));
  const int clientWidth = std::max(textLeft + contentWidth, marginX + rowWidth) + marginX;
  const int textWidth = clientWidth - marginX - textLeft;

  const int headHeight = std::max(iconHeight, static_cast<int>(text.cy));
  if (spec.icon != nullptr) Place(dialog, kIdIcon, marginX, marginY, iconWidth, iconHeight);
  Place(dialog, kIdText, textLeft, marginY + (headHeight - static_cast<int>(text.cy)) / 2, textWidth,
        static_cast<int>(text.cy));
  int y = marginY + headHeight;
  if (spec.hasField) {
    y += PixelsY(dialog, kFieldGapDlu);
    const int fieldHeight = PixelsY(dialog, kFieldHeightDlu);
    Place(dialog, kIdField, textLeft, y, textWidth, fieldHeight);
    y += fieldHeight;
  }
  y += PixelsY(dialog, kButtonRowGapDlu);
  int x = (clientWidth - rowWidth) / 2;
  for (const TButton& button : spec.buttons) {
    Place(dialog, button.id, x, y, buttonWidth, buttonHeight);
    x += buttonWidth + buttonGap;
  }
  SizeAndCentre(dialog, clientWidth, y + buttonHeight + marginY);
}

void InitDialog(HWND dialog, TDialog& spec) {
  ::SetDlgItemTextW(dialog, kIdText, WidePtr(spec.text));
  if (spec.icon != nullptr)
    ::SendDlgItemMessageW(dialog, kIdIcon, STM_SETICON, reinterpret_cast<WPARAM>(::LoadIconW(nullptr, spec.icon)), 0);
  if (spec.hasField) {
    ::SetDlgItemTextW(dialog, kIdField, spec.field.data());
    spec.field.assign(1, L'\0');
  }
  ::SendMessageW(dialog, DM_SETDEFID, static_cast<WPARAM>(spec.buttons.front().id), 0);
  LayOut(dialog, spec);
}

// Copies the password field into spec.field.
void ReadField(HWND dialog, TDialog& spec) {
  const HWND field = ::GetDlgItem(dialog, kIdField);
  const int length = ::GetWindowTextLengthW(field);
  spec.field.assign(static_cast<std::size_t>(length) + 1, L'\0');
  const int copied = ::GetWindowTextW(field, spec.field.data(), length + 1);
  spec.field.resize(static_cast<std::size_t>(std::max(copied, 0)) + 1);
  spec.field.back() = L'\0';
}

bool IsAnswer(const TDialog& spec, int id) {
  return id == IDCANCEL ||
         std::any_of(spec.buttons.begin(), spec.buttons.end(), [id](const TButton& b) { return b.id == id; });
}

INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  try {
    auto* spec = reinterpret_cast<TDialog*>(::GetWindowLongPtrW(dialog, DWLP_USER));
    switch (message) {
      case WM_INITDIALOG:
        ::SetWindowLongPtrW(dialog, DWLP_USER, lParam);
        InitDialog(dialog, *reinterpret_cast<TDialog*>(lParam));
        return TRUE;  // the focus goes to the first tab stop: the field, else the default button
      case WM_COMMAND: {
        const int id = LOWORD(wParam);
        if (spec == nullptr || HIWORD(wParam) != BN_CLICKED || !IsAnswer(*spec, id)) return FALSE;
        if (id == IDOK && spec->hasField) ReadField(dialog, *spec);
        ::EndDialog(dialog, id);
        return TRUE;
      }
      case WM_CLOSE:
        ::EndDialog(dialog, IDCANCEL);
        return TRUE;
      default:
        return FALSE;
    }
  } catch (...) {
    // Out of memory while reading the field: the question counts as closed.
    ::EndDialog(dialog, IDCANCEL);
    return TRUE;
  }
}

// Shows the dialog modally, owned by the calling thread's active window if it
// has one. Returns the ID of the button chosen, IDCANCEL when the dialog was
// closed, or 0 or -1 when it could not be shown.
INT_PTR ShowDialog(TDialog& spec) {
  TDialogTemplate dialog(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME, spec.caption);
  if (spec.icon != nullptr) dialog.AddItem(kStaticAtom, SS_ICON, 0, kIdIcon);
  dialog.AddItem(kStaticAtom, SS_LEFT | SS_NOPREFIX | SS_EDITCONTROL, 0, kIdText);
  if (spec.hasField) dialog.AddItem(kEditAtom, ES_PASSWORD | ES_AUTOHSCROLL | WS_TABSTOP, WS_EX_CLIENTEDGE, kIdField);
  bool first = true;
  for (const TButton& button : spec.buttons) {
    dialog.AddItem(kButtonAtom, (first ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON) | WS_TABSTOP, 0,
                   static_cast<DWORD>(button.id), button.label);
    first = false;
  }
  return ::DialogBoxIndirectParamW(::GetModuleHandleW(nullptr), dialog.Get(), ::GetActiveWindow(), DialogProc,
                                   reinterpret_cast<LPARAM>(&spec));
}

class TDialogInteraction final : public TZAUserInteraction {
 public:
  TZAOverwriteAnswer ConfirmOverwrite(const std::u16string& text) override {
    TDialog spec{
        .caption = u"Confirm",
        .text = text,
        .icon = SystemIcon(IDI_QUESTION),
        .buttons = {{IDYES, u"&Yes"}, {IDNO, u"&No"}, {kIdNoToAll, u"N&o to All"}, {kIdYesToAll, u"Yes to &All"}}};
    switch (ShowDialog(spec)) {
      case IDYES:
        return TZAOverwriteAnswer::Yes;
      case IDNO:
        return TZAOverwriteAnswer::No;
      case kIdNoToAll:
        return TZAOverwriteAnswer::NoToAll;
      case kIdYesToAll:
        return TZAOverwriteAnswer::YesToAll;
      case IDCANCEL:
        return TZAOverwriteAnswer::Closed;
      default:  // no dialog could be shown
        return TZANoInteraction().ConfirmOverwrite(text);
    }
  }

  TZAAction AskFailureAction(const std::u16string& text, bool offerRetry) override {
    TDialog spec{.caption = u"Error", .text = text, .icon = SystemIcon(IDI_WARNING), .buttons = {{IDABORT, u"&Abort"}}};
    if (offerRetry) spec.buttons.push_back({IDRETRY, u"&Retry"});
    spec.buttons.push_back({IDIGNORE, u"&Ignore"});
    switch (ShowDialog(spec)) {
      case IDRETRY:
        return TZAAction::fxaRetry;
      case IDIGNORE:
        return TZAAction::fxaIgnore;
      default:  // Abort, closed, or no dialog could be shown
        return TZAAction::fxaAbort;
    }
  }

  bool InputText(const std::u16string& caption, const std::u16string& prompt, std::string& value) override {
    TDialog spec{
        .caption = caption, .text = prompt, .buttons = {{IDOK, u"OK"}, {IDCANCEL, u"Cancel"}}, .hasField = true};
    spec.field = AnsiToWideSecret(value);
    if (ShowDialog(spec) != IDOK) return false;
    const TZASecretBuffer<char> ansi = WideToAnsiSecret(spec.field);
    WipeString(value);
    value.assign(ansi.data(), ansi.size());
    return true;
  }

 private:
  // value in the system ANSI code page as zero-terminated wide text.
  static TZASecretBuffer<wchar_t> AnsiToWideSecret(const std::string& value) {
    TZASecretBuffer<wchar_t> wide(1, L'\0');
    const auto size = static_cast<int>(value.size());
    const int n = value.empty() ? 0 : ::MultiByteToWideChar(CP_ACP, 0, value.data(), size, nullptr, 0);
    if (n <= 0) return wide;
    wide.assign(static_cast<std::size_t>(n) + 1, L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, value.data(), size, wide.data(), n);
    return wide;
  }

  // Zero-terminated wide text in the system ANSI code page, without the
  // terminator.
  static TZASecretBuffer<char> WideToAnsiSecret(const TZASecretBuffer<wchar_t>& wide) {
    const auto length = static_cast<int>(wide.size() - 1);
    const int n = length == 0 ? 0 : ::WideCharToMultiByte(CP_ACP, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
    TZASecretBuffer<char> ansi(static_cast<std::size_t>(std::max(n, 0)));
    if (n > 0) ::WideCharToMultiByte(CP_ACP, 0, wide.data(), length, ansi.data(), n, nullptr, nullptr);
    return ansi;
  }
};

}  // namespace

TZAUserInteraction& PlatformUserInteraction() {
  static TDialogInteraction dialogs;
  return dialogs;
}

}  // namespace za
