// The correction flow in a terminal, the same for a single run and for each pinpad of the
// bench: the log as lines, each box as its title and text on one line (errors on standard
// error) with the notice's hint behind it, the load's progress, and --resume's answer to the
// one question. Where the lines go is the sink's business (line_sink.h). Then the end of a
// run, also the same for both: the check after a load and the record line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/cli/terminal/line_sink.h"
#include "app/evidence/run_log.h"
#include "app/evidence/system_log_records.h"
#include "app/evidence/trace_compactor.h"
#include "app/cli/terminal/run_result.h"
#include "app/flow/correction.h"
#include "app/flow/record.h"
#include "app/flow/ui.h"
#include "platform/platform.h"

namespace app {

class TerminalUi final : public Ui {
 public:
  // What the run does goes into result as it happens (load time, bytes, the failure's text).
  // resume: the answer to "load the pinpad left in download mode?", given beforehand.
  TerminalUi(platform::Platform& os, LineSink& sink, RunResult& result, bool resume)
      : os_(os), sink_(sink), result_(result), resume_(resume) {}

  void BeginRun() override;
  void AddLogLine(const std::string& line) override;
  void Progress(std::int64_t done, std::int64_t total) override;
  void Silence(const LoadSilence& silence) override { sink_.Silence(silence); }
  void Refused(const LoadRefusal& refusal) override { sink_.Refused(refusal); }
  void Searching(std::uint32_t elapsedMs) override { sink_.Searching(elapsedMs); }
  void LoadStarts() override;
  void LoadEnds() override;
  void ShowNotice(const Notice& notice) override;
  // Nobody is asked at a terminal, which may be a script's: the answer was given
  // beforehand with --resume, and without it the run ends with the hint.
  bool Confirm(const Notice& question) override;
  void EndRun() override;
  // Nothing to process, and nobody to close a window.
  bool KeepWaiting() override { return true; }
  bool ProcessesMessages() const override { return false; }

 private:
  platform::Platform& os_;
  LineSink& sink_;
  RunResult& result_;
  bool resume_;
  std::optional<std::uint32_t> firstProgressMs_;
  std::uint32_t beganMs_ = 0;
  std::optional<std::uint32_t> loadStartMs_;
};

// How a run is finished.
struct RunFinish {
  std::optional<std::uint32_t> verifyTimeoutMs;  // check the pinpad after a successful load
  RecordSink* record = nullptr;                  // where the run's record line goes; null: nowhere
  // Where the run's port, identity and outcome go (its lines reach it through the sink);
  // null: nowhere. On the bench each pinpad's lines there begin with "[port] ".
  RunLog* runLog = nullptr;
  bool runLogNamesPort = false;
  // The run log's trace, which tells how the last data packet went; null: none.
  TraceCompactor* trace = nullptr;
  // Where each pinpad's entry in the system's log goes, after its record and summary; null: nowhere.
  SystemLogEntries* systemLog = nullptr;
};

// After correction has run: result takes the run's port (when it has one), the identity read
// and the SHA-256 of the package bytes the correction loads; a successful load is checked
// (VerifyAfterLoad on os, which a stop of the correction's options ends), after a line that
// says what is awaited and for how long, and the check's line goes to sink; then the record line is appended, and a
// line on sink says when it could not be written; then the run's end goes to the run log.
void FinishRun(platform::Platform& os, const Correction& correction, const RunFinish& finish, RunResult& result,
               LineSink& sink);

// Appends result's record line where finish says (nowhere without a record); a line on sink
// says when it could not be written, naming the file and the reason, and result is marked;
// then the run's end and summary go to the run log, and last its entry to the system's log.
void AppendRecord(const RunFinish& finish, RunResult& result, LineSink& sink);

}  // namespace app
