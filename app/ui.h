// What the correction flow needs from a front end: the step log, the button, message boxes
// and the application object. The Qt window, the Win32 window and the terminal each
// implement it; tests capture the boxes through it instead of showing them.
#pragma once

#include <string>

namespace app {

enum class Icon { kError, kInformation };

class Ui {
 public:
  virtual ~Ui() = default;
  // The whole text of the log, lines joined by '\n'. Texts are UTF-8.
  virtual std::string MemoText() = 0;
  virtual void SetMemoText(const std::string& text) = 0;
  virtual void MemoClear() = 0;
  virtual void MemoAddLine(const std::string& line) = 0;
  virtual void SetButtonVisible(bool visible) = 0;
  // A modal box owned by the window, with one OK button; returns when it is closed.
  virtual void MessageBox(const std::string& text, const std::string& title, Icon icon) = 0;
  virtual void ProcessMessages() = 0;
  // True once the operator has asked to close the window while a run goes on (seen by
  // ProcessMessages); the flow then ends the wait for the pinpad.
  virtual bool CloseRequested() { return false; }
  // Asks the application to end once the click handler has returned.
  virtual void Terminate() = 0;
};

}  // namespace app
