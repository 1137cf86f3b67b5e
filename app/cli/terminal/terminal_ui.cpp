#include "app/cli/terminal/terminal_ui.h"

#include "app/evidence/run_log_ui.h"
#include "app/evidence/run_summary.h"
#include "app/flow/package.h"
#include "app/flow/verify.h"
#include "resources/texts.h"
#include "text/escape.h"

namespace app {

void TerminalUi::BeginRun() { beganMs_ = os_.TickCount(); }

void TerminalUi::AddLogLine(const std::string& line) { sink_.Line(line, LineKind::kLog); }

void TerminalUi::Progress(std::int64_t done, std::int64_t total) {
  const std::uint32_t now = os_.TickCount();
  if (!firstProgressMs_) firstProgressMs_ = now;
  // The bar's rate is of the blocks; the load's time, of the whole load.
  const std::uint32_t sinceFirstBlock = platform::ElapsedMs(*firstProgressMs_, now);
  result_.loadMs = loadStartMs_ ? platform::ElapsedMs(*loadStartMs_, now) : sinceFirstBlock;
  result_.bytesAcknowledged = done;
  result_.bytesTotal = total;
  sink_.Progress(done, total, sinceFirstBlock);
}

void TerminalUi::LoadStarts() {
  if (!loadStartMs_) loadStartMs_ = os_.TickCount();
}

void TerminalUi::LoadEnds() {
  if (loadStartMs_) result_.loadMs = platform::ElapsedMs(*loadStartMs_, os_.TickCount());
}

void TerminalUi::ShowNotice(const Notice& notice) {
  const bool error = notice.icon() == Icon::kError;
  if (error) result_.failureText = notice.text;
  sink_.EndProgress();
  // The log's lines stand right above: what they said is not said again.
  sink_.Line(notice.title + ": " + (notice.textBesideLog.empty() ? notice.text : notice.textBesideLog),
             error ? LineKind::kError : LineKind::kLog);
  if (!notice.hint.empty()) sink_.Line(texts::kHintPrefix + notice.hint, LineKind::kError);
}

bool TerminalUi::Confirm(const Notice& question) {
  sink_.Line(question.title + ": " + question.text, LineKind::kLog);
  if (resume_) {
    sink_.Line(texts::kResumeAnswer, LineKind::kLog);
    return true;
  }
  // Declining leaves the question itself as the reason the run ended.
  result_.failureText = question.text;
  sink_.Line(texts::kResumeHint, LineKind::kError);
  return false;
}

void TerminalUi::EndRun() {
  result_.runMs = platform::ElapsedMs(beganMs_, os_.TickCount());
  sink_.EndProgress();
}

namespace {

// The run's end and its summary in the run log.
void LogEnd(const RunFinish& finish, const RunResult& result) {
  const std::string prefix = finish.runLogNamesPort ? "[" + text::Escaped(result.port) + "] " : "";
  const EndReason reason = result.noAnswer ? EndReason::kNoAnswer : result.reason;
  LogOutcome(*finish.runLog, prefix, result.port, result.identity, result.outcome, reason, result.bytesAcknowledged,
             result.loadMs);
  RunStory story;
  story.reason = reason;
  story.port = result.port;
  story.portDescription = result.portDescription;
  story.identity = result.identity;
  story.bytesAcknowledged = result.bytesAcknowledged;
  story.bytesTotal = result.bytesTotal;
  story.loadMs = result.loadMs;
  story.runMs = result.runMs;
  story.failureText = result.failureText;
  if (finish.trace != nullptr && !result.port.empty()) story.lastPacket = finish.trace->LastPacket(result.port);
  finish.runLog->AddSummary(SummaryText(story, prefix));
}

}  // namespace

void FinishRun(platform::Platform& os, const Correction& correction, const RunFinish& finish, RunResult& result,
               LineSink& sink) {
  if (!correction.PortName().empty()) result.port = correction.PortName();
  result.portDescription = correction.PortDescriptionText();
  result.identity = correction.Identity();
  result.reason = correction.Reason();
  result.packageSha256 = correction.PackageSha256();
  if (finish.verifyTimeoutMs && result.outcome == Outcome::kCorrected) {
    std::string version;
    const CorrectionOptions& options = correction.Options();
    // The wait can be long (the pinpad restarts into its new software): it is said, with its
    // limit, before it begins.
    sink.Line(texts::kVerifyWaitPrefix + result.port + texts::kVerifyWaitMiddle +
                  std::to_string(*finish.verifyTimeoutMs / 1000) + texts::kVerifyWaitSuffix,
              LineKind::kLog);
    result.verification = VerifyAfterLoad(os, result.port, *finish.verifyTimeoutMs, &version,
                                          [&options] { return StopBeforeLoadRequested(options); });
    const bool verified = result.verification->rfind(texts::kVerifiedPrefix, 0) == 0;
    sink.Line(*result.verification + (version.empty() ? "" : " (" + text::Escaped(version) + ")"),
              verified ? LineKind::kLog : LineKind::kError);
  }
  AppendRecord(finish, result, sink);
}

void AppendRecord(const RunFinish& finish, RunResult& result, LineSink& sink) {
  const CorrectionRecord record = ToRecord(result);
  std::string failure;
  if (finish.record != nullptr && !finish.record->Append(record, &failure, [&sink](const std::string& line) {
        sink.Line(line, LineKind::kProgramError);
      })) {
    result.recordNotWritten = true;
    sink.Line(texts::kRecordNotWritten + text::Escaped(finish.record->Path()) + ": " + failure,
              LineKind::kProgramError);
  }
  if (finish.runLog != nullptr) LogEnd(finish, result);
  // Last, once every file of the run holds its end: a log service that stalls costs nothing else.
  if (finish.systemLog != nullptr) finish.systemLog->Send(record);
}

}  // namespace app
