// The button's click, the same in every front end. One run at a time: a click already
// queued when the button was hidden can still arrive while a box or a message pass runs,
// and is dropped. A library error (out of memory, say) ends the run in a notice instead of
// crossing the toolkit's frames, which cannot carry it. The end of the program, or a close
// the operator asked for during the run, is carried out by the front end only once the run
// is over and the window has been put back: the guard says which.
#pragma once

#include <functional>

#include "app/flow/notice.h"
#include "app/flow/ui.h"

namespace app {

class ClickGuard {
 public:
  // What the front end does once the click has returned.
  enum class After {
    kStay,        // back to the idle window
    kEndProgram,  // the job is done: the application ends
    kClose,       // the operator asked to close during the run: close now
  };
  struct Result {
    Outcome outcome;
    After after;
  };

  // Runs one correction, unless one is already running (then kStopped and kStay, and
  // nothing happens). An exception that escapes run becomes an kInternalError notice with
  // the exception's text and the outcome kStopped.
  Result Click(Ui& ui, const std::function<Outcome()>& run);

  // To be called when the operator asks to close the window. While a run goes on the wish
  // is remembered and true returned: the front end then refuses the close for now.
  bool DeferClose();
  // A close was asked for during the current run (the flow then ends its wait).
  bool CloseRequested() const { return closeRequested_; }
  bool Running() const { return running_; }

 private:
  bool running_ = false;
  bool closeRequested_ = false;
};

}  // namespace app
