#include "app/cli/cli.h"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>

#include "app/cli/bench/bench.h"
#include "app/cli/report/report.h"
#include "app/cli/report/report_page.h"
#include "app/cli/bench/watch.h"
#include "app/cli/cli_options.h"
#include "app/cli/cli_run_log.h"
#include "app/cli/cli_stop.h"
#include "app/cli/package_file.h"
#include "app/cli/ports/port_list.h"
#include "app/cli/terminal/line_sink.h"
#include "app/cli/terminal/progress_text.h"
#include "app/cli/terminal/terminal_ui.h"
#include "app/evidence/machine_name.h"
#include "app/evidence/record_file.h"
#include "app/evidence/run_log_ui.h"
#include "app/evidence/system_log_records.h"
#include "app/flow/click_guard.h"
#include "app/flow/correction.h"
#include "app/flow/package.h"
#include "app/flow/record.h"
#include "resources/texts.h"
#include "text/escape.h"

namespace app {
namespace {

constexpr std::size_t kBenchSummaryBytes = 32 * 1024;

int ExitCode(Outcome outcome) {
  switch (outcome) {
    case Outcome::kCorrected: return kExitCorrected;
    case Outcome::kAlreadyCorrected: return kExitAlreadyCorrected;
    case Outcome::kLoadFailed: return kExitLoadFailed;
    case Outcome::kNeedsCorrection:  // not an end; never returned by a run
    case Outcome::kStopped: break;
  }
  return kExitStopped;
}

// What every correcting mode runs with.
struct CorrectingRun {
  const CliOptions& given;
  CliStreams streams;
  platform::Platform& system;  // untraced: the check after the load is not in the trace
  CliRunLog& runLog;
  CorrectionOptions options;
  RunFinish finish;
  std::string recordPath;
  // The terminal's width at each redraw; COLUMNS and then 80 where the system tells none.
  std::function<std::size_t()> columns;

  // A line for standard output, broken at blanks where it is a terminal.
  std::string FitOut(const std::string& line) const { return streams.outIsTerminal ? Wrapped(line, columns()) : line; }
};

// The correction's options from the command line. Returns the exit code when the package
// given is refused. Read and checked now, once: what goes to the pinpad is these bytes,
// whatever happens to the file later, and a file that is no package never gets a port opened.
std::optional<int> CorrectionOptionsOf(const CliOptions& given, platform::Platform& system, std::ostream& err,
                                       CorrectionOptions& options) {
  options.port = given.port;
  options.portGiven = !given.port.empty();
  options.onDownloadMode = [] { cli_stop::EnterLoad(); };
  options.stopRequested = [] { return cli_stop::Requested(); };
  if (given.packagePath.empty()) return std::nullopt;
  PackageFile file = LoadPackageArgument(given.packagePath, system);
  if (!file.Valid()) {
    err << "pinpadfix-cli: pacote " << text::Escaped(given.packagePath) << " recusado: " << file.reason << "\n";
    return kExitUsage;
  }
  options.package = std::make_shared<const std::string>(std::move(file.bytes));
  return std::nullopt;
}

// The record is opened before any pinpad is touched: a bench that cannot keep its record
// stops at once rather than after an hour of corrections nobody can trace. False, with the
// reason said on err, when it cannot be; without a path, true and no record.
bool OpenRecord(const std::string& recordPath, std::ostream& err, RunEvidence& evidence) {
  if (recordPath.empty()) return true;
  std::string reason;
  // Another program holding the record is said while it is waited for.
  const auto awaiting = [&err](const std::string& line) { err << "pinpadfix-cli: " << line << std::endl; };
  if (evidence.OpenRecord(recordPath, reason, awaiting, [] { return cli_stop::StopCount(); })) return true;
  err << "pinpadfix-cli: não foi possível escrever o registro " << text::Escaped(recordPath) << ": " << reason << "\n";
  return false;
}

// The run's log, for the help desk: beside the run, never in its way (see RunLog). The
// bench keeps one for the program's whole run, each pinpad's lines behind its port.
// False when a folder on its way was refused (a link, another user's, one others may write
// in): the run stops before any pinpad is touched.
bool OpenRunLog(const CliOptions& given, const char* frontEnd, const CorrectionOptions& options, bool bench,
                bool standIn, CliRunLog& runLog) {
  if (given.noRunLog) return true;
  const std::filesystem::path folder =
      given.runLogFolder.empty() ? DefaultRunLogFolder() : std::filesystem::path(given.runLogFolder);
  RunLogHeader header{"pinpadfix-cli", frontEnd, LocalIsoTimeNow(), MachineName(),
                      Summarise(options.package ? *options.package : EmbeddedPackage())};
  // The bench's summary tells of every pinpad: room for some forty.
  if (bench) header.summaryBytes = kBenchSummaryBytes;
  return runLog.Open(folder, header, standIn);
}

// A single pinpad: the port given or the one the search finds.
int RunSingle(CorrectingRun& run) {
  // Once its load has succeeded, a stop no longer cuts a load. (The bench's pinpads share
  // the program's stops, so one pinpad's end cannot change them.)
  run.options.onLoaded = [] { cli_stop::LeaveLoad(); };
  const bool trace = run.given.trace;
  StreamSink streamSink(run.streams.out, run.streams.err, run.streams.errIsTerminal && !trace,
                        run.streams.errUnderstandsEscapes, !trace, run.columns, run.streams.outIsTerminal,
                        run.streams.errIsTerminal);
  CopyingSink sink(streamSink, run.runLog.Log());
  RunResult result;
  result.startTime = LocalIsoTimeNow();
  platform::Platform& os = run.runLog.Os();
  TerminalUi terminal(os, sink, result, run.given.resume);
  // The sink copies the printed lines into the log; this adds what they leave out.
  RunLogUi ui(terminal, run.runLog.Log(), os, RunLogUi::TerminalMode());
  Correction correction(os, ui, run.options);
  // The same guard as the windows' button: what escapes the run (out of memory, say) ends
  // in a notice and the exit code of a stopped run, not in terminate().
  ClickGuard guard;
  result.outcome = guard.Click(ui, [&correction] { return correction.Run(); }).outcome;
  sink.EndProgress();
  FinishRun(run.system, correction, run.finish, result, sink);
  return run.runLog.End(ExitCode(result.outcome));
}

// --all and --watch: the record's path first, then the bench. As the single run's guard
// does: what escapes the bench (out of memory, say) ends in a line and the exit code of a
// stopped run, not in terminate().
int RunBench(CorrectingRun& run, const std::function<int()>& bench) {
  run.streams.out << run.FitOut("Registro das correções: " + run.recordPath) << std::endl;
  RunLog* const log = run.runLog.Log();
  if (log) log->Line("Registro das correções: " + run.recordPath);
  try {
    return run.runLog.End(bench());
  } catch (const std::exception& error) {
    run.streams.err << texts::kCaption << ": " << error.what() << std::endl;
    if (log) log->Line(texts::kCaption + std::string(": ") + error.what());
    return run.runLog.End(kExitStopped);
  }
}

// --all: every pinpad of one search, at once.
int RunAll(CorrectingRun& run) {
  return RunBench(run, [&run] {
    return CorrectAll(run.runLog.Os(), run.options, run.streams.out, run.streams.err, run.streams.errIsTerminal,
                      run.finish, run.given.resume, run.columns);
  });
}

// --watch: each pinpad plugged in, until Ctrl+C.
int RunWatch(CorrectingRun& run, const CatchInterrupts& catchInterrupts) {
  return RunBench(run, [&run, &catchInterrupts] {
    static const std::atomic<int> kNever{0};
    const std::atomic<int>& interrupts = catchInterrupts ? catchInterrupts() : kNever;
    return WatchPorts(run.runLog.Os(), run.options, run.streams.out, run.streams.err, run.streams.errIsTerminal,
                      run.finish, interrupts, run.given.resume, run.columns);
  });
}

// The modes that correct: the package, the record and the run log made ready, then the
// single run or the bench.
int RunCorrection(const CliOptions& given, const PackageSummary& embedded, platform::Platform& system,
                  CliStreams streams, const CatchInterrupts& catchInterrupts) {
  CorrectionOptions options;
  if (const std::optional<int> refused = CorrectionOptionsOf(given, system, streams.err, options)) return *refused;
  // The terminal's width at each redraw; COLUMNS and then 80 where the system tells none.
  const std::function<std::size_t()> columns = [errColumns = streams.errColumns] {
    return TerminalColumns(errColumns ? std::optional<std::size_t>(errColumns()) : std::nullopt,
                           std::getenv("COLUMNS"));
  };
  // Wrapped as the run's own lines are.
  if (embedded.standIn)
    streams.out << (streams.outIsTerminal ? Wrapped(texts::kStandInFirstLine, columns()) : texts::kStandInFirstLine)
                << std::endl;
  const bool bench = given.watch || given.all;
  std::string recordPath = given.recordPath;
  if (recordPath.empty() && bench) {
    recordPath = DefaultRecordPath();
    if (recordPath.empty()) {
      streams.err << "pinpadfix-cli: não há pasta para o registro das correções; indique um arquivo com --record\n";
      return kExitUsage;
    }
  }
  const char* const frontEnd = bench ? kFrontEndBench : kFrontEndTerminal;
  CliRunLog runLog(system, streams.err, given.trace, frontEnd);
  if (streams.errIsTerminal) runLog.WrapErr(columns);
  if (!OpenRecord(recordPath, streams.err, runLog.Evidence())) return kExitUsage;
  if (!OpenRunLog(given, frontEnd, options, bench, embedded.standIn, runLog)) return kExitUsage;
  CorrectingRun run{given, streams, system, runLog, std::move(options), {}, recordPath, columns};
  if (given.verify || given.watch) run.finish.verifyTimeoutMs = given.verifyTimeoutSeconds * 1000;
  run.finish.runLogNamesPort = bench;
  run.finish.runLog = runLog.Log();
  run.finish.record = runLog.Evidence().Record();
  // Each pinpad's end also goes to the system's log, record file or not.
  run.finish.systemLog = &runLog.Evidence().SystemLog(bench);
  run.finish.trace = runLog.Trace();
  if (given.watch) return RunWatch(run, catchInterrupts);
  if (given.all) return RunAll(run);
  return RunSingle(run);
}

// --report: the text fits the terminal of standard error (at most 80 columns, the same on a
// file), and, in the program itself, a stop ends the report at once.
int RunReportCommand(const CliOptions& given, const CliStreams& streams, const CatchInterrupts& catchInterrupts) {
  if (catchInterrupts) EndReportAtStop();
  const std::size_t columns = TerminalColumns(
      streams.errColumns ? std::optional<std::size_t>(streams.errColumns()) : std::nullopt, std::getenv("COLUMNS"));
  const std::size_t width = std::min<std::size_t>(columns, 80);
  if (!given.htmlPath.empty()) return RunReportPage(given.reportPaths, given.htmlPath, streams.out, streams.err, width);
  return RunReport(given.reportPaths, given.csv, streams.out, streams.err, width);
}

}  // namespace

int RunCli(const std::vector<std::string>& args, platform::Platform& system, CliStreams streams,
           const CatchInterrupts& catchInterrupts) {
  const PackageSummary embedded = Summarise(EmbeddedPackage());
  CliOptions given;
  if (const std::optional<int> done = ParseCliOptions(args, given, streams.out, streams.err, &embedded)) return *done;
  if (!given.reportPaths.empty()) return RunReportCommand(given, streams, catchInterrupts);
  if (given.listPorts) return RunListPorts(system, given.json, streams.out);
  return RunCorrection(given, embedded, system, streams, catchInterrupts);
}

}  // namespace app
