// The system's log beside the record: each pinpad's run, as it ends and its record line is
// made, also leaves one entry in the system's log (platform::Platform::WriteSystemLog), for
// the shop's IT, who collect those logs from every machine and never see the per-user files.
// The entry is evidence only: writing it can neither fail the record nor change the run.
#pragma once

#include <string>

#include "app/evidence/run_log.h"
#include "app/flow/record.h"
#include "platform/platform.h"

namespace app {

// The entry's text (texts::kSystemLog*): the outcome and why the run ended, the port, the model and the version
// read, the verification and the run log's path. Every field from outside (the port's name,
// the pinpad's texts, the path) is escaped as the terminal shows it (EscapedIdentity), so
// it is one line without control characters.
std::string SystemLogEntry(const CorrectionRecord& record, const RunLog* runLog);

// An information for a run that ended corrected or already corrected, an error otherwise.
platform::SystemLogSeverity SystemLogSeverityOf(const CorrectionRecord& record);

class SystemLogRecords final : public RecordSink {
 public:
  // inner: the record file, or null when the run keeps none (the entry is still written).
  // runLog: the run's log whose path the entry names, or null.
  SystemLogRecords(RecordSink* inner, platform::Platform& os, const RunLog* runLog)
      : inner_(inner), os_(os), runLog_(runLog) {}

  // Writes the entry, then appends to the record file: its result (true without one).
  bool Append(const CorrectionRecord& record, std::string* reason = nullptr, const Awaiting& awaiting = {}) override;
  const std::string& Path() const override;

 private:
  RecordSink* inner_;
  platform::Platform& os_;
  const RunLog* runLog_;
};

}  // namespace app
