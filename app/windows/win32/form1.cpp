#include "app/windows/win32/form1.h"

#include <iterator>

#include "app/flow/correction.h"
#include "text/cp1252.h"
#include "text/escape.h"
#include "platform/win32/system_dlls.h"
#include "resources/texts.h"
#include "resources/win32_ids.h"
#include "resources/window_layout.h"

#include <commctrl.h>

namespace app::win32 {
namespace {

// A font `pixels` high (its character height, as the layout's pixel sizes are meant).
HFONT MakeFont(int pixels, bool bold, const char* face) {
  return CreateFontA(-pixels, 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                     OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, face);
}

// A 96-dpi length at `dpi`, rounded to the nearest pixel.
int Scaled(int value, int dpi) { return MulDiv(value, dpi, 96); }

void Place(HWND control, const layout::Rect& r, int dpi) {
  MoveWindow(control, Scaled(r.left, dpi), Scaled(r.top, dpi), Scaled(r.width, dpi), Scaled(r.height, dpi), TRUE);
}

// Casting a FARPROC to the function's real type goes through a generic function pointer:
// GCC warns on a direct cast between incompatible function types.
template <typename Function>
Function User32Function(const char* name) {
  HMODULE user32 = GetModuleHandleW(L"user32.dll");  // imported by this program: loads nothing
  if (user32 == nullptr) return nullptr;
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(user32, name)));
}

// The DPI the window is drawn at: its monitor's where Windows 10 (1607 and later) tells it to
// a per-monitor aware program, the system's otherwise.
int WindowDpi(HWND window) {
  using GetDpiForWindowCall = UINT(WINAPI*)(HWND);
  static const auto getDpiForWindow = User32Function<GetDpiForWindowCall>("GetDpiForWindow");
  if (getDpiForWindow != nullptr) {
    const UINT dpi = getDpiForWindow(window);
    if (dpi > 0) return static_cast<int>(dpi);
  }
  HDC screen = GetDC(nullptr);
  const int dpi = screen == nullptr ? 96 : GetDeviceCaps(screen, LOGPIXELSY);
  if (screen != nullptr) ReleaseDC(nullptr, screen);
  return dpi > 0 ? dpi : 96;
}

// A dialog of a per-monitor (v2) program is rescaled by the system when it changes monitor,
// from its template's dialog units; this window lays itself out in pixels instead, so the
// system's rescaling is turned off (Windows 10 1703 and later).
void KeepDialogFromRescaling(HWND window) {
  using SetBehaviorCall = BOOL(WINAPI*)(HWND, int, int);
  constexpr int kDisableAll = 1;  // DDC_DISABLE_ALL
  static const auto setBehavior = User32Function<SetBehaviorCall>("SetDialogDpiChangeBehavior");
  if (setBehavior != nullptr) setBehavior(window, kDisableAll, kDisableAll);
}

std::string Join(const std::vector<std::string>& lines, const char* separator) {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += separator;
    text += lines[i];
  }
  return text;
}

// A box's text in the code page of the ANSI call, its lines kept, anything else that acts escaped.
std::string BoxText(const std::string& utf8) { return cp1252::FromUtf8(text::Escaped(utf8, text::LineEnds::kKept)); }

}  // namespace

TForm1::TForm1(platform::Platform& os, HINSTANCE instance)
    : os_(os), instance_(instance), showBox_([](HWND owner, const char* text, const char* title, UINT style) {
        return MessageBoxA(owner, text, title, style);
      }) {}

TForm1::~TForm1() {
  if (handle_ != nullptr) DestroyWindow(handle_);
  // The controls are gone with the window; only now may their fonts and icons go.
  if (buttonFont_ != nullptr) DeleteObject(buttonFont_);
  if (memoFont_ != nullptr) DeleteObject(memoFont_);
  if (bigIcon_ != nullptr) DestroyIcon(bigIcon_);
  if (smallIcon_ != nullptr) DestroyIcon(smallIcon_);
}

bool TForm1::Create(bool show) {
  handle_ = CreateDialogParamA(instance_, MAKEINTRESOURCEA(PINPADFIX_IDD_FORM1), nullptr, &TForm1::DialogProc,
                               reinterpret_cast<LPARAM>(this));
  if (handle_ == nullptr) return false;
  if (show) {
    ShowWindow(handle_, SW_SHOW);
    UpdateWindow(handle_);
    // The operator has just started the program and reads this window next: it comes to
    // the front, active, with the button focused, so that Enter starts the correction.
    SetForegroundWindow(handle_);
    SetFocus(cmdProsseguir);
  }
  return true;
}

INT_PTR CALLBACK TForm1::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    auto* form = reinterpret_cast<TForm1*>(lParam);
    SetWindowLongPtrA(window, DWLP_USER, lParam);
    form->handle_ = window;
    form->InitDialog();
    return TRUE;  // focus goes to the first control in tab order: the button
  }
  auto* form = reinterpret_cast<TForm1*>(GetWindowLongPtrA(window, DWLP_USER));
  return form == nullptr ? FALSE : form->OnMessage(message, wParam, lParam);
}

void TForm1::InitDialog() {
  cmdProsseguir = GetDlgItem(handle_, PINPADFIX_IDC_PROSSEGUIR);
  memoMsg = GetDlgItem(handle_, PINPADFIX_IDC_MEMO);
  // The template's caption, with the stand-in's mark when the package is the stand-in.
  SetWindowTextA(handle_, cp1252::FromUtf8(app::WindowCaption()).c_str());
  // Enter anywhere in the window presses the button.
  SendMessageA(handle_, DM_SETDEFID, PINPADFIX_IDC_PROSSEGUIR, 0);
  // The load's bar, hidden until the load begins; LayOut puts it in the button's place.
  platform::LoadCommonControls(ICC_PROGRESS_CLASS);
  barProgresso = CreateWindowExA(0, PROGRESS_CLASSA, "", WS_CHILD, 0, 0, 0, 0, handle_, nullptr, instance_, nullptr);
  if (barProgresso != nullptr) SendMessageA(barProgresso, PBM_SETRANGE32, 0, 100);
  // The bar draws no text of its own: the percent and the time left go beside it.
  lblProgresso =
      CreateWindowExA(0, "STATIC", "", WS_CHILD | SS_RIGHT, 0, 0, 0, 0, handle_, nullptr, instance_, nullptr);
  if (taskbar_ == nullptr) taskbar_ = MakeTaskbarProgress(handle_);

  bigIcon_ = static_cast<HICON>(
      LoadImageA(instance_, "MAINICON", IMAGE_ICON, GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), 0));
  smallIcon_ = static_cast<HICON>(
      LoadImageA(instance_, "MAINICON", IMAGE_ICON, GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
  SendMessageA(handle_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(bigIcon_));
  SendMessageA(handle_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(smallIcon_));

  // Dialog units depend on the font the system finds for the template; the layout is in
  // pixels, so the pixels are set here, then the window is centred on the desktop.
  KeepDialogFromRescaling(handle_);
  LayOut(WindowDpi(handle_));
  RECT placed;
  GetWindowRect(handle_, &placed);
  const int x = (GetSystemMetrics(SM_CXSCREEN) - (placed.right - placed.left)) / 2;
  const int y = (GetSystemMetrics(SM_CYSCREEN) - (placed.bottom - placed.top)) / 2;
  SetWindowPos(handle_, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);

  lines_.assign(std::begin(texts::kInstructions), std::end(texts::kInstructions));
  ShowMemo();
}

void TForm1::SetFonts(int dpi) {
  // The controls drop the old fonts before they are deleted.
  HFONT oldButton = buttonFont_;
  HFONT oldMemo = memoFont_;
  buttonFont_ = MakeFont(Scaled(layout::kButtonFontPixels, dpi), layout::kButtonFontBold, layout::kButtonFontFamily);
  memoFont_ = MakeFont(Scaled(layout::kMemoFontPixels, dpi), false, layout::kMemoFontFamily);
  SendMessageA(cmdProsseguir, WM_SETFONT, reinterpret_cast<WPARAM>(buttonFont_), TRUE);
  SendMessageA(memoMsg, WM_SETFONT, reinterpret_cast<WPARAM>(memoFont_), TRUE);
  if (lblProgresso != nullptr) SendMessageA(lblProgresso, WM_SETFONT, reinterpret_cast<WPARAM>(memoFont_), TRUE);
  if (oldButton != nullptr) DeleteObject(oldButton);
  if (oldMemo != nullptr) DeleteObject(oldMemo);
}

void TForm1::LayOut(int dpi) {
  if (handle_ == nullptr || dpi <= 0) return;
  dpi_ = dpi;
  SetFonts(dpi);
  // The frame (caption, borders) as the system draws it now: at the window's DPI already
  // when this follows WM_DPICHANGED, and whatever the theme makes of it.
  RECT window;
  RECT client;
  GetWindowRect(handle_, &window);
  GetClientRect(handle_, &client);
  const int frameWidth = (window.right - window.left) - client.right;
  const int frameHeight = (window.bottom - window.top) - client.bottom;
  SetWindowPos(handle_, nullptr, 0, 0, Scaled(layout::kClientWidth, dpi) + frameWidth,
               Scaled(layout::kClientHeight, dpi) + frameHeight, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  Place(memoMsg, layout::kMemo, dpi);
  FitButton(dpi);
  FitInstructions(dpi);
}

// The button holds its text, measured in the button's own font as the system found it (as
// the log's is), with the layout's margin on either side: where the designed width is too
// little, it widens to the left. The load's bar takes the same place.
void TForm1::FitButton(int dpi) {
  int textWidth = 0;
  HDC dc = GetDC(cmdProsseguir);
  if (dc != nullptr) {
    char text[256] = {};
    const int length = GetWindowTextA(cmdProsseguir, text, sizeof text);
    const HGDIOBJ old = SelectObject(dc, buttonFont_);
    SIZE extent{};
    if (GetTextExtentPoint32A(dc, text, length, &extent)) textWidth = extent.cx;
    SelectObject(dc, old);
    ReleaseDC(cmdProsseguir, dc);
  }
  const ButtonSpan span =
      FitButtonSpan({Scaled(layout::kButton.left, dpi), Scaled(layout::kButton.width, dpi)}, textWidth,
                    Scaled(layout::kButtonTextMarginPixels, dpi), Scaled(layout::kMemo.left, dpi));
  for (HWND control : {cmdProsseguir, barProgresso}) {
    if (control != nullptr)
      MoveWindow(control, span.left, Scaled(layout::kButton.top, dpi), span.width, Scaled(layout::kButton.height, dpi),
                 TRUE);
  }
  const ButtonSpan text =
      ProgressTextSpan(span, Scaled(layout::kButtonTextMarginPixels, dpi), Scaled(layout::kMemo.left, dpi));
  if (lblProgresso != nullptr)
    MoveWindow(lblProgresso, text.left, Scaled(layout::kButton.top, dpi), text.width,
               Scaled(layout::kButton.height, dpi), TRUE);
}

// The six instruction lines must show as six rows. Where the face the system found for
// Tahoma wraps one of them, or six rows do not fit the height, the log's font gets a pixel
// smaller at a time, down to 11 px at 96 dpi. The wrapping is the edit control's own: a
// hidden edit of the log's style and size holds the instructions, whatever the log shows now.
void TForm1::FitInstructions(int dpi) {
  RECT placed{};
  GetClientRect(memoMsg, &placed);
  // Measured without the scroll bar, which the instructions alone never show.
  HWND probe = CreateWindowExA(
      0, "EDIT", "", static_cast<DWORD>(GetWindowLongPtrA(memoMsg, GWL_STYLE)) & ~DWORD{WS_VISIBLE | WS_VSCROLL}, 0, 0,
      placed.right, placed.bottom, handle_, nullptr, instance_, nullptr);
  if (probe == nullptr) return;
  std::string instructions;
  for (const char* line : texts::kInstructions)
    instructions += (instructions.empty() ? "" : "\r\n") + cp1252::FromUtf8(line);
  SetWindowTextA(probe, instructions.c_str());
  HDC dc = GetDC(probe);
  const auto fits = [&](HFONT font) {
    SendMessageA(probe, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    RECT area{};
    SendMessageA(probe, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&area));
    const HGDIOBJ old = SelectObject(dc, font);
    TEXTMETRICA metrics{};
    GetTextMetricsA(dc, &metrics);
    SelectObject(dc, old);
    const auto rows = static_cast<LONG>(std::size(texts::kInstructions));
    return SendMessageA(probe, EM_GETLINECOUNT, 0, 0) == rows && metrics.tmHeight * rows <= area.bottom - area.top;
  };
  const int smallest = Scaled(layout::kSmallestMemoFontPixels, dpi);
  int pixels = Scaled(layout::kMemoFontPixels, dpi);
  HFONT font = memoFont_;
  while (pixels > smallest && !fits(font)) {
    --pixels;
    HFONT smaller = MakeFont(pixels, false, layout::kMemoFontFamily);
    if (font != memoFont_) DeleteObject(font);
    font = smaller;
  }
  if (dc != nullptr) ReleaseDC(probe, dc);
  DestroyWindow(probe);
  if (font != memoFont_) {
    SendMessageA(memoMsg, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    DeleteObject(memoFont_);
    memoFont_ = font;
  }
}

INT_PTR TForm1::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_DPICHANGED: {
      // Moved to a monitor of another DPI: take the place the system suggests, then size
      // everything from the 96-dpi numbers again.
      const RECT* suggested = reinterpret_cast<const RECT*>(lParam);
      SetWindowPos(handle_, nullptr, suggested->left, suggested->top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      LayOut(HIWORD(wParam));
      return TRUE;
    }
    case WM_COMMAND:
      if (LOWORD(wParam) == PINPADFIX_IDC_PROSSEGUIR && HIWORD(wParam) == BN_CLICKED) {
        cmdProsseguirClick();
        return TRUE;
      }
      // Enter presses the button: the dialog sends the default button's ID, or IDOK where
      // the system has no default button set. Esc (IDCANCEL) does nothing.
      if (LOWORD(wParam) == IDOK && HIWORD(wParam) == BN_CLICKED && cmdProsseguir != nullptr &&
          IsWindowVisible(cmdProsseguir)) {
        cmdProsseguirClick();
      }
      return LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL;
    case WM_CTLCOLORSTATIC:
      // A read-only edit asks here for its colours: button face, window text.
      if (reinterpret_cast<HWND>(lParam) == memoMsg) {
        HDC dc = reinterpret_cast<HDC>(wParam);
        SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
        SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
        return reinterpret_cast<INT_PTR>(GetSysColorBrush(COLOR_BTNFACE));
      }
      return FALSE;
    case WM_CLOSE:
      // Destroying the window under the running correction would pull the log and the
      // boxes' owner away from it, and leave a pinpad half loaded. The guard keeps the close
      // for when the run has ended.
      if (guard_.DeferClose()) return TRUE;
      DestroyWindow(handle_);
      return TRUE;
    case WM_DESTROY:
      handle_ = nullptr;
      cmdProsseguir = nullptr;
      memoMsg = nullptr;
      // The main loop ends after this message; no WM_QUIT is posted, so nothing is left in
      // the thread's queue for a later window of the same thread.
      terminated_ = true;
      return TRUE;
    default: return FALSE;
  }
}

void TForm1::cmdProsseguirClick() {
  switch (RunCorrection(os_).after) {
    case ClickGuard::After::kEndProgram:
      // The main loop looks at this after every message it dispatches, so the program ends
      // as soon as the click handler has returned.
      terminated_ = true;
      break;
    case ClickGuard::After::kClose:
      if (!terminated_ && handle_ != nullptr) DestroyWindow(handle_);
      break;
    case ClickGuard::After::kStay: break;
  }
}

int TForm1::Run() {
  MSG message;
  while (!terminated_) {
    const BOOL got = GetMessageA(&message, nullptr, 0, 0);
    if (got == 0 || got == -1) break;  // WM_QUIT, or no queue to read
    Dispatch(message);
  }
  return exitCode_;
}

void TForm1::Dispatch(MSG& message) {
  if (handle_ != nullptr && IsDialogMessageA(handle_, &message)) return;
  TranslateMessage(&message);
  DispatchMessageA(&message);
}

void TForm1::ShowMemo(bool showLastLine) {
  if (memoMsg == nullptr) return;
  const std::string text = cp1252::FromUtf8(Join(lines_, "\r\n"));
  SetWindowTextA(memoMsg, text.c_str());
  // A new log line is brought into view; a whole new text (the instructions) is shown from
  // its first line.
  const auto caret = static_cast<WPARAM>(showLastLine ? text.size() : 0);
  // The bar only when the lines do not fit: the six instruction lines were drawn without
  // one, and the last run's lines below them (WindowUi::EndRun) need it to be read.
  ShowScrollBar(memoMsg, SB_VERT, FALSE);
  if (MemoOverflows()) ShowScrollBar(memoMsg, SB_VERT, TRUE);
  SendMessageA(memoMsg, EM_SETSEL, caret, static_cast<LPARAM>(caret));
  SendMessageA(memoMsg, EM_SCROLLCARET, 0, 0);
}

bool TForm1::MemoOverflows() const {
  RECT area{};
  SendMessageA(memoMsg, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&area));
  HDC dc = GetDC(memoMsg);
  if (dc == nullptr) return false;
  const HGDIOBJ old = SelectObject(dc, memoFont_);
  TEXTMETRICA metrics{};
  GetTextMetricsA(dc, &metrics);
  SelectObject(dc, old);
  ReleaseDC(memoMsg, dc);
  const auto rows = static_cast<LONG>(SendMessageA(memoMsg, EM_GETLINECOUNT, 0, 0));
  return metrics.tmHeight > 0 && rows * metrics.tmHeight > area.bottom - area.top;
}

std::string TForm1::MemoText() const { return Join(lines_, "\n"); }

void TForm1::SetMemoText(const std::string& text) {
  lines_.clear();
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      if (start < text.size()) lines_.push_back(text.substr(start));
      break;
    }
    lines_.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  ShowMemo();
}

void TForm1::SetButtonVisible(bool visible) {
  if (cmdProsseguir == nullptr) return;
  ShowWindow(cmdProsseguir, visible ? SW_SHOW : SW_HIDE);
  // The focus goes back to the button (not to the log, where hiding it left it), so that
  // Enter starts the next run; WM_NEXTDLGCTL also keeps it the default button.
  if (visible) SendMessageA(handle_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(cmdProsseguir), TRUE);
}

void TForm1::ShowProgress(int percent, const std::string& text) {
  loadShown_ = true;
  // After a failure the button keeps its error state: the text beside the bar still changes
  // (the finish's wait), the taskbar does not go back to a load under way.
  if (taskbar_ != nullptr && !taskbarFailed_) taskbar_->Show(percent);
  if (lblProgresso != nullptr) {
    SetWindowTextA(lblProgresso, cp1252::FromUtf8(text).c_str());
    ShowWindow(lblProgresso, SW_SHOW);
  }
  if (barProgresso == nullptr) return;
  SendMessageA(barProgresso, PBM_SETPOS, static_cast<WPARAM>(percent), 0);
  ShowWindow(barProgresso, SW_SHOW);
}

void TForm1::HideProgress() {
  loadShown_ = false;
  taskbarFailed_ = false;
  if (taskbar_ != nullptr) taskbar_->Clear();
  if (lblProgresso != nullptr) {
    ShowWindow(lblProgresso, SW_HIDE);
    SetWindowTextA(lblProgresso, "");
  }
  if (barProgresso == nullptr) return;
  ShowWindow(barProgresso, SW_HIDE);
  SendMessageA(barProgresso, PBM_SETPOS, 0, 0);
}

void TForm1::ShowStatus(const std::string& text) {
  if (lblProgresso == nullptr) return;
  SetWindowTextA(lblProgresso, cp1252::FromUtf8(text).c_str());
  ShowWindow(lblProgresso, text.empty() ? SW_HIDE : SW_SHOW);
}

// The flow's lines and boxes carry text from outside escaped already; escaped once more
// here, which leaves such text as it is, nothing that acts reaches the window.
void TForm1::AddLogLine(const std::string& line) {
  lines_.push_back(text::Escaped(line));
  ShowMemo(true);
}

void TForm1::ShowNotice(const Notice& notice) {
  // Exactly one style flag: the icon. No button flag, so the box has its single OK.
  const UINT style = notice.icon() == Icon::kError ? MB_ICONERROR : MB_ICONINFORMATION;
  // An error while the load's bar shows: the load failed, and the taskbar button says so
  // too until the run ends.
  if (notice.icon() == Icon::kError && loadShown_ && taskbar_ != nullptr) {
    taskbar_->Fail();
    taskbarFailed_ = true;
  }
  showBox_(handle_, BoxText(notice.text).c_str(), cp1252::FromUtf8(text::Escaped(notice.title)).c_str(), style);
}

bool TForm1::Confirm(const Notice& question) {
  // Yes and No in the system's language: Sim and Não on a Portuguese Windows.
  return showBox_(handle_, BoxText(question.text).c_str(), cp1252::FromUtf8(text::Escaped(question.title)).c_str(),
                  MB_YESNO | MB_ICONQUESTION) == IDYES;
}

void TForm1::ProcessMessages() {
  MSG message;
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      // Someone asked the program to end: the main loop ends once the click has returned.
      terminated_ = true;
      exitCode_ = static_cast<int>(message.wParam);
      return;
    }
    Dispatch(message);
  }
}

}  // namespace app::win32
