// The window for Windows: a dialog from the resource template FORM1 with the instructions,
// the one button and the step log. The click runs the correction flow shared with the other
// front ends (app::Correction); this class is that flow's app::Ui on Win32.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/windows/win32/taskbar_progress.h"
#include "app/windows/window_ui.h"
#include "platform/platform.h"
#include "platform/win32/windows_api.h"

namespace app::win32 {

// Shows one message box and returns when it is closed; the texts are Windows-1252. The
// window uses MessageBoxA; tests put a recorder in its place.
using MessageBoxFunction = std::function<int(HWND owner, const char* text, const char* title, UINT style)>;

class TForm1 final : public app::WindowUi {
 public:
  TForm1(platform::Platform& os, HINSTANCE instance);
  ~TForm1() override;
  TForm1(const TForm1&) = delete;
  TForm1& operator=(const TForm1&) = delete;

  // Builds the window from its template, lays it out, centres it on the desktop and shows
  // it in the foreground with the button focused. False when the template could not be
  // loaded.
  bool Create(bool show = true);
  HWND Handle() const { return handle_; }
  // Sizes the window, the controls and their fonts for `dpi` dots per inch, from the 96-dpi
  // numbers of resources/window_layout.h (the button wider where its text needs it); the
  // window keeps its top-left corner. Done when the window opens (at the
  // DPI of its monitor, or the system's before Windows 10) and whenever it moves to a monitor
  // of another DPI.
  void LayOut(int dpi);
  int Dpi() const { return dpi_; }
  // The message loop of the program: runs until the window is closed or the correction
  // asked the program to end. Returns the exit code.
  int Run();
  bool Terminated() const { return terminated_; }

  void SetMessageBoxFunction(MessageBoxFunction show) { showBox_ = std::move(show); }
  // The taskbar button's progress; the window makes the shell's own when it opens.
  void SetTaskbarProgress(std::unique_ptr<TaskbarProgress> taskbar) { taskbar_ = std::move(taskbar); }

  // The button's click: one whole correction.
  void cmdProsseguirClick();
  HWND cmdProsseguir = nullptr;
  HWND memoMsg = nullptr;
  // In the button's place during the load: the share of the package the pinpad has
  // acknowledged.
  HWND barProgresso = nullptr;
  // Beside the bar while it shows: the percent and the time left, or the pinpad's silence.
  HWND lblProgresso = nullptr;

  std::string MemoText() const override;
  // app::Ui (the rest is WindowUi's)
  void AddLogLine(const std::string& line) override;
  void ShowNotice(const Notice& notice) override;
  bool Confirm(const Notice& question) override;

 protected:
  void SetMemoText(const std::string& text) override;
  void SetButtonVisible(bool visible) override;
  // Dispatches the pending messages; a WM_QUIT among them ends the program once the click
  // has returned.
  void ProcessMessages() override;
  void ShowProgress(int percent, const std::string& text) override;
  void HideProgress() override;
  void ShowStatus(const std::string& text) override;

 private:
  static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  INT_PTR OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
  void InitDialog();
  void Dispatch(MSG& message);
  void ShowMemo(bool showLastLine = false);
  // Whether the memo's lines, as the control wraps them, take more rows than it shows.
  bool MemoOverflows() const;
  void SetFonts(int dpi);
  void FitInstructions(int dpi);
  void FitButton(int dpi);

  platform::Platform& os_;
  HINSTANCE instance_;
  HWND handle_ = nullptr;
  HFONT buttonFont_ = nullptr;
  HFONT memoFont_ = nullptr;
  HICON bigIcon_ = nullptr;
  HICON smallIcon_ = nullptr;
  int dpi_ = 96;
  std::vector<std::string> lines_;  // the memo's lines in UTF-8; the control shows them
  bool terminated_ = false;
  int exitCode_ = 0;
  MessageBoxFunction showBox_;
  std::unique_ptr<TaskbarProgress> taskbar_;
  bool loadShown_ = false;      // the load's progress is on show (bar and taskbar button)
  bool taskbarFailed_ = false;  // the taskbar button shows the load's failure
};

}  // namespace app::win32
