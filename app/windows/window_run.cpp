#include <memory>
#include <optional>

#include "app/evidence/machine_name.h"
#include "app/evidence/record_file.h"
#include "app/evidence/run_log.h"
#include "app/evidence/run_log_ui.h"
#include "app/evidence/trace_compactor.h"
#include "app/evidence/system_log_records.h"
#include "app/evidence/trace_platform.h"
#include "app/flow/correction.h"
#include "app/flow/package.h"
#include "app/flow/record.h"
#include "app/windows/window_ui.h"
#include "resources/texts.h"
#include "text/escape.h"

namespace app {

WindowUi::Evidence WindowUi::DefaultEvidence() { return Evidence{DefaultRunLogFolder(), DefaultRecordPath()}; }

ClickGuard::Result WindowUi::RunCorrection(platform::Platform& os) {
  if (!guard_.Running()) clock_ = &os;
  if (!evidence_ || guard_.Running())
    return guard_.Click(*this, [this, &os] { return Correction(os, *this).Run(); });

  const std::unique_ptr<RunLog> log = RunLog::Create(
      evidence_->runLogFolder,
      RunLogHeader{"pinpadfix", kFrontEndWindow, LocalIsoTimeNow(), MachineName(), Summarise(EmbeddedPackage())});
  TraceCompactor compactor([&log](const std::string& line) { log->Trace(line); });
  TracePlatform traced(os, TracePlatform::EventOut([&compactor](const TraceEvent& event) { compactor.Add(event); }));
  RunLogUi ui(*this, log.get(), os, RunLogUi::WindowMode());
  // Checked before the run, as the bench does, so that a record that cannot be kept is said
  // in this run's log and not after its box.
  std::string reason = texts::kNoStateFolder;
  std::unique_ptr<RecordFile> record;
  // Another program holding the record is said in the window's log while it is waited for.
  const RecordSink::Awaiting awaiting = [this, &log](const std::string& line) {
    log->Line(line);
    AddLogLine(line);
  };
  if (!evidence_->recordPath.empty())
    record = RecordFile::Open(evidence_->recordPath, reason, kFrontEndWindow, awaiting);
  const auto recordFailure = [this, &reason] {
    return texts::kWindowRecordNotWritten +
           (evidence_->recordPath.empty() ? std::string() : texts::kRunLogIn + text::Escaped(evidence_->recordPath)) + ": " + reason;
  };
  if (!record) ui.AddAtStart(recordFailure());

  // The run's end goes to the system's log too, whether or not the record file could be kept.
  SystemLogEntries systemLog(os, log.get(), kFrontEndWindow);

  std::optional<Correction> correction;
  const ClickGuard::Result result = guard_.Click(ui, [&] { return correction.emplace(traced, ui).Run(); });
  if (correction) {
    ui.Finish(*correction, result.outcome, &compactor);
    const CorrectionRecord kept = ui.Record(*correction, result.outcome);
    if (record && !record->Append(kept, &reason, awaiting)) {
      log->Line(recordFailure());
      AddLogLine(recordFailure());
    }
    systemLog.Send(kept);
  }
  compactor.Flush();
  LogPortsTried(*log, traced.Activity());
  log->Line(texts::kRunLogEnd + LocalIsoTimeNow());
  log->Close();
  return result;
}

}  // namespace app
