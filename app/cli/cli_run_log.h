// The evidence of one pinpadfix-cli run (RunEvidence), from its opening to its closing: the
// run log with its header and the stand-in's line, the byte trace that goes into it and,
// with --trace, in full to standard error, the record file; at the end, where the log is
// after a failure (or why it could not be written). Every correcting mode (the single run,
// --all, --watch) opens and closes its evidence through one of these.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "app/evidence/run_evidence.h"
#include "app/evidence/run_log.h"
#include "app/evidence/trace_compactor.h"
#include "platform/platform.h"

namespace app {

class CliRunLog {
 public:
  // Nothing is written until Open; without it the run has no log (--no-run-log), and the
  // platform is traced only with trace.
  CliRunLog(platform::Platform& system, std::ostream& err, bool trace, const char* frontEnd);
  CliRunLog(const CliRunLog&) = delete;
  CliRunLog& operator=(const CliRunLog&) = delete;

  // Creates the log in folder; a failure to is said on err at once (the run goes on). With
  // standIn the log's first line is the stand-in's, as on the terminal. False when a folder
  // on the way, or the file, was refused (RunLog::Refused): the run must not begin.
  bool Open(const std::filesystem::path& folder, const RunLogHeader& header, bool standIn);

  // The run's evidence: its record file, its system log's entries.
  RunEvidence& Evidence() { return evidence_; }
  // The log; null without one.
  RunLog* Log() const { return evidence_.Log(); }
  // Where a run's trace goes: the compactor; null without a log.
  TraceCompactor* Trace() { return evidence_.Trace(); }
  // The platform the correction runs on: traced when anything takes the trace.
  platform::Platform& Os() { return evidence_.Os(); }

  // Closes the log with the run's end and returns exitCode. After a run that did not end
  // corrected, err names the log's file.
  int End(int exitCode);
  // err is a terminal of that width now: the lines said on it are broken at blanks to it.
  void WrapErr(std::function<std::size_t()> columns) { errColumns_ = std::move(columns); }

 private:
  // A line said on err, wrapped where err is a terminal.
  void Say(const std::string& line);

  std::ostream& err_;
  std::function<std::size_t()> errColumns_;
  RunEvidence evidence_;
};

}  // namespace app
