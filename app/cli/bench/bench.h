// The service bench: every pinpad found in one pass corrected at once, one worker thread per
// pinpad, each running the same correction flow as the window over its own port. The
// workers' lines go through one output that prefixes them with the port and keeps one
// progress bar per pinpad; each pinpad's end goes to the record and to the final table.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "app/flow/correction.h"
#include "app/cli/terminal/line_sink.h"
#include "app/cli/terminal/run_result.h"
#include "app/cli/terminal/terminal_ui.h"
#include "app/evidence/run_log.h"
#include "app/flow/find_pinpads.h"
#include "platform/platform.h"

namespace app {

// What several workers print, serialised. Log lines go to out (errors to err) as
// "[port] text", on a terminal broken at blanks to its width. Progress goes to err: on a terminal one bar per pinpad,
// the bars kept together below the log and redrawn together, each within the terminal's width; otherwise one line per
// tenth per pinpad. A bar that reaches 100 % ends at once, before the lines about its pinpad's end. A pinpad's silence
// (Ui::Silence) or refusal (Ui::Refused) shows in its bar while it lasts; off a terminal it is one line, when it
// begins.
class BenchOutput {
 public:
  // log: the run log every line is copied into (a pinpad's behind its port); null: none.
  // columns: the terminal's width now, asked at each redraw (empty: 80); each bar takes at
  // most columns - 1, its port kept (BarLine).
  BenchOutput(std::ostream& out, std::ostream& err, bool terminal, RunLog* log = nullptr,
              std::function<std::size_t()> columns = {})
      : out_(out), err_(err), terminal_(terminal), log_(log), columns_(std::move(columns)) {}
  ~BenchOutput();
  BenchOutput(const BenchOutput&) = delete;
  BenchOutput& operator=(const BenchOutput&) = delete;

  void Line(const std::string& port, const std::string& text, bool error);
  // A line of the run as a whole, without a port.
  void Plain(const std::string& text, bool error = false);
  void Progress(const std::string& port, std::int64_t done, std::int64_t total, std::uint32_t elapsedMs);
  void Silence(const std::string& port, const LoadSilence& silence);
  void Refused(const std::string& port, const LoadRefusal& refusal);
  // The search is still waiting for the ports' answers (elapsedMs a multiple of 1,000; 0 once
  // it is over): a terminal gets a line below the bars, redrawn each second, so that the
  // screen moves while the silent ports are waited for.
  void Searching(std::uint32_t elapsedMs);
  // The pinpad's run has ended: its bar leaves the block.
  void EndProgress(const std::string& port);
  // The pinpads whose load is under way (a bar and no end yet), in start order.
  std::vector<std::string> Loading();
  // The width the closing table may take: 79, or less on a narrower terminal.
  std::size_t TableColumns() const;

 private:
  void EraseBars();
  void DrawBars();
  std::string BarOf(const std::string& port, const BarState& bar) const;
  // The port's bar, made when it has none (from its last report, silence cleared).
  BarState& BarFor(const std::string& port);
  // The port's bar leaves the block; on a terminal its last state stays in the log. Called
  // with mutex_ held.
  void EndBar(const std::string& port);
  void Write(std::ostream& stream, const std::string& line);
  std::size_t Columns() const;
  // The port's bar has stood still since began (a silence or a refusal): redrawn, and off a
  // terminal one line when it begins. Called with mutex_ held.
  void Still(const std::string& port, BarState& bar, bool began);

  std::mutex mutex_;
  std::ostream& out_;
  std::ostream& err_;
  bool terminal_;
  RunLog* log_;
  std::function<std::size_t()> columns_;
  // Port and its bar, in start order, for every load under way (drawn on a terminal only).
  std::vector<std::pair<std::string, BarState>> bars_;
  std::size_t drawn_ = 0;  // bar lines on the screen now, the search's line included
  std::string searching_;  // the search's line while it waits; empty once it is over
  std::map<std::string, int> lastTenth_;
  std::set<std::string> finished_;  // ports whose bar ended full, until their run ends
  // Each port's bytes at its last report: a silence after its bar ended (the finish after a
  // failure) shows where the load stopped, not an empty bar.
  std::map<std::string, BarState> last_;
};

// A pinpad's lines through the bench's output, behind its port.
class PortSink final : public LineSink {
 public:
  PortSink(BenchOutput& output, std::string port) : output_(output), port_(std::move(port)) {}
  void Line(const std::string& text, LineKind kind) override { output_.Line(port_, text, kind != LineKind::kLog); }
  void Progress(std::int64_t done, std::int64_t total, std::uint32_t elapsedMs) override {
    output_.Progress(port_, done, total, elapsedMs);
  }
  void Silence(const LoadSilence& silence) override { output_.Silence(port_, silence); }
  void Refused(const LoadRefusal& refusal) override { output_.Refused(port_, refusal); }
  void EndProgress() override { output_.EndProgress(port_); }

 private:
  BenchOutput& output_;
  std::string port_;
};

// One pinpad's correction on its own port, as a single run's (TerminalUi, FinishRun), its
// lines and progress through output. A pinpad found in download mode
// (base.portInDownloadMode) is loaded only with resume; without it, its question and the
// --resume hint are printed and the run ends stopped.
RunResult CorrectOnePinpad(platform::Platform& os, const std::string& port, const CorrectionOptions& base,
                           BenchOutput& output, const RunFinish& finish, bool resume = false);

// The lines of the ports that would not open: the system's text and what to do about it.
// A port with nothing behind it (kNotFound) is left out with skipMissing.
void ReportUnopened(const FoundPinpads& found, BenchOutput& output, bool skipMissing = false);

// The closing table, within columns (79: an 80-column terminal never wraps it): port,
// maker, model (without the identity field's trailing ';'), version before, result
// (ResultName), load time; below a row, why it ended (ReasonName) where that says more than
// the result, and a record line not written. A port too long for its column stands on a line
// of its own above its cells.
std::string ResultTable(const std::vector<RunResult>& results, std::size_t columns = 79);

// 0 when at least one pinpad was found and every one ended corrected or already corrected;
// 4 when any load failed; 3 otherwise. The rows of ports where no pinpad answered count for
// nothing.
int BenchExitCode(const std::vector<RunResult>& results);

// --all: finds every pinpad in one pass (FindPinpads: every pinpad that answers, and those
// left in download mode on the ports that stayed silent) and corrects them at once, each
// finished as finish says as it ends; those in download mode are reported and, with resume,
// loaded with the others. A port where no pinpad answered at all gets its record line as
// soon as the search is over and its row in the table ("sem resposta"), also when no pinpad
// was found anywhere. Returns the exit code. columns: the terminal's width (BenchOutput).
int CorrectAll(platform::Platform& os, const CorrectionOptions& base, std::ostream& out, std::ostream& err,
               bool terminal, const RunFinish& finish, bool resume = false, std::function<std::size_t()> columns = {});

}  // namespace app
