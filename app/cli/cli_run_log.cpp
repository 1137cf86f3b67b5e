#include "app/cli/cli_run_log.h"

#include <optional>
#include <string>

#include "app/cli/terminal/exit_codes.h"
#include "app/cli/terminal/progress_text.h"
#include "resources/texts.h"

namespace app {

CliRunLog::CliRunLog(platform::Platform& system, std::ostream& err, bool trace, const char* frontEnd)
    : err_(err),
      evidence_(system, frontEnd,
                trace ? TracePlatform::EventOut([&err](const TraceEvent& event) {
                  err << event.Line() << '\n' << std::flush;
                })
                      : TracePlatform::EventOut()) {}

bool CliRunLog::Open(const std::filesystem::path& folder, const RunLogHeader& header, bool standIn) {
  RunLog& log = evidence_.OpenLog(folder, header);
  if (const std::optional<std::string> failure = log.TakeFailure()) Say("pinpadfix-cli: " + *failure);
  if (log.Refused()) return false;
  if (standIn) log.Line(texts::kStandInFirstLine);
  return true;
}

// The end of the run in its log, and where the log is: the last line after a failure, or
// the one that says it could not be written.
int CliRunLog::End(int exitCode) {
  RunLog* const log = evidence_.Log();
  if (log == nullptr) return exitCode;
  evidence_.End();
  if (const std::optional<std::string> failure = log->TakeFailure()) {
    Say("pinpadfix-cli: " + *failure);
  } else if (exitCode != kExitCorrected && exitCode != kExitAlreadyCorrected && !log->Failed()) {
    Say(texts::kRunLogNamed + log->PathText());
  }
  return exitCode;
}

void CliRunLog::Say(const std::string& line) {
  err_ << (errColumns_ ? Wrapped(line, errColumns_()) : line) << std::endl;
}

}  // namespace app
