// What one run of any front end leaves behind, wired in one place: the run log with the byte
// trace going into it (shortened, TraceCompactor) through a traced platform, the record file
// and the system log's entries, and at the end the ports tried and the log's last line. The
// front ends decide only where each goes and what to tell their user.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/evidence/record_file.h"
#include "app/evidence/run_log.h"
#include "app/evidence/system_log_records.h"
#include "app/evidence/trace_compactor.h"
#include "app/evidence/trace_platform.h"
#include "platform/platform.h"

namespace app {

class RunEvidence {
 public:
  // Nothing is opened yet. alsoTrace, when given, is told every trace event too (the
  // terminal's --trace); frontEnd is the record's "interface" for the system log's entries.
  RunEvidence(platform::Platform& system, std::string frontEnd, TracePlatform::EventOut alsoTrace = {});
  RunEvidence(const RunEvidence&) = delete;
  RunEvidence& operator=(const RunEvidence&) = delete;
  ~RunEvidence();

  // Creates the run log in folder (RunLog::Create): never fails, but the log may have
  // (Failed, Refused).
  RunLog& OpenLog(const std::filesystem::path& folder, const RunLogHeader& header);
  // Opens the record file at path (RecordFile::Open); false, with the reason, when it cannot.
  bool OpenRecord(const std::string& path, std::string& reason, LockedAppend::Awaiting awaiting = {},
                  LockedAppend::StopCount stops = {});

  // The run log; null before OpenLog.
  RunLog* Log() const { return log_.get(); }
  // Where the run's trace goes; null without a log.
  TraceCompactor* Trace() { return log_ ? &compactor_ : nullptr; }
  // The record file; null when none was opened.
  RecordFile* Record() const { return record_.get(); }
  // The platform the correction runs on: traced when anything takes the trace.
  platform::Platform& Os();
  // Where each pinpad's entry in the system's log goes, naming the run log; namesPort: the
  // run log's line of a lost entry begins with "[port] " (the bench's). Made at the first call.
  SystemLogEntries& SystemLog(bool namesPort = false);

  // The trace's last lines, the ports the run tried, the end line, and the log closed. Once.
  void End();

 private:
  platform::Platform& system_;
  std::string frontEnd_;
  TracePlatform::EventOut alsoTrace_;
  std::unique_ptr<RunLog> log_;
  std::unique_ptr<RecordFile> record_;
  TraceCompactor compactor_;
  TracePlatform tracer_;
  std::optional<SystemLogEntries> systemLog_;
  bool ended_ = false;
};

}  // namespace app
