// What the two windows (Qt on Linux, Win32 on Windows) share as the flow's app::Ui: the log
// is saved and cleared when a run begins and put back when it ends, the button is hidden
// meanwhile, and a wait goes on until the operator asks to close the window. Each window
// supplies the few toolkit calls below and shows notices its own way. A click runs the
// correction through RunCorrection, which leaves the run's log and its record line where
// the terminal's bench leaves them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>

#include "app/flow/click_guard.h"
#include "app/flow/load_progress.h"
#include "app/flow/ui.h"
#include "platform/platform.h"
#include "text/number_format.h"

namespace app {

// Where the button goes across the window, in pixels of whatever scale the caller uses.
struct ButtonSpan {
  int left = 0;
  int width = 0;
};

// The designed span, widened to the left (the right edge stays) wherever the button's text,
// textWidth pixels in the button's own font, needs more with margin pixels on either side;
// never further left than minLeft (the window's own margin).
constexpr ButtonSpan FitButtonSpan(ButtonSpan designed, int textWidth, int margin, int minLeft) {
  const int right = designed.left + designed.width;
  const int width = std::min(std::max(designed.width, textWidth + 2 * margin), right - minLeft);
  return {right - width, width};
}

// The load's text beside its bar: from minLeft to margin pixels before the bar.
constexpr ButtonSpan ProgressTextSpan(ButtonSpan bar, int margin, int minLeft) {
  return {minLeft, std::max(0, bar.left - margin - minLeft)};
}

class WindowUi : public Ui {
 public:
  // Whole percent of the package the pinpad has acknowledged, rounded down: 100 only once
  // every byte is in, so a load that stopped short never shows a full bar.
  static int ProgressPercent(std::int64_t done, std::int64_t total) {
    if (total <= 0 || done <= 0) return 0;
    if (done >= total) return 100;
    if (done <= std::numeric_limits<std::int64_t>::max() / 100) return static_cast<int>(done * 100 / total);
    // Past what done * 100 can hold, in floating point, which may round up to 100.
    const auto percent = static_cast<int>(static_cast<long double>(done) * 100 / static_cast<long double>(total));
    return std::clamp(percent, 0, 99);
  }

  // The text beside the bar, as the terminal says it: "42%, faltam 0:05" (the percent
  // alone before the time left is known), or while the pinpad is silent "42%, sem resposta
  // do pinpad há 4 s; tentando de novo".
  static std::string ProgressLabel(int percent, const std::string& tail) {
    const std::string shown = text::PercentText(percent);
    return tail.empty() ? shown : shown + ", " + tail;
  }

  // Where a window's runs leave what the help desk asks for: the run logs' folder and the
  // record file (the bench's default one, so records are per user whichever front end ran).
  struct Evidence {
    std::filesystem::path runLogFolder;
    std::string recordPath;
  };
  // The user's own: DefaultRunLogFolder() and DefaultRecordPath(), empty when the
  // environment names no home (each run then says it could not write them).
  static Evidence DefaultEvidence();
  // Nothing: no run log, no record and no line about them; for tests of other things.
  void SetEvidence(std::optional<Evidence> evidence) { evidence_ = std::move(evidence); }

  // The log's lines joined by '\n', UTF-8.
  virtual std::string MemoText() const = 0;
  // A close asked for during the current run (the flow then ends its wait for the pinpad).
  bool CloseRequested() const { return guard_.CloseRequested(); }

  void BeginRun() override {
    // The lines the last run left under the instructions are not part of what the log
    // shows between runs.
    if (!showingStory_) savedLog_ = MemoText();
    showingStory_ = false;
    load_ = LoadShown{};
    SetButtonVisible(false);
    SetMemoText({});
  }
  void EndRun() override {
    const std::string runLog = MemoText();
    SetMemoText(savedLog_);
    // The instructions come back with the run's lines below them (what was tried, why it
    // failed, where its run log is), scrolled to the last, so that the operator, or whoever
    // the operator calls, still reads what happened once the boxes are closed.
    if (!runLog.empty()) {
      AddLogLine({});
      std::size_t start = 0;
      for (std::size_t end; (end = runLog.find('\n', start)) != std::string::npos; start = end + 1)
        AddLogLine(runLog.substr(start, end - start));
      AddLogLine(runLog.substr(start));
      showingStory_ = true;
    }
    HideProgress();
    SetButtonVisible(true);
  }
  // The bar takes the button's place at the load's first report (or the first silence of the
  // pinpad, during the handshake) and stays until the run ends, so the box that ends the run
  // still shows how far the load went. Its text says the percent and the time left, or the
  // silence while it lasts.
  void Progress(std::int64_t done, std::int64_t total) override {
    const std::uint32_t now = clock_ != nullptr ? clock_->TickCount() : 0;
    if (!load_.firstMs) load_.firstMs = now;
    load_.done = done;
    load_.total = total;
    load_.elapsedMs = platform::ElapsedMs(*load_.firstMs, now);
    load_.still.clear();
    ShowLoad();
  }
  void Silence(const LoadSilence& silence) override {
    load_.still = SilenceText(silence);
    ShowLoad();
  }
  // A refused packet is shown as a silence is, until the next Progress: a pinpad that
  // answers but refuses never looks frozen.
  void Refused(const LoadRefusal& refusal) override {
    load_.still = RefusalText(refusal);
    ShowLoad();
  }
  // The search's seconds stand where the load's text will, until it is over.
  void Searching(std::uint32_t elapsedMs) override { ShowStatus(SearchingText(elapsedMs)); }
  bool KeepWaiting() override {
    ProcessMessages();
    return !guard_.CloseRequested();
  }

 protected:
  virtual void SetMemoText(const std::string& text) = 0;
  virtual void SetButtonVisible(bool visible) = 0;
  // One pass over the window's pending messages.
  virtual void ProcessMessages() = 0;
  // Shows the bar in the button's place at `percent` (0 to 100), and text beside it.
  virtual void ShowProgress(int percent, const std::string& text) = 0;
  virtual void HideProgress() = 0;
  // Shows text where the load's text goes, with no bar; empty: hides it.
  virtual void ShowStatus(const std::string& text) = 0;

  // The button's click: one whole correction on os with this window as its Ui, under the
  // guard, with its run log (the trace of os included) and its record line. A click during
  // a run is dropped, as the guard drops it, and leaves nothing.
  ClickGuard::Result RunCorrection(platform::Platform& os);

  ClickGuard guard_;

 private:
  // What the bar shows of the load under way.
  struct LoadShown {
    std::optional<std::uint32_t> firstMs;  // of the first report
    std::int64_t done = 0;
    std::int64_t total = 0;
    std::uint32_t elapsedMs = 0;
    std::string still;  // the silence or the refusal said in place of the time left; empty: none
  };
  void ShowLoad() {
    const int percent = ProgressPercent(load_.done, load_.total);
    ShowProgress(percent,
                 ProgressLabel(percent, !load_.still.empty() ? load_.still
                                                             : TimeLeftText(load_.done, load_.total, load_.elapsedMs)));
  }

  // The clock of the run under way (RunCorrection's platform): the time left is measured on it.
  platform::Platform* clock_ = nullptr;
  LoadShown load_;
  std::optional<Evidence> evidence_ = DefaultEvidence();
  std::string savedLog_;       // what the log showed before the run
  bool showingStory_ = false;  // the log shows the last run's lines below savedLog_
};

}  // namespace app
