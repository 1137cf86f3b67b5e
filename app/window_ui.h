// What the two windows (Qt on Linux, Win32 on Windows) share as the flow's app::Ui: the log
// is saved and cleared when a run begins and put back when it ends, the button is hidden
// meanwhile, and a wait goes on until the operator asks to close the window. Each window
// supplies the few toolkit calls below and shows notices its own way.
#pragma once

#include <cstdint>
#include <string>

#include "app/click_guard.h"
#include "app/ui.h"

namespace app {

class WindowUi : public Ui {
 public:
  // The log's lines joined by '\n', UTF-8.
  virtual std::string MemoText() const = 0;
  // A close asked for during the current run (the flow then ends its wait for the pinpad).
  bool CloseRequested() const { return guard_.CloseRequested(); }

  void BeginRun() override {
    savedLog_ = MemoText();
    SetButtonVisible(false);
    SetMemoText({});
  }
  void EndRun() override {
    SetMemoText(savedLog_);
    SetButtonVisible(true);
  }
  // The windows have no bar: the log's "downloading" line stands for the whole load.
  void Progress(std::int64_t, std::int64_t) override {}
  bool KeepWaiting() override {
    ProcessMessages();
    return !guard_.CloseRequested();
  }

 protected:
  virtual void SetMemoText(const std::string& text) = 0;
  virtual void SetButtonVisible(bool visible) = 0;
  // One pass over the window's pending messages.
  virtual void ProcessMessages() = 0;

  ClickGuard guard_;

 private:
  std::string savedLog_;  // what the log showed before the run
};

}  // namespace app
