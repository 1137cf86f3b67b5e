// A front end's app::Ui with the run log beside it: every call is passed on to the front end
// and what it says goes into the run log too (log lines, notices with the system's error,
// the question and its answer, the load's progress by tenths). It also keeps what the
// record of a window's run needs. With no log (null) it only passes the calls on and keeps
// those facts.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/evidence/run_log.h"
#include "app/evidence/trace_compactor.h"
#include "app/evidence/trace_platform.h"
#include "app/flow/correction.h"
#include "app/flow/record.h"
#include "app/flow/ui.h"
#include "platform/platform.h"

namespace app {

class RunLogUi final : public Ui {
 public:
  struct Mode {
    // Put before each line in the log: the bench's "[port] ", so each pinpad's lines are told
    // apart in the one log of the program's run.
    std::string prefix;
    // Whether the log lines and the notices' title and text are written here. The terminal
    // copies every line it prints into the log itself (its hints and checks too), and so
    // these only add the system's error behind a notice.
    bool writesLines = true;
    // The window: its log ends with the line naming the file (or saying it could not be
    // written), put in before the run's closing box, or at its end when there is none.
    bool namesFileInUi = false;
  };
  // The windows': every line and notice written here, the file named in the window's log.
  static Mode WindowMode() {
    Mode mode;
    mode.namesFileInUi = true;
    return mode;
  }
  // The terminal's: its lines reach the log through its sink; prefix as above.
  static Mode TerminalMode(std::string prefix = {}) {
    Mode mode;
    mode.prefix = std::move(prefix);
    mode.writesLines = false;
    return mode;
  }

  RunLogUi(Ui& inner, RunLog* log, platform::Platform& os, Mode mode)
      : inner_(inner), log_(log), os_(os), mode_(std::move(mode)) {}

  // Lines for the front end's log right after the run begins (a window clears its log then):
  // what went wrong before it, such as a record file that cannot be written.
  void AddAtStart(std::string line) { atStart_.push_back(std::move(line)); }

  void BeginRun() override;
  void AddLogLine(const std::string& line) override;
  void Progress(std::int64_t done, std::int64_t total) override;
  // The trace shows each packet sent again: nothing more goes into the log.
  void Silence(const LoadSilence& silence) override { inner_.Silence(silence); }
  // Passed on, and the last one until the load's end kept: a load that ends on a refusing
  // pinpad tells in its summary which packet it gave up on and how many times it was refused
  // (not the finish that follows a transfer given up on).
  void Refused(const LoadRefusal& refusal) override {
    if (!loadEnded_) lastRefusal_ = refusal;
    inner_.Refused(refusal);
  }
  void Searching(std::uint32_t elapsedMs) override { inner_.Searching(elapsedMs); }
  void LoadStarts() override;
  void LoadEnds() override;
  void ShowNotice(const Notice& notice) override;
  bool Confirm(const Notice& question) override;
  void EndRun() override;
  bool KeepWaiting() override { return inner_.KeepWaiting(); }
  bool ProcessesMessages() const override { return inner_.ProcessesMessages(); }

  // After the run: its port, the identity as read (control characters as \xNN, as the
  // terminal shows them) and the outcome, with the bytes acknowledged and the load's time;
  // then the summary at the top of the log, told by trace where the load's packets went.
  void Finish(const Correction& correction, Outcome outcome, const TraceCompactor* trace = nullptr);
  // The record line of that run, for a front end that keeps no result of its own (the windows).
  // (The record file adds the machine and the front end.)
  CorrectionRecord Record(const Correction& correction, Outcome outcome) const;

 private:
  void Log(const std::string& line);
  void NameFile();
  // Shows a box through box, and counts the time it sat open.
  void Shown(const std::function<void()>& box);

  Ui& inner_;
  RunLog* log_;
  platform::Platform& os_;
  Mode mode_;
  std::vector<std::string> atStart_;
  bool fileNamed_ = false;
  // What the record keeps, as the terminal's result does.
  std::string startTime_;
  std::int64_t bytesAcknowledged_ = 0;
  std::optional<std::uint32_t> firstProgressMs_;
  std::optional<std::uint32_t> loadStartMs_;
  std::optional<std::uint32_t> loadMs_;
  std::uint32_t beganMs_ = 0;
  std::optional<std::uint32_t> runMs_;  // the run's work: from BeginRun to EndRun less boxesMs_
  std::uint32_t boxesMs_ = 0;           // the time the front end's boxes sat open
  std::int64_t bytesTotal_ = 0;
  std::string failureText_;
  int lastTenth_ = -1;
  std::optional<LoadRefusal> lastRefusal_;
  bool loadEnded_ = false;
};

// The end of one pinpad's run in the log, each line behind prefix: its port, the identity as
// read (EscapedIdentity) and the outcome, with the bytes acknowledged and the load's time,
// and why it ended ("Resultado: falha na carga (...); motivo: falha na carga").
void LogOutcome(RunLog& log, const std::string& prefix, const std::string& port,
                const std::optional<PinpadIdentity>& identity, Outcome outcome, EndReason reason,
                std::int64_t bytesAcknowledged, const std::optional<std::uint32_t>& loadMs);

// The ports the run opened or tried, one line each, from the trace: opened and the bytes
// that went each way, or the system's reason it would not open.
void LogPortsTried(RunLog& log, const std::vector<PortActivity>& ports);

// An identity text (UTF-8, as converted from the pinpad's code page) as every output shows
// it: text::Escaped.
std::string EscapedIdentity(const std::string& utf8Block);

}  // namespace app
