#include "app/cli/cli.h"

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>

#include "app/cli/bench/bench.h"
#include "app/cli/ports/port_list.h"
#include "app/evidence/machine_name.h"
#include "app/evidence/record_file.h"
#include "app/evidence/system_log_records.h"
#include "app/evidence/run_log.h"
#include "app/evidence/run_log_ui.h"
#include "app/cli/bench/report.h"
#include "app/cli/bench/watch.h"
#include "app/cli/cli_options.h"
#include "app/cli/cli_stop.h"
#include "app/cli/package_file.h"
#include "app/cli/terminal/line_sink.h"
#include "app/cli/terminal/terminal_ui.h"
#include "app/evidence/trace_compactor.h"
#include "app/evidence/trace_platform.h"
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

}  // namespace

int RunCli(const std::vector<std::string>& args, platform::Platform& system, CliStreams streams,
           const CatchInterrupts& catchInterrupts) {
  const PackageSummary embedded = Summarise(EmbeddedPackage());
  CliOptions given;
  if (const std::optional<int> done = ParseCliOptions(args, given, streams.out, streams.err, &embedded)) return *done;
  if (!given.reportPaths.empty()) return RunReport(given.reportPaths, given.csv, streams.out, streams.err);
  if (given.listPorts) return RunListPorts(system, given.json, streams.out);
  CorrectionOptions options;
  options.port = given.port;
  options.portGiven = !given.port.empty();
  options.onDownloadMode = [] { cli_stop::EnterLoad(); };
  options.stopRequested = [] { return cli_stop::Requested(); };
  const bool trace = given.trace;
  // Read and checked now, once: what goes to the pinpad is these bytes, whatever happens
  // to the file later, and a file that is no package never gets a port opened.
  if (!given.packagePath.empty()) {
    PackageFile file = LoadPackageArgument(given.packagePath, system);
    if (!file.Valid()) {
      streams.err << "pinpadfix-cli: pacote " << text::Escaped(given.packagePath) << " recusado: " << file.reason << "\n";
      return kExitUsage;
    }
    options.package = std::move(file.bytes);
  }
  if (embedded.standIn) streams.out << texts::kStandInFirstLine << std::endl;

  // The record is opened before any pinpad is touched: a bench that cannot keep its record
  // stops at once rather than after an hour of corrections nobody can trace.
  std::string recordPath = given.recordPath;
  if (recordPath.empty() && (given.all || given.watch)) {
    recordPath = DefaultRecordPath();
    if (recordPath.empty()) {
      streams.err << "pinpadfix-cli: não há pasta para o registro das correções; indique um arquivo com --record\n";
      return kExitUsage;
    }
  }
  const bool bench = given.watch || given.all;
  // The terminal's width at each redraw; COLUMNS and then 80 where the system tells none.
  const std::function<std::size_t()> columns = [&streams] {
    return TerminalColumns(streams.errColumns ? std::optional<std::size_t>(streams.errColumns()) : std::nullopt,
                           std::getenv("COLUMNS"));
  };
  const char* const frontEnd = bench ? kFrontEndBench : kFrontEndTerminal;
  std::unique_ptr<RecordFile> record;
  if (!recordPath.empty()) {
    std::string reason;
    // Another program holding the record is said while it is waited for.
    const auto awaiting = [&streams](const std::string& line) {
      streams.err << "pinpadfix-cli: " << line << std::endl;
    };
    record = RecordFile::Open(recordPath, reason, frontEnd, awaiting);
    if (!record) {
      streams.err << "pinpadfix-cli: não foi possível escrever o registro " << text::Escaped(recordPath) << ": " << reason << "\n";
      return kExitUsage;
    }
  }
  RunFinish finish;
  if (given.verify || given.watch) finish.verifyTimeoutMs = given.verifyTimeoutSeconds * 1000;
  finish.runLogNamesPort = bench;

  // The run's log, for the help desk: beside the run, never in its way (see RunLog). The
  // bench keeps one for the program's whole run, each pinpad's lines behind its port.
  std::unique_ptr<RunLog> runLog;
  if (!given.noRunLog) {
    const std::filesystem::path folder =
        given.runLogFolder.empty() ? DefaultRunLogFolder() : std::filesystem::path(given.runLogFolder);
    RunLogHeader header{"pinpadfix-cli", frontEnd, LocalIsoTimeNow(), MachineName(),
                        Summarise(options.package ? *options.package : EmbeddedPackage())};
    // The bench's summary tells of every pinpad: room for some forty.
    if (bench) header.summaryBytes = kBenchSummaryBytes;
    runLog = RunLog::Create(folder, header);
    if (const std::optional<std::string> failure = runLog->TakeFailure())
      streams.err << "pinpadfix-cli: " << *failure << std::endl;
    if (embedded.standIn) runLog->Line(texts::kStandInFirstLine);
  }
  finish.runLog = runLog.get();
  // Each pinpad's end also goes to the system's log, record file or not.
  SystemLogRecords systemLogRecords(record.get(), system, runLog.get());
  finish.record = &systemLogRecords;
  // Every byte on the line goes into the run log, shortened where the load went well
  // (TraceCompactor), and in full to standard error with --trace.
  TraceCompactor compactor([&](const std::string& line) { runLog->Trace(line); });
  if (runLog) finish.trace = &compactor;
  TracePlatform tracer(system, TracePlatform::EventOut([&](const TraceEvent& event) {
    if (trace) streams.err << event.line << '\n' << std::flush;
    if (runLog) compactor.Add(event);
  }));
  platform::Platform& os = trace || runLog ? static_cast<platform::Platform&>(tracer) : system;
  // The end of the run in its log, and where the log is: the last line after a failure, or
  // the one that says it could not be written.
  const auto endRunLog = [&](int exitCode) {
    if (!runLog) return exitCode;
    compactor.Flush();
    LogPortsTried(*runLog, tracer.Activity());
    runLog->Line(texts::kRunLogEnd + LocalIsoTimeNow());
    runLog->Close();
    if (const std::optional<std::string> failure = runLog->TakeFailure()) {
      streams.err << "pinpadfix-cli: " << *failure << std::endl;
    } else if (exitCode != kExitCorrected && exitCode != kExitAlreadyCorrected && !runLog->Failed()) {
      streams.err << texts::kRunLogNamed << runLog->PathText() << std::endl;
    }
    return exitCode;
  };

  if (bench) {
    streams.out << "Registro das correções: " << recordPath << std::endl;
    if (runLog) runLog->Line("Registro das correções: " + recordPath);
    // As the single run's guard does: what escapes the bench (out of memory, say) ends in a
    // line and the exit code of a stopped run, not in terminate().
    try {
      if (given.watch) {
        static const std::atomic<int> kNever{0};
        const std::atomic<int>& interrupts = catchInterrupts ? catchInterrupts() : kNever;
        return endRunLog(WatchPorts(os, options, streams.out, streams.err, streams.errIsTerminal, finish, interrupts,
                                    given.resume, columns));
      }
      return endRunLog(
          CorrectAll(os, options, streams.out, streams.err, streams.errIsTerminal, finish, given.resume, columns));
    } catch (const std::exception& error) {
      streams.err << texts::kCaption << ": " << error.what() << std::endl;
      if (runLog) runLog->Line(texts::kCaption + std::string(": ") + error.what());
      return endRunLog(kExitStopped);
    }
  }

  // A single pinpad: once its load has succeeded, a stop no longer cuts a load. (The bench's
  // pinpads share the program's stops, so one pinpad's end cannot change them.)
  options.onLoaded = [] { cli_stop::LeaveLoad(); };
  StreamSink streamSink(streams.out, streams.err, streams.errIsTerminal && !trace, streams.errUnderstandsEscapes,
                        !trace, columns);
  CopyingSink sink(streamSink, runLog.get());
  RunResult result;
  result.startTime = LocalIsoTimeNow();
  TerminalUi terminal(os, sink, result, given.resume);
  // The sink copies the printed lines into the log; this adds what they leave out.
  RunLogUi ui(terminal, runLog.get(), os, RunLogUi::TerminalMode());
  Correction correction(os, ui, options);
  // The same guard as the windows' button: what escapes the run (out of memory, say) ends
  // in a notice and the exit code of a stopped run, not in terminate().
  ClickGuard guard;
  result.outcome = guard.Click(ui, [&correction] { return correction.Run(); }).outcome;
  sink.EndProgress();
  // The check after the load is not traced: the trace is of the correction.
  FinishRun(system, correction, finish, result, sink);
  return endRunLog(ExitCode(result.outcome));
}

}  // namespace app
