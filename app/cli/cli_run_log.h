// The run log of one pinpadfix-cli run, from its opening to its closing: the file with its
// header and the stand-in's line, the byte trace that goes into it (shortened, TraceCompactor)
// and, with --trace, in full to standard error; at the end, the ports tried, the end line,
// and where the log is after a failure (or why it could not be written). Every correcting
// mode (the single run, --all, --watch) opens and closes its log through one of these.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "app/evidence/run_log.h"
#include "app/evidence/trace_compactor.h"
#include "app/evidence/trace_platform.h"
#include "platform/platform.h"

namespace app {

class CliRunLog {
 public:
  // Nothing is written until Open; without it the run has no log (--no-run-log), and the
  // platform is traced only with trace.
  CliRunLog(platform::Platform& system, std::ostream& err, bool trace);
  CliRunLog(const CliRunLog&) = delete;
  CliRunLog& operator=(const CliRunLog&) = delete;

  // Creates the log in folder; a failure to is said on err at once (the run goes on). With
  // standIn the log's first line is the stand-in's, as on the terminal.
  void Open(const std::filesystem::path& folder, const RunLogHeader& header, bool standIn);

  // The log; null without one.
  RunLog* Log() const { return log_.get(); }
  // Where a run's trace goes: the compactor; null without a log.
  TraceCompactor* Trace() { return log_ ? &compactor_ : nullptr; }
  // The platform the correction runs on: traced when anything takes the trace.
  platform::Platform& Os();

  // Closes the log with the run's end and returns exitCode. After a run that did not end
  // corrected, err names the log's file.
  int End(int exitCode);
  // err is a terminal of that width now: the lines said on it are broken at blanks to it.
  void WrapErr(std::function<std::size_t()> columns) { errColumns_ = std::move(columns); }

 private:
  platform::Platform& system_;
  // A line said on err, wrapped where err is a terminal.
  void Say(const std::string& line);

  std::ostream& err_;
  std::function<std::size_t()> errColumns_;
  bool trace_;
  std::unique_ptr<RunLog> log_;
  TraceCompactor compactor_;
  TracePlatform tracer_;
};

}  // namespace app
