#include "app/cli/bench/bench.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>

#include "app/cli/terminal/exit_codes.h"
#include "app/cli/terminal/progress_text.h"
#include "app/evidence/run_log_ui.h"
#include "app/flow/click_guard.h"
#include "app/flow/load_progress.h"
#include "app/flow/port_description.h"
#include "app/flow/package.h"
#include "resources/texts.h"
#include "serial/serial.h"
#include "text/escape.h"
#include "text/number_format.h"

namespace app {
namespace {

// The closing table's width at most, so that a terminal of 80 columns never wraps it.
constexpr std::size_t kTableColumns = 79;

}  // namespace

BenchOutput::~BenchOutput() {
  std::lock_guard<std::mutex> lock(mutex_);
  EraseBars();
}

void BenchOutput::EraseBars() {
  if (!terminal_ || drawn_ == 0) return;
  // Up to the first bar, then clear to the end of the screen.
  err_ << "\x1b[" << drawn_ << "A\r\x1b[J" << std::flush;
  drawn_ = 0;
}

void BenchOutput::DrawBars() {
  if (!terminal_) return;
  for (const auto& [port, bar] : bars_) err_ << BarOf(port, bar) << "\x1b[K\n";
  if (!searching_.empty()) err_ << searching_ << "\x1b[K\n";
  err_ << std::flush;
  drawn_ = bars_.size() + (searching_.empty() ? 0 : 1);
}

void BenchOutput::Searching(std::uint32_t elapsedMs) {
  if (!terminal_) return;
  std::lock_guard<std::mutex> lock(mutex_);
  EraseBars();
  const std::size_t columns = Columns();
  searching_ = elapsedMs == 0 ? std::string() : CutToColumns(SearchingText(elapsedMs), columns > 1 ? columns - 1 : 1);
  DrawBars();
}

std::size_t BenchOutput::Columns() const {
  return TerminalColumns(columns_ ? std::optional<std::size_t>(columns_()) : std::nullopt, nullptr);
}

std::string BenchOutput::BarOf(const std::string& port, const BarState& bar) const {
  // Each bar one row: a row that wrapped would take two, and the redraw, which goes up one
  // row per bar, would leave the rest on the screen each time.
  return BarLine("[" + text::Escaped(port) + "] ", bar, Columns());
}

BarState& BenchOutput::BarFor(const std::string& port) {
  for (auto& [name, bar] : bars_)
    if (name == port) return bar;
  BarState fresh;
  if (const auto it = last_.find(port); it != last_.end()) fresh = it->second;
  fresh.silence = {};
  fresh.refusal = {};
  return bars_.emplace_back(port, fresh).second;
}

void BenchOutput::Write(std::ostream& stream, const std::string& line) {
  if (log_ != nullptr) log_->Line(line);
  EraseBars();
  // On a terminal a line wider than it is broken at blanks: one the terminal wrapped itself
  // would cut words, and the bars' redraw counts rows.
  stream << (terminal_ ? Wrapped(line, Columns()) : line) << std::endl;
  DrawBars();
}

void BenchOutput::Line(const std::string& port, const std::string& text, bool error) {
  std::lock_guard<std::mutex> lock(mutex_);
  Write(error ? err_ : out_, "[" + text::Escaped(port) + "] " + text);
}

void BenchOutput::Plain(const std::string& text, bool error) {
  std::lock_guard<std::mutex> lock(mutex_);
  Write(error ? err_ : out_, text);
}

void BenchOutput::Progress(const std::string& port, std::int64_t done, std::int64_t total, std::uint32_t elapsedMs) {
  if (total <= 0) return;
  const int percent = static_cast<int>(done * 100 / total);
  std::lock_guard<std::mutex> lock(mutex_);
  const bool full = done >= total;
  if (full && finished_.count(port) != 0) return;  // its bar already ended full
  finished_.erase(port);
  EraseBars();
  BarFor(port) = last_[port] = BarState{done, total, elapsedMs, {}, {}};
  DrawBars();
  if (!terminal_) {
    auto [tenth, fresh] = lastTenth_.try_emplace(port, -1);
    if (tenth->second != percent / 10) {
      tenth->second = percent / 10;
      err_ << "[" << text::Escaped(port) << "] Carga: " << ProgressText(done, total, elapsedMs) << std::endl;
    }
  }
  // Every byte is in: the bar leaves the block now, finished, so that it stands above the
  // lines that tell how this pinpad's load ended.
  if (full) {
    EndBar(port);
    finished_.insert(port);
  }
}

void BenchOutput::Silence(const std::string& port, const LoadSilence& silence) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (finished_.count(port) != 0) return;  // its bar ended full; the end's lines follow
  EraseBars();
  BarState& bar = BarFor(port);
  const bool began = bar.silence.silentMs == 0;
  bar.silence = silence;
  if (silence.silentMs != 0) bar.refusal = {};
  Still(port, bar, began && silence.silentMs != 0);
}

void BenchOutput::Refused(const std::string& port, const LoadRefusal& refusal) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (finished_.count(port) != 0) return;
  EraseBars();
  BarState& bar = BarFor(port);
  const bool began = bar.refusal.times == 0;
  bar.refusal = refusal;
  bar.silence = {};
  Still(port, bar, began);
}

void BenchOutput::Still(const std::string& port, BarState& bar, bool began) {
  DrawBars();
  // Off a terminal it is one line, when it begins, as the bytes are one per tenth.
  if (!terminal_ && began) err_ << "[" << text::Escaped(port) << "] Carga: " << BarText(bar) << std::endl;
}

std::size_t BenchOutput::TableColumns() const {
  return terminal_ ? std::min(kTableColumns, Columns() > 1 ? Columns() - 1 : 1) : kTableColumns;
}

std::vector<std::string> BenchOutput::Loading() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> ports;
  for (const auto& [port, bar] : bars_) ports.push_back(port);
  return ports;
}

void BenchOutput::EndProgress(const std::string& port) {
  std::lock_guard<std::mutex> lock(mutex_);
  finished_.erase(port);
  EndBar(port);
}

void BenchOutput::EndBar(const std::string& port) {
  for (auto it = bars_.begin(); it != bars_.end(); ++it) {
    if (it->first != port) continue;
    // On a terminal the last state of the bar stays in the log as a line of its own.
    const std::string last = BarOf(it->first, it->second);
    EraseBars();
    bars_.erase(it);
    if (terminal_) err_ << last << std::endl;
    DrawBars();
    lastTenth_.erase(port);
    return;
  }
}

RunResult CorrectOnePinpad(platform::Platform& os, const std::string& port, const CorrectionOptions& base,
                           BenchOutput& output, const RunFinish& finish, bool resume) {
  RunResult result;
  result.port = port;
  result.startTime = LocalIsoTimeNow();
  CorrectionOptions options = base;
  options.port = port;
  // In --watch a port sees many pinpads: each one's trace has the port's whole share.
  if (finish.trace != nullptr) finish.trace->BeginRun(port);
  PortSink sink(output, port);
  TerminalUi terminal(os, sink, result, resume);
  // The output copies the lines into the run log; this adds what they leave out (the
  // system's error behind a notice, the load by tenths).
  RunLogUi ui(terminal, finish.runLog, os, RunLogUi::TerminalMode("[" + text::Escaped(port) + "] "));
  Correction correction(os, ui, options);
  // As in the single run: a library error ends this pinpad's run in a notice, and the
  // other workers go on.
  ClickGuard guard;
  result.outcome = guard.Click(ui, [&correction] { return correction.Run(); }).outcome;
  FinishRun(os, correction, finish, result, sink);
  return result;
}

void ReportUnopened(const FoundPinpads& found, BenchOutput& output, bool skipMissing) {
  for (const FoundPinpads::Unopened& u : found.unopened) {
    if (skipMissing && u.failure == platform::OpenFailure::kNotFound) continue;
    output.Line(u.port,
                std::string(texts::kOpenErrorTitle) + ": " + OpenFailureText(u.failure, u.reason) +
                    (u.holder ? std::string("; ") + texts::kListHeldBy + HolderText(*u.holder) : std::string()),
                true);
    const std::string hint = OpenFailureHint(u.failure);
    if (!hint.empty()) output.Line(u.port, texts::kHintPrefix + hint, true);
  }
}

namespace {

// Width on the screen of UTF-8 text: one column per code point.
std::size_t Columns(const std::string& text) {
  std::size_t count = 0;
  for (const char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;  // not a continuation byte
  return count;
}

// "VX810;" as the identity field has it (and the record keeps it), "VX810" in the table.
std::string TableModel(std::string model) {
  while (!model.empty() && model.back() == ';') model.pop_back();
  return model;
}

// The digest of the package the bench loads, for the record lines of pinpads it never loaded.
std::string PackageDigest(const CorrectionOptions& base) {
  if (base.packageSha256) return *base.packageSha256;
  return Summarise(base.package ? std::string_view(*base.package)
                                : AsBytes(base.findEmbedded(base.profile.packageResource)))
      .sha256;
}

// A row that no run of the pinpad's own fills: its port, the moment, and the digest of the
// package the bench would have loaded.
RunResult RowWithoutRun(const std::string& port, const std::string& startTime, const std::string& sha256) {
  RunResult result;
  result.port = port;
  result.startTime = startTime;
  result.packageSha256 = sha256;
  return result;
}

// The rows of the ports where no pinpad answered, finished at once: each gets its record
// line now, with the digest of the package the bench would have loaded.
std::vector<RunResult> NoAnswerResults(const std::vector<std::string>& ports, const CorrectionOptions& base,
                                       BenchOutput& output, const RunFinish& finish) {
  std::vector<RunResult> results;
  if (ports.empty()) return results;
  const std::string sha256 = PackageDigest(base);
  const std::string now = LocalIsoTimeNow();
  for (const std::string& port : ports) {
    RunResult& result = results.emplace_back(RowWithoutRun(port, now, sha256));
    result.noAnswer = true;
    result.reason = EndReason::kNoAnswer;
    PortSink sink(output, port);
    // Named now, and not only in the closing table.
    sink.Line(texts::kBenchPortSilent, LineKind::kLog);
    AppendRecord(finish, result, sink);
  }
  return results;
}

std::string Seconds(const std::optional<std::uint32_t>& ms) { return ms ? text::DurationText(*ms) : "-"; }

constexpr std::size_t kCellGap = 2;

}  // namespace

std::string ResultTable(const std::vector<RunResult>& results, std::size_t columns) {
  struct Row {
    std::vector<std::string> cells;
    std::vector<std::string> notes;
  };
  std::vector<Row> rows{{{"Porta", "Fabricante", "Modelo", "Versão", "Resultado", "Carga"}, {}}};
  for (const RunResult& r : results) {
    const PinpadIdentity none;
    const PinpadIdentity& id = r.identity ? *r.identity : none;
    Row& row = rows.emplace_back();
    const std::string result = ResultName(r);
    row.cells = {text::Escaped(r.port),
                 EscapedIdentity(id.maker),
                 EscapedIdentity(TableModel(id.model)),
                 EscapedIdentity(id.version),
                 result,
                 Seconds(r.loadMs)};
    const std::string reason = ReasonName(r.noAnswer ? EndReason::kNoAnswer : r.reason);
    if (reason != result) row.notes.push_back(texts::kTableReason + reason);
    if (r.recordNotWritten) row.notes.push_back(texts::kRecordNotWrittenMark);
  }
  std::vector<std::size_t> widths(rows.front().cells.size(), 0);
  for (const Row& row : rows)
    for (std::size_t i = 1; i < row.cells.size(); ++i) widths[i] = std::max(widths[i], Columns(row.cells[i]));
  std::size_t rest = 0;
  for (std::size_t i = 1; i < widths.size(); ++i) rest += widths[i] + kCellGap;
  const std::size_t portRoom = rest + kCellGap < columns ? columns - rest - kCellGap : 0;
  for (const Row& row : rows) {
    const std::size_t port = Columns(row.cells[0]);
    if (port <= portRoom) widths[0] = std::max(widths[0], port);
  }
  std::string table;
  for (const Row& row : rows) {
    std::string line;
    std::size_t first = 0;
    if (Columns(row.cells[0]) > widths[0]) {
      table += row.cells[0] + "\n";
      line = std::string(widths[0] + kCellGap, ' ');
      first = 1;
    }
    for (std::size_t i = first; i < row.cells.size(); ++i) {
      line += row.cells[i];
      if (i + 1 < row.cells.size()) line += std::string(widths[i] - Columns(row.cells[i]) + kCellGap, ' ');
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    table += line + "\n";
    for (const std::string& note : row.notes) table += "  " + note + "\n";
  }
  return table;
}

int BenchExitCode(const std::vector<RunResult>& results) {
  bool allGood = true;
  bool anyPinpad = false;
  for (const RunResult& r : results) {
    if (r.noAnswer) continue;  // no pinpad there: neither a failure nor a correction
    anyPinpad = true;
    if (r.outcome == Outcome::kLoadFailed) return kExitLoadFailed;
    allGood = allGood && EndsProgram(r.outcome);
  }
  return anyPinpad && allGood ? kExitCorrected : kExitStopped;
}

namespace {

void PrintTable(const std::vector<RunResult>& results, BenchOutput& output) {
  std::string table = ResultTable(results, output.TableColumns());
  table.pop_back();  // the output ends the line itself
  output.Plain("\n" + table);
}

// A stop during the search: no pinpad is touched again. The runs already begun (results)
// ended by themselves; each pinpad not taken on yet (ports) gets its row and its record
// line, interrupted; with none at all, the run gets one line with no port, as a single run
// stopped in its search does. The closing words and the exit code tell of every pinpad:
// one whose load began was changed, and one left half loaded makes it a failed load.
int EndStoppedSearch(std::vector<std::string> ports, std::vector<RunResult> results, const CorrectionOptions& base,
                     BenchOutput& output, const RunFinish& finish) {
  const bool anyLoaded = std::any_of(results.begin(), results.end(), [](const RunResult& r) {
    return r.bytesTotal > 0 || r.outcome == Outcome::kLoadFailed || r.outcome == Outcome::kCorrected;
  });
  const int code = BenchExitCode(results) == kExitLoadFailed ? kExitLoadFailed : kExitStopped;
  output.Plain(std::string(texts::kStoppedTitle) + ": " +
                   (anyLoaded ? texts::kStoppedSearchOthersText : texts::kStoppedBeforeLoadText),
               true);
  if (ports.empty() && results.empty()) ports.emplace_back();
  const std::string sha256 = PackageDigest(base);
  const std::string now = LocalIsoTimeNow();
  for (const std::string& port : ports) {
    RunResult& result = results.emplace_back(RowWithoutRun(port, now, sha256));
    result.outcome = Outcome::kStopped;
    result.failureText = texts::kStoppedBeforeLoadText;
    PortSink sink(output, port);
    // The run's own line, with no port, is logged as a single run's is: with no "[port]".
    RunFinish logged = finish;
    logged.runLogNamesPort = !port.empty();
    AppendRecord(logged, result, sink);
  }
  PrintTable(results, output);
  return code;
}

}  // namespace

namespace {

// The runs of --all, one worker each. Each pinpad is taken on the moment it answers: a silent
// port's 2 s, and the download-mode probe after them, go on alongside its run instead of in
// front of it.
class AllRuns {
 public:
  AllRuns(platform::Platform& os, const CorrectionOptions& base, BenchOutput& output, const RunFinish& finish,
          bool resume)
      : os_(os), base_(base), output_(output), finish_(finish), resume_(resume) {}
  // Whatever leaves CorrectAll, no worker is left running under it.
  ~AllRuns() { JoinAll(); }
  AllRuns(const AllRuns&) = delete;
  AllRuns& operator=(const AllRuns&) = delete;

  void Start(const std::string& port, bool inDownloadMode) {
    Run* run = runs_.emplace_back(std::make_unique<Run>(Run{port, {}})).get();
    workers_.emplace_back([this, run, inDownloadMode] {
      CorrectionOptions options = base_;
      options.portInDownloadMode = inDownloadMode;
      run->result = CorrectOnePinpad(os_, run->port, options, output_, finish_, resume_);
    });
  }
  void JoinAll() {
    for (std::thread& worker : workers_)
      if (worker.joinable()) worker.join();
  }
  bool Empty() const { return runs_.empty(); }
  // The results of the runs, once joined: in start order, or in the order of ports.
  std::vector<RunResult> Results() const {
    std::vector<RunResult> results;
    for (const auto& run : runs_) results.push_back(run->result);
    return results;
  }
  std::vector<RunResult> Results(const std::vector<std::string>& ports) const {
    std::vector<RunResult> results;
    for (const std::string& port : ports)
      for (const auto& run : runs_)
        if (run->port == port) results.push_back(run->result);
    return results;
  }

 private:
  struct Run {
    std::string port;
    RunResult result;
  };
  platform::Platform& os_;
  const CorrectionOptions& base_;
  BenchOutput& output_;
  const RunFinish& finish_;
  const bool resume_;
  std::vector<std::unique_ptr<Run>> runs_;
  std::vector<std::thread> workers_;
};

// The closing table once every run has ended, in the search's order: the pinpads that
// answered, in list order, then those found in download mode, then the ports where nothing
// answered.
int EndAll(AllRuns& runs, const FoundPinpads& found, const std::vector<RunResult>& noAnswer, BenchOutput& output) {
  runs.JoinAll();
  std::vector<std::string> order = found.answered;
  order.insert(order.end(), found.inDownloadMode.begin(), found.inDownloadMode.end());
  std::vector<RunResult> results = runs.Results(order);
  results.insert(results.end(), noAnswer.begin(), noAnswer.end());
  PrintTable(results, output);
  return BenchExitCode(results);
}

}  // namespace

int CorrectAll(platform::Platform& os, const CorrectionOptions& given, std::ostream& out, std::ostream& err,
               bool terminal, const RunFinish& finish, bool resume, std::function<std::size_t()> columns) {
  // Every pinpad's record gives the package's digest: worked out once.
  CorrectionOptions base = given;
  base.packageSha256 = PackageDigest(given);
  BenchOutput output(out, err, terminal, finish.runLog, std::move(columns));
  std::vector<std::string> ports;
  TPortaSerial::ListPorts(os, ports);
  AllRuns runs(os, base, output, finish, resume);
  const std::function<bool()> stopped = [&base] { return StopBeforeLoadRequested(base); };
  // Each whole second of the search's wait is told, as the single run tells it.
  const std::uint32_t searchBegun = os.TickCount();
  std::uint32_t toldSeconds = 0;
  PinpadSearch search{.wanted = PinpadSearch::Wanted::kEvery, .stop = [&] {
                        const std::uint32_t seconds = platform::ElapsedMs(searchBegun, os.TickCount()) / 1000;
                        if (seconds > toldSeconds) {
                          toldSeconds = seconds;
                          output.Searching(seconds * 1000);
                        }
                        return stopped();
                      }};
  search.answered = [&runs](const std::string& port) { runs.Start(port, false); };
  const FoundPinpads found = FindPinpads(os, ports, base.profile, search);
  if (toldSeconds > 0) output.Searching(0);
  ReportUnopened(found, output);
  if (stopped()) {
    // The pinpads already taken on end their runs by themselves, interrupted.
    runs.JoinAll();
    return EndStoppedSearch(found.inDownloadMode, runs.Results(), base, output, finish);
  }
  const std::vector<RunResult> noAnswer = NoAnswerResults(found.silent, base, output, finish);
  for (const std::string& port : found.inDownloadMode) runs.Start(port, true);
  if (runs.Empty()) {
    output.Plain(std::string(texts::kNotFoundTitle) + ": " + texts::kNotFoundText, true);
    // The table still names the ports that were tried.
    if (!noAnswer.empty()) PrintTable(noAnswer, output);
    return kExitStopped;
  }
  return EndAll(runs, found, noAnswer, output);
}

}  // namespace app
