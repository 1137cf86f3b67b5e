// The correction proper: the pinpad is switched to download mode, its port reopened at the
// download speed, and the package loaded with the two variables that make the terminal
// unpack it and start its application.
#include <algorithm>
#include <memory>

#include "app/flow/correction.h"
#include "download/download.h"
#include "download/stream.h"
#include "package/package_check.h"
#include "resources/texts.h"

namespace app {
namespace {

// Reports, each time the job asks for the next block, how much of the package the pinpad
// has already acknowledged: the job reads a block only after the previous one was
// acknowledged, so the position before a read is the acknowledged count.
class ProgressStream final : public download::Stream {
 public:
  ProgressStream(download::Stream& inner, std::function<void(std::int64_t, std::int64_t)> report)
      : inner_(inner), report_(std::move(report)) {
    const std::int64_t here = inner_.Seek(0, download::SeekOrigin::kCurrent);
    total_ = inner_.Seek(0, download::SeekOrigin::kEnd);
    inner_.Seek(here, download::SeekOrigin::kBegin);
  }

  std::uint32_t Read(void* buffer, std::uint32_t count) override {
    report_(inner_.Seek(0, download::SeekOrigin::kCurrent), total_);
    return inner_.Read(buffer, count);
  }
  std::int64_t Seek(std::int64_t offset, download::SeekOrigin origin) override {
    return inner_.Seek(offset, origin);
  }

 private:
  download::Stream& inner_;
  std::function<void(std::int64_t, std::int64_t)> report_;
  std::int64_t total_ = 0;
};

}  // namespace

std::string_view Correction::PackageBytes() const {
  return options_.package ? std::string_view(*options_.package) : AsBytes(options_.findEmbedded(options_.profile.packageResource));
}

const std::string& Correction::PackageSha256() const {
  if (!packageSha256_) packageSha256_ = options_.packageSha256 ? *options_.packageSha256 : Summarise(PackageBytes()).sha256;
  return *packageSha256_;
}

Outcome Correction::CheckPackage() {
  // Checked here, right before the switch, whatever was checked earlier: nothing may put
  // a pinpad in download mode and then find it has nothing sound to load.
  const std::string_view bytes = PackageBytes();
  const package::Verdict verdict = package::Check(bytes);
  if (!verdict.Valid()) {
    Notify(NoticeKind::kBadPackage, texts::kUpdateFailedTitle, texts::kBadPackageText + verdict.reason);
    return Ends(Outcome::kLoadFailed, EndReason::kLoadFailed);
  }
  if (package::IsStandIn(bytes) && !options_.allowStandIn) {
    Notify(NoticeKind::kStandIn, texts::kStandInTitle, texts::kStandInText);
    return Ends(Outcome::kStopped, EndReason::kStandIn);
  }
  return Outcome::kNeedsCorrection;
}

Outcome Correction::SwitchToDownload(TPinpadSerialProtocol& protocol, std::unique_ptr<TPortaSerial>& port) {
  // A port that cannot carry the download speed would leave the pinpad in download mode,
  // unable to take cards, with nobody able to load it: that is found out first.
  if (const std::optional<Outcome> refused = CheckDownloadSpeed(*port)) return *refused;
  if (options_.onDownloadMode) options_.onDownloadMode();
  // Looked at once more right before the packet: a stop that came during identification
  // (or while another pinpad's load went on) leaves this one untouched.
  if (StopBeforeLoadRequested(options_)) return NotifyStopped();
  protocol.EnterDownloadMode();
  // The speed changes on the open port: closed and opened again, it could be taken by
  // another program polling it in between, leaving the pinpad in download mode with
  // nobody to load it. No pause: the pinpad is listening at once.
  if (port->SetSpeed(options_.profile.downloadBaud)) {
    // The download's waits run on loadOs_, so that the window stays alive through the load;
    // the same open handle carries on, only the platform its waits go through changes.
    auto loadPort = std::make_unique<TPortaSerial>(loadOs_);
    loadPort->Use8N1(port->Port, port->BaudRate);
    loadPort->Handle = port->Handle;
    port = std::move(loadPort);
    return Outcome::kNeedsCorrection;
  }
  NotifyOpenError(os_.LastError());
  return Ends(Outcome::kLoadFailed, EndReason::kPortError);
}

void Correction::KeepAliveDuringLoad() {
  if (!ui_.KeepWaiting() && !closeHeldNoted_) {
    closeHeldNoted_ = true;
    ui_.AddLogLine(texts::kWaitForLoadToCloseLine);
  }
}

bool Correction::SwitchAgain(TPortaSerial& port) {
  if (!port.SetSpeed(options_.profile.commandBaud)) return false;
  // The same cancel that comes before "OPN": a pinpad still in command mode answers it
  // with EOT, one in download mode hears only noise at this speed and stays silent.
  TPinpadSerialProtocol protocol(port.Os());
  protocol.Port = &port;
  const bool inCommandMode = protocol.CancelPending();
  if (inCommandMode) protocol.EnterDownloadMode();
  return port.SetSpeed(options_.profile.downloadBaud) && inCommandMode;
}

bool Correction::Connect(TDDLDownload& job, TPortaSerial& port, bool switched) {
  platform::Platform& os = port.Os();
  const std::uint32_t begun = os.TickCount();
  std::uint32_t switchesLeft = switched ? kSwitchRetries : 0;
  for (;;) {
    const std::uint32_t elapsed = platform::ElapsedMs(begun, os.TickCount());
    if (elapsed >= kDownloadTimeoutMs) return false;
    const std::uint32_t left = kDownloadTimeoutMs - elapsed;
    const bool mayLook = switchesLeft > 0 && !job.HeardReply();
    if (job.Connect(mayLook ? std::min(kSwitchSilenceMs, left) : left)) return true;
    if (port.Gone() || !mayLook) return false;
    // Something answered: the pinpad left command mode, and whatever it is doing now, a
    // second switch is not for it.
    if (job.HeardReply()) continue;
    if (StopBeforeLoadRequested(options_) || !SwitchAgain(port)) {
      switchesLeft = 0;
      continue;
    }
    --switchesLeft;
  }
}

Outcome Correction::RunDownload(TPortaSerial& port, bool switched) {
  ui_.AddLogLine(texts::kDownloadingLine);
  // Lets the window show the line. A close asked for from here on waits for the end of
  // the load: a pinpad left half loaded is worse than a window that closes late.
  KeepAliveDuringLoad();

  // A program built without its package must not report an empty load as a correction.
  const std::string_view bytes = PackageBytes();
  if (bytes.empty()) {
    Notify(NoticeKind::kLoadFailed, texts::kUpdateFailedTitle, texts::kUpdateFailedText);
    return Ends(Outcome::kLoadFailed, EndReason::kLoadFailed);
  }
  download::MemoryStream stream(
      std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
  ProgressStream progress(stream, [this](std::int64_t done, std::int64_t total) { ui_.Progress(done, total); });

  Outcome outcome = Outcome::kCorrected;
  bool stoppedDuringLoad = false;
  {
    TDDLDownload job(port);
    job.Timeout = kDownloadTimeoutMs;
    job.StopRequested = options_.stopRequested;
    job.Silent = [this](std::uint32_t silentMs, bool resending) { ui_.Silence(LoadSilence{silentMs, resending}); };
    for (const PinpadProfile::File& file : options_.profile.files)
      job.AddFile(file.name, file.isPackage ? &progress : nullptr);
    for (const PinpadProfile::Variable& variable : options_.profile.variables)
      job.AddVariable(variable.name, variable.value);

    ui_.LoadStarts();
    const bool loaded = Connect(job, port, switched) && job.Transfer() == 0;
    ui_.LoadEnds();
    // Unplugged or hung up: nothing more can be sent, the finish packet included.
    if (!loaded && port.Gone()) return NotifyGone(true);
    const bool stopped = !loaded && options_.stopRequested && options_.stopRequested();
    stoppedDuringLoad = stopped;
    // Answers in doubt have their own notice, shown once, whether the doubt ended the
    // transfer or came up around the finish.
    bool doubtShown = false;
    auto failed = [&] {
      outcome = Outcome::kLoadFailed;
      if (job.AnswersInDoubt() && !doubtShown) {
        doubtShown = true;
        Notify(NoticeKind::kLoadFailed, texts::kUpdateFailedTitle, texts::kAnswersInDoubtText);
      } else {
        Notify(NoticeKind::kLoadFailed, texts::kUpdateFailedTitle, texts::kUpdateFailedText);
      }
    };
    if (!loaded && !stopped) failed();
    // The finish goes out after a failure or a stop too: it ends the terminal's download
    // session. A pinpad that has stopped answering makes it wait its whole budget, and the
    // operator is told what the wait is for and how long it may take.
    if (!loaded)
      ui_.AddLogLine(texts::kFinishingLinePrefix + std::to_string(kDownloadTimeoutMs / 1000) +
                     texts::kFinishingLineSuffix);
    const bool finished = job.Finish() == 0;
    if (loaded) ui_.LoadEnds();  // no notice came yet: the finish is part of the load
    if (!finished && !stopped) failed();
    if (job.AnswersInDoubt() && !doubtShown && !stopped) failed();
    if (stopped) {
      outcome = Outcome::kLoadFailed;
      Notify(NoticeKind::kLoadFailed, texts::kLoadStoppedTitle, texts::kLoadStoppedText);
    }
  }
  if (outcome == Outcome::kCorrected) {
    if (options_.onLoaded) options_.onLoaded();
    ui_.AddLogLine(texts::kDoneLine);
    ui_.KeepWaiting();
    Notify(NoticeKind::kCorrected, texts::kCorrectedTitle, texts::kSuccessText);
    return Ends(outcome, EndReason::kCorrected);
  }
  // A stop cuts the load short: a load that failed, because the operator stopped it.
  return Ends(outcome, stoppedDuringLoad ? EndReason::kInterrupted : EndReason::kLoadFailed);
}

}  // namespace app
