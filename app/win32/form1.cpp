#include "app/win32/form1.h"

#include "app/correction.h"
#include "platform/cp1252.h"
#include "resources/texts.h"
#include "resources/win32_ids.h"

namespace app::win32 {
namespace {

HFONT MakeFont(int height, int weight, const char* face) {
  return CreateFontA(height, 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                     OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                     DEFAULT_PITCH | FF_DONTCARE, face);
}

void Place(HWND control, const RECT& r) {
  MoveWindow(control, r.left, r.top, r.right - r.left, r.bottom - r.top, FALSE);
}

std::string Join(const std::vector<std::string>& lines, const char* separator) {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += separator;
    text += lines[i];
  }
  return text;
}

}  // namespace

TForm1::TForm1(platform::Platform& os, HINSTANCE instance)
    : os_(os), instance_(instance), showBox_([](HWND owner, const char* text, const char* title,
                                                UINT style) {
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
  handle_ = CreateDialogParamA(instance_, MAKEINTRESOURCEA(PINPADFIX_IDD_FORM1), nullptr,
                               &TForm1::DialogProc, reinterpret_cast<LPARAM>(this));
  if (handle_ == nullptr) return false;
  if (show) {
    ShowWindow(handle_, SW_SHOW);
    UpdateWindow(handle_);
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

  buttonFont_ = MakeFont(kButtonFontHeight, FW_BOLD, "MS Sans Serif");
  memoFont_ = MakeFont(kMemoFontHeight, FW_NORMAL, "Tahoma");
  SendMessageA(cmdProsseguir, WM_SETFONT, reinterpret_cast<WPARAM>(buttonFont_), FALSE);
  SendMessageA(memoMsg, WM_SETFONT, reinterpret_cast<WPARAM>(memoFont_), FALSE);

  bigIcon_ = static_cast<HICON>(LoadImageA(instance_, "MAINICON", IMAGE_ICON,
                                           GetSystemMetrics(SM_CXICON),
                                           GetSystemMetrics(SM_CYICON), 0));
  smallIcon_ = static_cast<HICON>(LoadImageA(instance_, "MAINICON", IMAGE_ICON,
                                             GetSystemMetrics(SM_CXSMICON),
                                             GetSystemMetrics(SM_CYSMICON), 0));
  SendMessageA(handle_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(bigIcon_));
  SendMessageA(handle_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(smallIcon_));

  // Dialog units depend on the font the system finds for the template; the layout is in
  // pixels, so the pixels are set here.
  RECT frame{0, 0, kClientWidth, kClientHeight};
  AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongPtrA(handle_, GWL_STYLE)), FALSE,
                     static_cast<DWORD>(GetWindowLongPtrA(handle_, GWL_EXSTYLE)));
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  const int x = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
  const int y = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
  SetWindowPos(handle_, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
  Place(cmdProsseguir, kButtonRect);
  Place(memoMsg, kMemoRect);

  lines_.assign(std::begin(texts::kInstructions), std::end(texts::kInstructions));
  ShowMemo();
}

INT_PTR TForm1::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND:
      if (LOWORD(wParam) == PINPADFIX_IDC_PROSSEGUIR && HIWORD(wParam) == BN_CLICKED) {
        cmdProsseguirClick();
        return TRUE;
      }
      // Enter and Esc reach a dialog as IDOK and IDCANCEL; this window acts on neither.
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
    default:
      return FALSE;
  }
}

void TForm1::cmdProsseguirClick() {
  switch (guard_.Click(*this, [this] { return app::Correction(os_, *this).Run(); }).after) {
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
  SendMessageA(memoMsg, EM_SETSEL, caret, static_cast<LPARAM>(caret));
  SendMessageA(memoMsg, EM_SCROLLCARET, 0, 0);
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
  if (cmdProsseguir != nullptr) ShowWindow(cmdProsseguir, visible ? SW_SHOW : SW_HIDE);
}

void TForm1::AddLogLine(const std::string& line) {
  lines_.push_back(line);
  ShowMemo(true);
}

void TForm1::ShowNotice(const Notice& notice) {
  // Exactly one style flag: the icon. No button flag, so the box has its single OK.
  const UINT style = notice.icon() == Icon::kError ? MB_ICONERROR : MB_ICONINFORMATION;
  showBox_(handle_, cp1252::FromUtf8(notice.text).c_str(), cp1252::FromUtf8(notice.title).c_str(), style);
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
