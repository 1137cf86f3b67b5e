#include "app/cli/cli.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>

#include "app/cli/bench/bench.h"
#include "app/cli/bench/report.h"
#include "app/cli/bench/watch.h"
#include "app/cli/cli_options.h"
#include "app/cli/cli_stop.h"
#include "app/cli/package_file.h"
#include "app/cli/terminal/port_hint.h"
#include "app/cli/terminal/progress_text.h"
#include "app/cli/trace_platform.h"
#include "app/flow/click_guard.h"
#include "app/flow/correction.h"
#include "app/flow/package.h"
#include "app/flow/record.h"
#include "app/flow/verify.h"
#include "resources/texts.h"

namespace app {
namespace {

// The load's progress for a technician: bytes, percent, rate and time left.
class ProgressPrinter {
 public:
  ProgressPrinter(platform::Platform& os, std::ostream& err, bool terminal, bool escapes)
      : os_(os), err_(err), terminal_(terminal), escapes_(escapes) {}
  ~ProgressPrinter() { EndLine(); }
  // Ends the bar's line so that the next message starts on a line of its own.
  void EndLine() {
    if (terminal_ && drawn_) err_ << '\n';
    drawn_ = false;
    drawnColumns_ = 0;
  }
  ProgressPrinter(const ProgressPrinter&) = delete;
  ProgressPrinter& operator=(const ProgressPrinter&) = delete;

  void Report(std::int64_t done, std::int64_t total) {
    if (total <= 0) return;
    const std::uint32_t now = os_.TickCount();
    if (!started_) {
      started_ = true;
      start_ = now;
    }
    const int percent = static_cast<int>(done * 100 / total);
    // A terminal line is redrawn for every block; a log gets one line per tenth.
    if (!terminal_ && percent / 10 == lastTenth_) return;
    lastTenth_ = percent / 10;

    const std::string text = ProgressText(done, total, platform::ElapsedMs(start_, now));
    std::string line;
    if (terminal_) {
      const int filled = percent / 5;
      line = "\r[" + std::string(static_cast<std::size_t>(filled), '#') +
             std::string(static_cast<std::size_t>(20 - filled), '.') + "] " + text;
    } else {
      line = "Carga: " + text;
    }
    if (terminal_) {
      // Clear what a longer earlier line left behind (the carriage return is no column).
      const std::size_t columns = line.size() - 1;
      if (escapes_) {
        err_ << line << "\x1b[K";
      } else {
        err_ << line << std::string(drawnColumns_ > columns ? drawnColumns_ - columns : 0, ' ');
      }
      err_ << std::flush;
      // Spaces are characters on screen too: the line never gets narrower than its widest.
      drawnColumns_ = std::max(drawnColumns_, columns);
    } else {
      err_ << line << '\n' << std::flush;
    }
    drawn_ = true;
  }

 private:
  platform::Platform& os_;
  std::ostream& err_;
  bool terminal_;
  bool escapes_;
  std::size_t drawnColumns_ = 0;  // of the bar's line on screen, padding included
  bool started_ = false;
  bool drawn_ = false;
  std::uint32_t start_ = 0;
  int lastTenth_ = -1;
};

class TerminalUi final : public Ui {
 public:
  // showProgress is false under the trace, which shows every byte instead.
  TerminalUi(platform::Platform& os, CliStreams streams, ProgressPrinter& printer, bool showProgress, bool resume)
      : os_(os), streams_(streams), printer_(printer), showProgress_(showProgress), resume_(resume) {}

  void BeginRun() override {}
  void AddLogLine(const std::string& line) override {
    printer_.EndLine();
    streams_.out << line << std::endl;
  }
  void Progress(std::int64_t done, std::int64_t total) override {
    const std::uint32_t now = os_.TickCount();
    if (!firstProgressMs_) firstProgressMs_ = now;
    result.loadMs = platform::ElapsedMs(*firstProgressMs_, now);
    result.bytesAcknowledged = done;
    if (showProgress_) printer_.Report(done, total);
  }
  // A box becomes its title and text on one line: errors on standard error, with a hint
  // where the technician can fix the cause.
  void ShowNotice(const Notice& notice) override {
    printer_.EndLine();
    if (notice.icon() == Icon::kError) result.failureText = notice.text;
    std::ostream& out = notice.icon() == Icon::kError ? streams_.err : streams_.out;
    out << notice.title << ": " << notice.text << std::endl;
    const std::string hint = NoticeHint(notice);
    if (!hint.empty()) streams_.err << hint << std::endl;
  }
  // Nobody is asked at a terminal, which may be a script's: the answer was given
  // beforehand with --resume, and without it the run ends with the hint.
  bool Confirm(const Notice& question) override {
    printer_.EndLine();
    streams_.out << question.title << ": " << question.text << std::endl;
    if (resume_) {
      streams_.out << texts::kResumeAnswer << std::endl;
      return true;
    }
    result.failureText = question.text;
    streams_.err << texts::kResumeHint << std::endl;
    return false;
  }
  void EndRun() override {}
  // Nothing to process, and nobody to close a window.
  bool KeepWaiting() override { return true; }

  BenchResult result;  // what the record keeps of the run

 private:
  platform::Platform& os_;
  std::optional<std::uint32_t> firstProgressMs_;
  CliStreams streams_;
  ProgressPrinter& printer_;
  bool showProgress_;
  bool resume_;
};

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
  CorrectionOptions options;
  options.port = given.port;
  options.portGiven = !given.port.empty();
  options.deviceControls = cp1252::Controls::kHexEscape;
  options.onDownloadMode = [] { cli_stop::EnterLoad(); };
  options.stopRequested = [] { return cli_stop::Requested(); };
  const bool trace = given.trace;
  // Read and checked now, once: what goes to the pinpad is these bytes, whatever happens
  // to the file later, and a file that is no package never gets a port opened.
  if (!given.packagePath.empty()) {
    PackageFile file = LoadPackageArgument(given.packagePath, system);
    if (!file.Valid()) {
      streams.err << "pinpadfix-cli: pacote " << given.packagePath << " recusado: " << file.reason << "\n";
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
  std::unique_ptr<RecordFile> record;
  if (!recordPath.empty()) {
    std::string reason;
    record = RecordFile::Open(recordPath, reason);
    if (!record) {
      streams.err << "pinpadfix-cli: não foi possível escrever o registro " << recordPath << ": " << reason << "\n";
      return kExitUsage;
    }
  }
  const std::optional<std::uint32_t> verifyTimeoutMs =
      given.verify || given.watch ? std::optional<std::uint32_t>(given.verifyTimeoutSeconds * 1000) : std::nullopt;
  if (given.watch || given.all) {
    streams.out << "Registro das correções: " << recordPath << std::endl;
    // As the single run's guard does: what escapes the bench (out of memory, say) ends in a
    // line and the exit code of a stopped run, not in terminate().
    try {
      if (given.watch) {
        static const std::atomic<int> kNever{0};
        const std::atomic<int>& interrupts = catchInterrupts ? catchInterrupts() : kNever;
        return WatchPorts(system, options, streams.out, streams.err, streams.errIsTerminal, record.get(),
                          *verifyTimeoutMs, interrupts, given.resume);
      }
      return CorrectAll(system, options, streams.out, streams.err, streams.errIsTerminal, record.get(),
                        verifyTimeoutMs, given.resume);
    } catch (const std::exception& error) {
      streams.err << texts::kCaption << ": " << error.what() << std::endl;
      return kExitStopped;
    }
  }

  // A single pinpad: once its load has succeeded, a stop no longer cuts a load. (The bench's
  // pinpads share the program's stops, so one pinpad's end cannot change them.)
  options.onLoaded = [] { cli_stop::LeaveLoad(); };
  TracePlatform tracer(system, streams.err);
  platform::Platform& os = trace ? static_cast<platform::Platform&>(tracer) : system;
  ProgressPrinter progress(os, streams.err, streams.errIsTerminal && !trace, streams.errUnderstandsEscapes);
  TerminalUi ui(os, streams, progress, !trace, given.resume);
  ui.result.startTime = LocalIsoTimeNow();
  Correction correction(os, ui, options);
  // The same guard as the windows' button: what escapes the run (out of memory, say) ends
  // in a notice and the exit code of a stopped run, not in terminate().
  ClickGuard guard;
  BenchResult& result = ui.result;
  result.outcome = guard.Click(ui, [&correction] { return correction.Run(); }).outcome;
  progress.EndLine();
  if (verifyTimeoutMs && result.outcome == Outcome::kCorrected) {
    std::string version;
    result.verification = VerifyAfterLoad(system, correction.PortName(), *verifyTimeoutMs, &version,
                                          [] { return cli_stop::Requested(); });
    const bool verified = result.verification->rfind(texts::kVerifiedPrefix, 0) == 0;
    (verified ? streams.out : streams.err) << *result.verification << (version.empty() ? "" : " (" + version + ")")
                                           << std::endl;
  }
  if (record) {
    result.port = correction.PortName();
    result.identity = correction.Identity();
    result.packageSha256 = PackageSha256(options);
    if (!record->Append(ToRecord(result)))
      streams.err << "pinpadfix-cli: não foi possível escrever no registro " << record->Path() << "\n";
  }
  return ExitCode(result.outcome);
}

}  // namespace app
