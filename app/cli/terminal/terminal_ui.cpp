#include "app/cli/terminal/terminal_ui.h"

#include "app/evidence/run_log_ui.h"
#include "app/flow/package.h"
#include "app/flow/verify.h"
#include "resources/texts.h"
#include "text/escape.h"

namespace app {

void TerminalUi::AddLogLine(const std::string& line) { sink_.Line(line, LineKind::kLog); }

void TerminalUi::Progress(std::int64_t done, std::int64_t total) {
  const std::uint32_t now = os_.TickCount();
  if (!firstProgressMs_) firstProgressMs_ = now;
  result_.loadMs = platform::ElapsedMs(*firstProgressMs_, now);
  result_.bytesAcknowledged = done;
  sink_.Progress(done, total, *result_.loadMs);
}

void TerminalUi::ShowNotice(const Notice& notice) {
  const bool error = notice.icon() == Icon::kError;
  if (error) result_.failureText = notice.text;
  sink_.EndProgress();
  sink_.Line(notice.title + ": " + notice.text, error ? LineKind::kError : LineKind::kLog);
  if (!notice.hint.empty()) sink_.Line(texts::kHintPrefix + notice.hint, LineKind::kError);
}

bool TerminalUi::Confirm(const Notice& question) {
  sink_.Line(question.title + ": " + question.text, LineKind::kLog);
  if (resume_) {
    sink_.Line(texts::kResumeAnswer, LineKind::kLog);
    return true;
  }
  result_.failureText = question.text;
  sink_.Line(texts::kResumeHint, LineKind::kError);
  return false;
}

void TerminalUi::EndRun() { sink_.EndProgress(); }

void FinishRun(platform::Platform& os, const Correction& correction, const RunFinish& finish, RunResult& result,
               LineSink& sink) {
  if (!correction.PortName().empty()) result.port = correction.PortName();
  result.portDescription = correction.PortDescriptionText();
  result.identity = correction.Identity();
  result.packageSha256 = Summarise(correction.PackageBytes()).sha256;
  if (finish.verifyTimeoutMs && result.outcome == Outcome::kCorrected) {
    std::string version;
    const CorrectionOptions& options = correction.Options();
    result.verification = VerifyAfterLoad(os, result.port, *finish.verifyTimeoutMs, &version,
                                          [&options] { return StopBeforeLoadRequested(options); });
    const bool verified = result.verification->rfind(texts::kVerifiedPrefix, 0) == 0;
    sink.Line(*result.verification + (version.empty() ? "" : " (" + text::Escaped(version) + ")"),
              verified ? LineKind::kLog : LineKind::kError);
  }
  AppendRecord(finish, result, sink);
}

void AppendRecord(const RunFinish& finish, const RunResult& result, LineSink& sink) {
  if (finish.record != nullptr && !finish.record->Append(ToRecord(result)))
    sink.Line(texts::kRecordNotWritten + text::Escaped(finish.record->Path()), LineKind::kProgramError);
  if (finish.runLog != nullptr)
    LogOutcome(*finish.runLog, finish.runLogNamesPort ? "[" + text::Escaped(result.port) + "] " : "", result.port, result.identity,
               result.outcome, result.bytesAcknowledged, result.loadMs);
}

}  // namespace app
