/*
 * Carries out one command line: it parses the options, checks that the package can be read and the
 * record written, then hands every pinpad to CorrectAll or corrects a single one itself. In the
 * single run, Correction reports its messages to a TerminalUi and its load to the onProgress
 * callback. Both share one ProgressPrinter, so a message can end a half-drawn bar before it
 * prints. The callback also fills the BenchResult, which later takes the outcome, the verification
 * and the identity on its way to the record.
 */
#include "app/cli.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "app/bench.h"
#include "app/cli_options.h"
#include "app/record.h"
#include "app/correction.h"
#include "app/trace_platform.h"
#include "download/stream.h"
#include "resources/texts.h"

namespace app {
namespace {

// The load's progress for a technician: bytes, percent, rate and time left.
class ProgressPrinter {
 public:
  ProgressPrinter(platform::Platform& os, std::ostream& err, bool terminal)
      : os_(os), err_(err), terminal_(terminal) {}
  ~ProgressPrinter() { EndLine(); }
  // Ends the bar's line so that the next message starts on a line of its own.
  void EndLine() {
    // drawn_ drops back to false here, so repeated calls end a bar's line once. In a log each
    // report has already ended its own line.
    if (terminal_ && drawn_) err_ << '\n';
    drawn_ = false;
  }
  ProgressPrinter(const ProgressPrinter&) = delete;
  ProgressPrinter& operator=(const ProgressPrinter&) = delete;

  void Report(std::int64_t done, std::int64_t total) {
    // A total of zero would divide by zero in the percentage.
    if (total <= 0) return;
    const std::uint32_t now = os_.TickCount();
    // Time counts from the first report, not from construction, so waiting before the load does
    // not lower the rate.
    if (!started_) {
      started_ = true;
      start_ = now;
    }
    // Multiplied before it is divided: 500 of 2000 bytes gives 25, where done / total alone would
    // give 0.
    const int percent = static_cast<int>(done * 100 / total);
    // A terminal line is redrawn for every block; a log gets one line per tenth.
    if (!terminal_ && percent / 10 == lastTenth_) return;
    lastTenth_ = percent / 10;

    const std::string text = ProgressText(done, total, platform::ElapsedMs(start_, now));
    std::string line;
    if (terminal_) {
      // Twenty cells of 5 % each: 37 % fills 7 and leaves 13 dots. The dot count relies on done
      // staying within total.
      const int filled = percent / 5;
      line = "\r[" + std::string(static_cast<std::size_t>(filled), '#') +
             std::string(static_cast<std::size_t>(20 - filled), '.') + "] " + text;
    } else {
      line = "Carga: " + text;
    }
    if (terminal_) {
      // Clear what a longer previous line left behind.
      err_ << line << "\x1b[K" << std::flush;
    } else {
      err_ << line << '\n' << std::flush;
    }
    drawn_ = true;
  }

 private:
  platform::Platform& os_;
  std::ostream& err_;
  bool terminal_;
  bool started_ = false;
  bool drawn_ = false;
  std::uint32_t start_ = 0;
  // No tenth equals -1, so a log gets its first line even at 0 %.
  int lastTenth_ = -1;
};

// The correction flow's interface without a window: text goes to the streams, boxes return at
// once, and the calls about buttons and the message loop do nothing.
class TerminalUi final : public Ui {
 public:
  TerminalUi(platform::Platform& os, CliStreams streams, ProgressPrinter& progress)
      : os_(os), streams_(streams), progress_(progress) {}

  std::string MemoText() override { return {}; }
  void SetMemoText(const std::string&) override {}
  void MemoClear() override {}
  void MemoAddLine(const std::string& line) override {
    progress_.EndLine();
    streams_.out << line << std::endl;
  }
  void SetButtonVisible(bool) override {}
  void MessageBox(const std::string& text, const std::string& title, Icon icon) override {
    progress_.EndLine();
    // Each error box replaces the text before it, so the record gets the last one.
    if (icon == Icon::kError) failureText = text;
    std::ostream& out = icon == Icon::kError ? streams_.err : streams_.out;
    out << title << ": " << text << std::endl;
    if (title == texts::kOpenErrorTitle) {
      // Reads the platform's last error as it stands now, so no platform call may come between the
      // failed open and this box.
      const std::string hint = PortErrorHint(os_.LastError());
      if (!hint.empty()) streams_.err << hint << std::endl;
    }
  }
  void ProcessMessages() override {}
  void Terminate() override {}

  std::string failureText;  // the last error box's text, for the record

 private:
  platform::Platform& os_;
  CliStreams streams_;
  ProgressPrinter& progress_;
};

// An outcome without a case of its own counts as stopped.
int ExitCode(int outcome) {
  switch (outcome) {
    case kGoOn: return kExitCorrected;
    case kAlreadyCorrected: return kExitAlreadyCorrected;
    case kLoadFailed: return kExitLoadFailed;
    default: return kExitStopped;
  }
}

}  // namespace

// error is the system's own code: a Windows error number there, an errno value elsewhere. An empty
// result means there is no advice, and the caller then prints no line.
std::string PortErrorHint(std::uint32_t error) {
#ifdef _WIN32
  // Windows refuses a port another program holds with "access denied".
  if (error == 5) {
    return "Dica: outro programa está usando a porta. Feche-o (por exemplo, o PDV) e tente "
           "novamente.";
  }
#else
  if (error == EACCES || error == EPERM) {
    return "Dica: este usuário não tem permissão para usar a porta. Adicione-o ao grupo "
           "dialout (sudo usermod -aG dialout $USER), saia e entre de novo na sessão.";
  }
  if (error == EBUSY) {
    return "Dica: outro programa está usando a porta. Feche-o (por exemplo, o PDV) e, se o "
           "ModemManager estiver ativo, impeça-o de abrir a porta (veja o README).";
  }
#endif
  return {};
}

int RunCli(const std::vector<std::string>& args, platform::Platform& system, CliStreams streams) {
  CliOptions given;
  // A value here means the parser has settled the run, and it is the exit code; without one, given
  // is ready for use.
  if (const std::optional<int> done = ParseCliOptions(args, given, streams.out, streams.err)) return *done;
  CorrectionOptions options;
  options.port = given.port;
  options.packagePath = given.packagePath;
  const bool trace = given.trace;
  if (!options.packagePath.empty() && !download::FileStream::Open(options.packagePath)) {
    // Saved before anything else, since building strings or writing to a stream may change errno.
    const int error = errno;
#ifdef _WIN32
    const std::string reason = std::strerror(error);  // the C library's code, not a Windows one
#else
    const std::string reason = system.ErrorText(static_cast<std::uint32_t>(error));
#endif
    streams.err << "pinpadfix-cli: não foi possível ler o pacote " << options.packagePath << ": " << reason << "\n";
    return kExitUsage;
  }

  // The record is opened before any pinpad is touched: a bench that cannot keep its record
  // stops at once rather than after an hour of corrections nobody can trace.
  std::string recordPath = given.recordPath;
  // Only --all falls back on the default path; a single run without a given path keeps no record.
  if (recordPath.empty() && given.all) {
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
  // An absent value means no verification; a given timeout of 30 seconds becomes 30000 ms.
  const std::optional<std::uint32_t> verifyTimeoutMs =
      given.verify ? std::optional<std::uint32_t>(given.verifyTimeoutSeconds * 1000) : std::nullopt;
  if (given.all) {
    streams.out << "Registro das correções: " << recordPath << std::endl;
    // The record exists by now, as both a missing path and a failed open have returned above.
    // CorrectAll only borrows it.
    return CorrectAll(system, given.packagePath, streams.out, streams.err, streams.errIsTerminal, record.get(),
                      verifyTimeoutMs);
  }

  TracePlatform tracer(system, streams.err);
  platform::Platform& os = trace ? static_cast<platform::Platform&>(tracer) : system;
  // The trace and the bar both write to err, so a trace turns the bar off.
  ProgressPrinter progress(os, streams.err, streams.errIsTerminal && !trace);
  BenchResult result;
  result.startTime = LocalIsoTimeNow();
  std::optional<std::uint32_t> firstMs;
  // Captures locals by reference, so they must outlive the correction, which is declared after
  // them. The first report sets loadMs to 0 and later ones measure from there.
  options.onProgress = [&](std::int64_t done, std::int64_t total) {
    const std::uint32_t now = os.TickCount();
    if (!firstMs) firstMs = now;
    result.loadMs = platform::ElapsedMs(*firstMs, now);
    result.bytesAcknowledged = done;
    if (!trace) progress.Report(done, total);
  };
  TerminalUi ui(os, streams, progress);
  Correction correction(os, ui, options);
  result.outcome = correction.Run();
  progress.EndLine();
  // Only a load that has just succeeded is verified, not a pinpad that was already corrected.
  if (verifyTimeoutMs && result.outcome == kGoOn) {
    std::string version;
    result.verification = VerifyAfterLoad(system, correction.PortName(), *verifyTimeoutMs, &version);
    // A starts-with test. It picks the stream alone: a failed verification does not change the
    // exit code.
    const bool verified = result.verification->rfind(texts::kVerifiedPrefix, 0) == 0;
    (verified ? streams.out : streams.err) << *result.verification << (version.empty() ? "" : " (" + version + ")")
                                           << std::endl;
  }
  if (record) {
    result.port = correction.PortName();
    result.identity = correction.Identity();
    result.failureText = ui.failureText;
    // A failed append is reported, but the exit code still tells how the correction ended.
    if (!record->Append(ToRecord(result)))
      streams.err << "pinpadfix-cli: não foi possível escrever no registro " << record->Path() << "\n";
  }
  return ExitCode(result.outcome);
}

}  // namespace app
