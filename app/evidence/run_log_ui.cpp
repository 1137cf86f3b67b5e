/*
 * Stands between a correction and the front end's UI: calls are passed on to the inner UI, while
 * their text goes to the run log and their timings and results are kept. BeginRun clears what is
 * kept, the calls during the run fill it, and EndRun fixes the run's duration. Finish and Record
 * read it before the next BeginRun wipes it; Finish needs EndRun first for that duration. Without
 * a log only the file's lines and summary are skipped: the inner UI still gets its calls and
 * Record its values.
 */
#include "app/evidence/run_log_ui.h"

#include <cstdio>
#include <functional>

#include "app/evidence/run_summary.h"
#include "resources/texts.h"
#include "text/escape.h"
#include "text/number_format.h"

namespace app {

std::string EscapedIdentity(const std::string& utf8Block) { return text::Escaped(utf8Block); }

void RunLogUi::Log(const std::string& line) {
  if (log_ != nullptr) log_->Line(mode_.prefix + line);
}

// Called by the first notice and by the run's end; whichever comes first names the file, and the
// flag makes later calls do nothing.
void RunLogUi::NameFile() {
  if (fileNamed_ || !mode_.namesFileInUi || log_ == nullptr) return;
  fileNamed_ = true;
  const std::optional<std::string> failure = log_->TakeFailure();
  const std::string line = failure ? *failure : texts::kRunLogNamed + log_->PathText();
  Log(line);
  // Straight to the inner UI: this class's own AddLogLine could write the line to the log a second
  // time.
  inner_.AddLogLine(line);
}

void RunLogUi::BeginRun() {
  startTime_ = LocalIsoTimeNow();
  bytesAcknowledged_ = 0;
  firstProgressMs_.reset();
  loadStartMs_.reset();
  loadMs_.reset();
  beganMs_ = os_.TickCount();
  runMs_.reset();
  boxesMs_ = 0;
  bytesTotal_ = 0;
  failureText_.clear();
  // No tenth equals -1, so the first Progress is logged even at 0 %.
  lastTenth_ = -1;
  lastRefusal_.reset();
  loadEnded_ = false;
  fileNamed_ = false;
  Log(texts::kRunLogRunBegins);
  inner_.BeginRun();
  for (const std::string& line : atStart_) AddLogLine(line);
  // Cleared so that a second run through this object does not repeat them.
  atStart_.clear();
  // A log that could not be made is said at once; the run goes on as it would.
  if (mode_.namesFileInUi && log_ != nullptr) {
    if (const std::optional<std::string> failure = log_->TakeFailure()) {
      fileNamed_ = true;
      inner_.AddLogLine(*failure);
    }
  }
}

void RunLogUi::AddLogLine(const std::string& line) {
  if (mode_.writesLines) Log(line);
  inner_.AddLogLine(line);
}

void RunLogUi::Progress(std::int64_t done, std::int64_t total) {
  const std::uint32_t now = os_.TickCount();
  if (!firstProgressMs_) firstProgressMs_ = now;
  // Counted from LoadStarts, or from the first progress call when there was none. Renewed at each
  // call, so a load broken off without LoadEnds keeps the time up to its last progress.
  loadMs_ = platform::ElapsedMs(loadStartMs_ ? *loadStartMs_ : *firstProgressMs_, now);
  bytesAcknowledged_ = done;
  bytesTotal_ = total;
  const int percent = total > 0 ? static_cast<int>(done * 100 / total) : 0;
  // One log line per change of tenth: 371 of 1000 bytes is 37 %, tenth 3, logged if the last was
  // 2; 39 % is then silent. A total of zero counts as 0 %, which avoids dividing by it.
  if (percent / 10 != lastTenth_) {
    lastTenth_ = percent / 10;
    Log(texts::kRunLogProgress + text::PercentText(percent) + " (" + text::GroupedNumber(done) + " de " +
        text::GroupedNumber(total) + " bytes)");
  }
  inner_.Progress(done, total);
}

void RunLogUi::LoadStarts() {
  if (!loadStartMs_) loadStartMs_ = os_.TickCount();
  inner_.LoadStarts();
}

void RunLogUi::LoadEnds() {
  loadEnded_ = true;
  // Replaces the time of the last progress with that of the whole load, whatever followed the last
  // progress included.
  if (loadStartMs_) loadMs_ = platform::ElapsedMs(*loadStartMs_, os_.TickCount());
  inner_.LoadEnds();
}

void RunLogUi::ShowNotice(const Notice& notice) {
  // The latest error wins, and Finish and Record report it; notices with another icon leave it as
  // it was.
  if (notice.icon() == Icon::kError) failureText_ = notice.text;
  // Before the box: a box left open, or a program killed behind it, still leaves its notice
  // in the log.
  NameFile();
  const std::string system = notice.system ? "  " + std::string(texts::kRunLogSystemError) +
                                                 std::to_string(notice.system->code) + " (" + notice.system->text + ")"
                                           : std::string();
  if (!mode_.writesLines) {
    // The front end's own lines about the notice come first.
    Shown([&] { inner_.ShowNotice(notice); });
    if (!system.empty()) Log(system);
    return;
  }
  Log(texts::kRunLogNotice + notice.title + ": " + notice.text);
  if (!system.empty()) Log(system);
  if (!notice.hint.empty()) Log("  " + std::string(texts::kHintPrefix) + notice.hint);
  Shown([&] { inner_.ShowNotice(notice); });
}

void RunLogUi::Shown(const std::function<void()>& box) {
  const std::uint32_t opened = os_.TickCount();
  box();
  // Adds up over all the run's boxes, so that EndRun can take the user's thinking time off the
  // run's.
  boxesMs_ += platform::ElapsedMs(opened, os_.TickCount());
}

bool RunLogUi::Confirm(const Notice& question) {
  if (mode_.writesLines) Log(texts::kRunLogQuestion + question.title + ": " + question.text);
  bool yes = false;
  Shown([&] { yes = inner_.Confirm(question); });
  // After a no, the question's own text becomes the failure text, until a later error notice
  // replaces it.
  if (!yes) failureText_ = question.text;
  Log(yes ? texts::kRunLogAnswerYes : texts::kRunLogAnswerNo);
  return yes;
}

void RunLogUi::EndRun() {
  const std::uint32_t ranMs = platform::ElapsedMs(beganMs_, os_.TickCount());
  // A run of 95,000 ms with boxes open for 20,000 ms counts as 75,000 ms. The comparison keeps the
  // unsigned difference from wrapping round when the boxes' sum is the larger.
  runMs_ = ranMs > boxesMs_ ? ranMs - boxesMs_ : 0;
  NameFile();
  inner_.EndRun();
}

void RunLogUi::Finish(const Correction& correction, Outcome outcome, const TraceCompactor* trace) {
  if (log_ == nullptr) return;
  LogOutcome(*log_, mode_.prefix, correction.PortName(), correction.Identity(), outcome, correction.Reason(),
             bytesAcknowledged_, loadMs_);
  RunStory story;
  story.reason = correction.Reason();
  story.port = correction.PortName();
  story.portDescription = correction.PortDescriptionText();
  story.identity = correction.Identity();
  story.bytesAcknowledged = bytesAcknowledged_;
  story.bytesTotal = bytesTotal_;
  story.loadMs = loadMs_;
  story.runMs = runMs_;
  story.boxesMs = boxesMs_;
  story.failureText = failureText_;
  if (trace != nullptr && !story.port.empty()) story.lastPacket = trace->LastPacket(story.port);
  // The packet refused is the load's, whatever its type; the trace counts data packets only.
  if (story.reason == EndReason::kPinpadRefused && lastRefusal_)
    story.lastPacket = LastDataPacket{static_cast<std::uint32_t>(lastRefusal_->packet), 0,
                                      static_cast<std::uint32_t>(lastRefusal_->times), false};
  log_->AddSummary(SummaryText(story, mode_.prefix));
}

void LogOutcome(RunLog& log, const std::string& prefix, const std::string& port,
                const std::optional<PinpadIdentity>& identity, Outcome outcome, EndReason reason,
                std::int64_t bytesAcknowledged, const std::optional<std::uint32_t>& loadMs) {
  log.Line(prefix + texts::kRunLogPort + (port.empty() ? std::string(texts::kRunLogNoPort) : text::Escaped(port)));
  log.Line(prefix + texts::kRunLogIdentity +
           (identity ? EscapedIdentity(identity->block) : std::string(texts::kRunLogNoIdentity)));
  std::string line = prefix + texts::kRunLogOutcome + OutcomeName(outcome);
  // A load that was timed but had nothing acknowledged still shows 0 bytes and its time; a run
  // that never got to loading shows neither.
  if (bytesAcknowledged > 0 || loadMs) {
    line += " (" + text::GroupedNumber(bytesAcknowledged) + texts::kRunLogBytesAcknowledged + ", " +
            text::DurationText(loadMs ? *loadMs : 0) + ")";
  }
  log.Line(line + texts::kRunLogReason + ReasonName(reason));
}

// The port, identity and reason come from the correction; the times, bytes and failure text are
// what this object gathered since BeginRun. Without an identity its four fields stay as the record
// starts them.
CorrectionRecord RunLogUi::Record(const Correction& correction, Outcome outcome) const {
  CorrectionRecord r;
  r.startTime = startTime_;
  r.port = correction.PortName();
  r.portDescription = correction.PortDescriptionText();
  if (const std::optional<PinpadIdentity>& id = correction.Identity()) {
    r.maker = id->maker;
    r.model = id->model;
    r.version = id->version;
    r.identityBlock = id->block;
  }
  r.outcome = OutcomeName(outcome);
  r.reason = ReasonName(correction.Reason());
  r.bytesAcknowledged = bytesAcknowledged_;
  // 12,345 ms becomes 12.345 s; 0.0 also stands for a load that was never timed.
  r.loadSeconds = loadMs_ ? *loadMs_ / 1000.0 : 0.0;
  r.failureText = failureText_;
  r.programVersion = ProgramVersion();
  r.packageSha256 = correction.PackageSha256();
  return r;
}

void LogPortsTried(RunLog& log, const std::vector<PortActivity>& ports) {
  log.Line(texts::kRunLogPortsTried);
  // An empty list is said outright, so that a reader does not take the bare heading for a log cut
  // short.
  if (ports.empty()) log.Line(texts::kRunLogNoPortsTried);
  for (const PortActivity& p : ports) {
    if (p.opened) {
      log.Line("  " + text::Escaped(p.port) + ": " + texts::kRunLogPortOpened +
               text::GroupedNumber(static_cast<std::int64_t>(p.bytesOut)) + texts::kRunLogPortReceived +
               text::GroupedNumber(static_cast<std::int64_t>(p.bytesIn)));
    } else {
      log.Line("  " + text::Escaped(p.port) + ": " + texts::kRunLogPortUnopened + p.openError);
    }
  }
}

}  // namespace app
