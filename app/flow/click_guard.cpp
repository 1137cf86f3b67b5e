#include "app/flow/click_guard.h"

#include <exception>

#include "resources/texts.h"

namespace app {

ClickGuard::Result ClickGuard::Click(Ui& ui, const std::function<Outcome()>& run) {
  if (running_) return {Outcome::kStopped, After::kStay};
  running_ = true;
  closeRequested_ = false;
  Outcome outcome = Outcome::kStopped;
  try {
    outcome = run();
  } catch (const std::exception& error) {
    // On its way out the flow has put the window back and closed its ports; say what
    // happened.
    Notice notice;
    notice.kind = NoticeKind::kInternalError;
    notice.title = texts::kCaption;
    notice.text = error.what();
    ui.ShowNotice(notice);
    outcome = Outcome::kStopped;
  }
  running_ = false;
  if (EndsProgram(outcome)) return {outcome, After::kEndProgram};
  return {outcome, closeRequested_ ? After::kClose : After::kStay};
}

bool ClickGuard::DeferClose() {
  if (running_) closeRequested_ = true;
  return running_;
}

}  // namespace app
