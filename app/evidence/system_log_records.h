// The system's log beside the record: each pinpad's run, once its record line and its
// summary are written, also leaves one entry in the system's log
// (platform::Platform::WriteSystemLog), for the shop's IT, who collect those logs from every
// machine and never see the per-user files. The entry is evidence only: writing it can
// neither fail the record nor change the run, and a log service that does not take it in
// time loses the entry alone (the run log says so).
#pragma once

#include <cstddef>
#include <string>

#include "app/evidence/run_log.h"
#include "app/flow/record.h"
#include "platform/platform.h"

namespace app {

// What a collector keeps of one datagram (rsyslog's default message size), the entry's
// header ("<PRI>Mmm dd hh:mm:ss pinpadfix[PID]: @cee:") left room for.
inline constexpr std::size_t kSystemLogEntryBytes = 8192;
inline constexpr std::size_t kSystemLogFieldsBytes = kSystemLogEntryBytes - 96;

// The entry's sentence (texts::kSystemLog*): the outcome and why the run ended, the port,
// the model and the version read, the verification and the run log's path. Every field from
// outside (the port's name, the pinpad's texts, the path) is escaped as the terminal shows
// it (EscapedIdentity), its "|" too, so it is one line without control characters whose
// " | " separate fields only.
std::string SystemLogEntry(const CorrectionRecord& record, const RunLog* runLog);

// The entry's fields: one JSON object of ASCII only (every other character as \uXXXX),
// first "msg", the sentence, then exactly the members of the record's line (RecordLine) with
// their values. At most maxBytes: the longest texts are cut, each ending in "…", until it
// fits; the object stays whole.
std::string SystemLogFields(const CorrectionRecord& record, const std::string& sentence,
                            std::size_t maxBytes = kSystemLogFieldsBytes);

// An information for a run that ended corrected or already corrected, an error otherwise.
platform::SystemLogSeverity SystemLogSeverityOf(const CorrectionRecord& record);

// The entries of one run's pinpads.
class SystemLogEntries {
 public:
  // runLog: the run's log whose path the entry names and which is told of a lost entry, or
  // null. frontEnd: the record's "interface", for records that leave it empty (as the record
  // file stamps its lines, with the machine's name). namesPort: the run log's line of a lost
  // entry begins with "[port] " (the bench's).
  SystemLogEntries(platform::Platform& os, RunLog* runLog, std::string frontEnd, bool namesPort = false);

  // Sends record's entry. Nothing it meets reaches the caller, not even running out of memory.
  void Send(const CorrectionRecord& record);

 private:
  platform::Platform& os_;
  RunLog* runLog_;
  std::string machine_;
  std::string frontEnd_;
  bool namesPort_;
};

}  // namespace app
