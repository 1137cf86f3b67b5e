#include "app/cli/cli_run_log.h"

#include <optional>
#include <string>

#include "app/cli/terminal/exit_codes.h"
#include "app/cli/terminal/progress_text.h"
#include "app/evidence/run_log_ui.h"
#include "app/flow/record.h"
#include "resources/texts.h"

namespace app {

CliRunLog::CliRunLog(platform::Platform& system, std::ostream& err, bool trace)
    : system_(system),
      err_(err),
      trace_(trace),
      compactor_([this](const std::string& line) { log_->Trace(line); }),
      tracer_(system, TracePlatform::EventOut([this](const TraceEvent& event) {
                if (trace_) err_ << event.Line() << '\n' << std::flush;
                if (log_) compactor_.Add(event);
              })) {}

void CliRunLog::Open(const std::filesystem::path& folder, const RunLogHeader& header, bool standIn) {
  log_ = RunLog::Create(folder, header);
  if (const std::optional<std::string> failure = log_->TakeFailure()) Say("pinpadfix-cli: " + *failure);
  if (standIn) log_->Line(texts::kStandInFirstLine);
}

platform::Platform& CliRunLog::Os() {
  return trace_ || log_ ? static_cast<platform::Platform&>(tracer_) : system_;
}

// The end of the run in its log, and where the log is: the last line after a failure, or
// the one that says it could not be written.
int CliRunLog::End(int exitCode) {
  if (!log_) return exitCode;
  compactor_.Flush();
  LogPortsTried(*log_, tracer_.Activity());
  log_->Line(texts::kRunLogEnd + LocalIsoTimeNow());
  log_->Close();
  if (const std::optional<std::string> failure = log_->TakeFailure()) {
    Say("pinpadfix-cli: " + *failure);
  } else if (exitCode != kExitCorrected && exitCode != kExitAlreadyCorrected && !log_->Failed()) {
    Say(texts::kRunLogNamed + log_->PathText());
  }
  return exitCode;
}

void CliRunLog::Say(const std::string& line) {
  err_ << (errColumns_ ? Wrapped(line, errColumns_()) : line) << std::endl;
}

}  // namespace app
