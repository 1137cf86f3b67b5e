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
  std::int64_t Seek(std::int64_t offset, download::SeekOrigin origin) override { return inner_.Seek(offset, origin); }

 private:
  download::Stream& inner_;
  std::function<void(std::int64_t, std::int64_t)> report_;
  std::int64_t total_ = 0;
};

}  // namespace

std::string_view Correction::PackageBytes() const {
  return options_.package ? std::string_view(*options_.package)
                          : AsBytes(options_.findEmbedded(options_.profile.packageResource));
}

const std::string& Correction::PackageSha256() const {
  if (!packageSha256_)
    packageSha256_ = options_.packageSha256 ? *options_.packageSha256 : Summarise(PackageBytes()).sha256;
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

Correction::SwitchLook Correction::SwitchAgain(TPortaSerial& port) {
  if (!port.SetSpeed(options_.profile.commandBaud)) return SwitchLook::kSpeedRefused;
  // The same cancel that comes before "OPN": a pinpad still in command mode answers it
  // with EOT, one in download mode hears only noise at this speed and stays silent.
  TPinpadSerialProtocol protocol(port.Os());
  protocol.Port = &port;
  const bool inCommandMode = protocol.CancelPending();
  // A stop that came during the cancel leaves a pinpad still in command mode as it is.
  if (inCommandMode && !StopBeforeLoadRequested(options_)) protocol.EnterDownloadMode();
  if (!port.SetSpeed(options_.profile.downloadBaud)) return SwitchLook::kSpeedRefused;
  return inCommandMode ? SwitchLook::kSwitched : SwitchLook::kNoEot;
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
    // A stop ends the handshake at once (the job asks it before each one).
    if (port.Gone() || !mayLook || (options_.stopRequested && options_.stopRequested())) return false;
    // Something answered: the pinpad left command mode, and whatever it is doing now, a
    // second switch is not for it.
    if (job.HeardReply()) continue;
    if (StopBeforeLoadRequested(options_)) {
      switchesLeft = 0;
      continue;
    }
    switch (SwitchAgain(port)) {
      case SwitchLook::kSwitched: --switchesLeft; break;
      // The cancel's CAN or its EOT may have been lost on the line as well as a pinpad in
      // download mode may have heard only noise: the look counts as a try, and another may
      // come while the handshakes still meet silence.
      case SwitchLook::kNoEot: --switchesLeft; break;
      case SwitchLook::kSpeedRefused: switchesLeft = 0; break;
    }
  }
}

// How the transfer of a load ended.
enum class Correction::TransferEnd {
  kComplete,  // every packet acknowledged
  kFailed,    // a packet, or the handshake, was not acknowledged; or the answers are in doubt
  kStopped,   // the operator stopped it
  kGone,      // the pinpad went away: nothing more can be sent, the finish included
};

// One load, as its steps leave it.
struct Correction::LoadState {
  TDDLDownload& job;
  TransferEnd transfer = TransferEnd::kFailed;
  bool finished = false;   // the finish packet was acknowledged
  bool doubtTold = false;  // the answers-in-doubt box has been shown: it is shown once
  // Why the packet given up on was: the transfer's, or, after a complete transfer, the finish's.
  ddl::Session::Failure failure = ddl::Session::Failure::kNone;
};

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

  TDDLDownload job(port);
  job.Timeout = kDownloadTimeoutMs;
  job.StopRequested = options_.stopRequested;
  job.Silent = [this](std::uint32_t silentMs, bool resending) { ui_.Silence(LoadSilence{silentMs, resending}); };
  job.Refused = [this](std::int64_t packet, std::uint32_t times) {
    ui_.Refused(LoadRefusal{packet, static_cast<int>(times)});
  };
  for (const PinpadProfile::File& file : options_.profile.files)
    job.AddFile(file.name, file.isPackage ? &progress : nullptr);
  for (const PinpadProfile::Variable& variable : options_.profile.variables)
    job.AddVariable(variable.name, variable.value);

  LoadState load{job};
  load.transfer = Transfer(job, port, switched);
  if (load.transfer == TransferEnd::kGone) return NotifyGone(true);
  load.failure = job.Failure();
  // Told at once; the finish that follows may take its whole budget.
  if (load.transfer == TransferEnd::kFailed) TellFailure(load);
  load.finished = EndSession(load);
  return Conclude(load);
}

Correction::TransferEnd Correction::Transfer(TDDLDownload& job, TPortaSerial& port, bool switched) {
  ui_.LoadStarts();
  const bool complete = Connect(job, port, switched) && job.Transfer() == 0;
  if (complete) return TransferEnd::kComplete;
  // The load's time ends where its last packet was given up on; a complete one's, after
  // the finish (EndSession).
  ui_.LoadEnds();
  if (port.Gone()) return TransferEnd::kGone;
  if (options_.stopRequested && options_.stopRequested()) return TransferEnd::kStopped;
  return TransferEnd::kFailed;
}

void Correction::TellFailure(LoadState& load) {
  // Answers in doubt have their own box, shown once, whether the doubt ended the transfer
  // or came up around the finish.
  if (load.job.AnswersInDoubt() && !load.doubtTold) {
    load.doubtTold = true;
    Notify(NoticeKind::kLoadFailed, texts::kUpdateFailedTitle, texts::kAnswersInDoubtText);
    return;
  }
  if (load.failure == ddl::Session::Failure::kUnreadable) {
    Notify(NoticeKind::kLineUnreadable, texts::kUpdateFailedTitle, texts::kLineUnreadableText);
    return;
  }
  Notify(NoticeKind::kLoadFailed, texts::kUpdateFailedTitle, texts::kUpdateFailedText);
}

bool Correction::EndSession(LoadState& load) {
  const bool complete = load.transfer == TransferEnd::kComplete;
  // Stopped in the handshake by a pinpad that has sent nothing back at the download speed:
  // its answer to the finish would only be waited out.
  if (load.transfer == TransferEnd::kStopped && !load.job.HeardReply()) {
    ui_.AddLogLine(texts::kFinishingUnansweredLine);
    load.job.FinishUnanswered();
    return false;
  }
  // The finish goes out after a failure or a stop too: it ends the terminal's download
  // session. A pinpad that has stopped answering makes it wait its whole budget, and the
  // operator is told what the wait is for and how long it may take.
  if (!complete)
    ui_.AddLogLine(texts::kFinishingLinePrefix + std::to_string(kDownloadTimeoutMs / 1000) +
                   texts::kFinishingLineSuffix);
  const bool finished = load.job.Finish() == 0;
  if (complete) {
    ui_.LoadEnds();
    load.failure = load.job.Failure();
  }
  return finished;
}

Outcome Correction::Conclude(LoadState& load) {
  if (load.transfer == TransferEnd::kStopped) {
    Notify(NoticeKind::kLoadFailed, texts::kLoadStoppedTitle, texts::kLoadStoppedText);
    // A stop cuts the load short: a load that failed, because the operator stopped it.
    return Ends(Outcome::kLoadFailed, EndReason::kInterrupted);
  }
  // An unacknowledged finish has its box (after the transfer's own, if it failed), and so do
  // answers found in doubt around the finish.
  if (!load.finished || (load.job.AnswersInDoubt() && !load.doubtTold)) TellFailure(load);
  if (load.transfer != TransferEnd::kComplete || !load.finished || load.job.AnswersInDoubt()) {
    // A pinpad that refused a packet every time, a line whose answers could not be read, or
    // anything else (silence, no handshake, answers in doubt).
    EndReason reason = EndReason::kLoadFailed;
    if (!load.job.AnswersInDoubt() && load.failure == ddl::Session::Failure::kRefused)
      reason = EndReason::kPinpadRefused;
    if (!load.job.AnswersInDoubt() && load.failure == ddl::Session::Failure::kUnreadable)
      reason = EndReason::kLineUnreadable;
    return Ends(Outcome::kLoadFailed, reason);
  }
  if (options_.onLoaded) options_.onLoaded();
  ui_.AddLogLine(texts::kDoneLine);
  ui_.KeepWaiting();
  Notify(NoticeKind::kCorrected, texts::kCorrectedTitle, texts::kSuccessText);
  return Ends(Outcome::kCorrected, EndReason::kCorrected);
}

}  // namespace app
