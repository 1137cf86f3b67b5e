/*
 * Wires one run's outputs together: events from the traced platform go to the optional outside
 * listener and, once a log exists, through the compactor into that log. OpenLog must come before
 * Os() and SystemLog() are asked for, since both look at the log at that moment. End writes the
 * closing part, at the latest from the destructor.
 */
#include "app/evidence/run_evidence.h"

#include "app/evidence/run_log_ui.h"
#include "app/flow/record.h"
#include "resources/texts.h"

namespace app {

RunEvidence::RunEvidence(platform::Platform& system, std::string frontEnd, TracePlatform::EventOut alsoTrace)
    : system_(system),
      frontEnd_(std::move(frontEnd)),
      alsoTrace_(std::move(alsoTrace)),
      compactor_([this](const std::string& line) { log_->Trace(line); }),
      tracer_(system, TracePlatform::EventOut([this](const TraceEvent& event) {
                if (alsoTrace_) alsoTrace_(event);
                if (log_) compactor_.Add(event);
              })) {}

RunEvidence::~RunEvidence() { End(); }

RunLog& RunEvidence::OpenLog(const std::filesystem::path& folder, const RunLogHeader& header) {
  log_ = RunLog::Create(folder, header);
  return *log_;
}

bool RunEvidence::OpenRecord(const std::string& path, std::string& reason, LockedAppend::Awaiting awaiting,
                             LockedAppend::StopCount stops) {
  record_ = RecordFile::Open(path, reason, frontEnd_, std::move(awaiting), std::move(stops));
  return record_ != nullptr;
}

platform::Platform& RunEvidence::Os() {
  return alsoTrace_ || log_ ? static_cast<platform::Platform&>(tracer_) : system_;
}

// Only the first call's namesPort counts; later calls return the entry writer already made.
SystemLogEntries& RunEvidence::SystemLog(bool namesPort) {
  // The entry goes to the untraced platform: it is no part of the byte trace.
  if (!systemLog_) systemLog_.emplace(system_, log_.get(), frontEnd_, namesPort);
  return *systemLog_;
}

void RunEvidence::End() {
  if (ended_ || !log_) return;
  ended_ = true;
  // First, so that the trace's last lines stand above the list of ports.
  compactor_.Flush();
  LogPortsTried(*log_, tracer_.Activity());
  log_->Line(texts::kRunLogEnd + LocalIsoTimeNow());
  log_->Close();
}

}  // namespace app
