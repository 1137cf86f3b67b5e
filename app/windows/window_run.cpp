#include <memory>
#include <optional>

#include "app/evidence/machine_name.h"
#include "app/evidence/record_file.h"
#include "app/evidence/run_evidence.h"
#include "app/evidence/run_log.h"
#include "app/evidence/run_log_ui.h"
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
  if (!evidence_ || guard_.Running()) return guard_.Click(*this, [this, &os] { return Correction(os, *this).Run(); });

  RunEvidence evidence(os, kFrontEndWindow);
  RunLog& log = evidence.OpenLog(evidence_->runLogFolder, RunLogHeader{"pinpadfix", kFrontEndWindow, LocalIsoTimeNow(),
                                                                       MachineName(), Summarise(EmbeddedPackage())});
  RunLogUi ui(*this, &log, os, RunLogUi::WindowMode());
  // Checked before the run, as the bench does, so that a record that cannot be kept is said
  // in this run's log and not after its box.
  std::string reason = texts::kNoStateFolder;
  // Another program holding the record is said in the window's log while it is waited for.
  const RecordSink::Awaiting awaiting = [this, &log](const std::string& line) {
    log.Line(line);
    AddLogLine(line);
  };
  if (!evidence_->recordPath.empty()) evidence.OpenRecord(evidence_->recordPath, reason, awaiting);
  const auto recordFailure = [this, &reason] {
    return texts::kWindowRecordNotWritten +
           (evidence_->recordPath.empty() ? std::string() : texts::kRunLogIn + text::Escaped(evidence_->recordPath)) +
           ": " + reason;
  };
  if (evidence.Record() == nullptr) ui.AddAtStart(recordFailure());

  std::optional<Correction> correction;
  const ClickGuard::Result result = guard_.Click(ui, [&] { return correction.emplace(evidence.Os(), ui).Run(); });
  if (correction) {
    ui.Finish(*correction, result.outcome, evidence.Trace());
    const CorrectionRecord kept = ui.Record(*correction, result.outcome);
    if (evidence.Record() != nullptr && !evidence.Record()->Append(kept, &reason, awaiting)) {
      log.Line(recordFailure());
      AddLogLine(recordFailure());
    }
    // The run's end goes to the system's log too, whether or not the record file could be kept.
    evidence.SystemLog().Send(kept);
  }
  evidence.End();
  return result;
}

}  // namespace app
