#include "app/flow/correction.h"

#include <memory>

#include "download/probe.h"
#include "resources/texts.h"

namespace app {
namespace {

// Tells the front end that the run is over however it ends.
class EndRunOnExit {
 public:
  explicit EndRunOnExit(Ui& ui) : ui_(ui) {}
  ~EndRunOnExit() { ui_.EndRun(); }
  EndRunOnExit(const EndRunOnExit&) = delete;
  EndRunOnExit& operator=(const EndRunOnExit&) = delete;

 private:
  Ui& ui_;
};

// Closes the run's port, if it is open, and releases it however the run ends.
class ReleasePort {
 public:
  explicit ReleasePort(std::unique_ptr<TPortaSerial>& port) : port_(port) {}
  ~ReleasePort() {
    if (port_ && port_->Handle != platform::kInvalidHandle) port_->Close();
    port_.reset();
  }
  ReleasePort(const ReleasePort&) = delete;
  ReleasePort& operator=(const ReleasePort&) = delete;

 private:
  std::unique_ptr<TPortaSerial>& port_;
};

}  // namespace

bool StopBeforeLoadRequested(const CorrectionOptions& options) {
  if (options.stopBeforeLoad) return options.stopBeforeLoad();
  return options.stopRequested && options.stopRequested();
}

void Correction::Notify(NoticeKind kind, std::string title, std::string text) {
  Notice notice;
  notice.kind = kind;
  notice.title = std::move(title);
  notice.text = std::move(text);
  notice.port = portName_;
  ui_.ShowNotice(notice);
}

std::string Correction::NotFoundText(const std::vector<TPinpadSerialProtocol::Unopened>& unopened) {
  // Why no pinpad was found, where the system said why: a port that would not open may be
  // the pinpad's.
  std::string text = texts::kNotFoundText;
  bool inUse = false;
  bool noPermission = false;
  for (const auto& u : unopened) {
    const platform::OpenFailure failure = os_.OpenFailureOf(u.error);
    text += "\n";
    text += texts::kPortLinePrefix + u.port;
    if (failure == platform::OpenFailure::kInUse) {
      text += texts::kPortInUse;
      inUse = true;
    } else {
      text += texts::kPortUnopened + os_.ErrorText(u.error);
      noPermission = noPermission || failure == platform::OpenFailure::kNoPermission;
    }
  }
  if (noPermission) text += std::string("\n") + texts::kNoPermissionHint;
  if (inUse) text += std::string("\n") + texts::kInUseHint;
  return text;
}

std::string Correction::FindInterruptedLoad(const std::vector<std::string>& ports,
                                            std::vector<TPinpadSerialProtocol::Unopened>& unopened) {
  // Only the ports detection could open: the others are already in the not-found reasons.
  const std::vector<std::string> silent = SilentPorts(ports, {}, unopened);
  if (silent.empty()) return {};
  const ddl::DownloadProbe probe = ddl::ProbeDownloadMode(os_, silent, options_.profile.downloadBaud);
  for (const ddl::DownloadProbe::Unopened& u : probe.unopened)
    unopened.push_back(TPinpadSerialProtocol::Unopened{u.port, u.error, os_.ErrorText(u.error)});
  return probe.found.empty() ? std::string() : probe.found.front();
}

Outcome Correction::ResumeLoad(std::unique_ptr<TPortaSerial>& port) {
  ui_.AddLogLine(texts::kInterruptedLoadLine + portName_);
  NoteSlowAdapter();
  Notice question;
  question.kind = NoticeKind::kInterruptedLoad;
  question.title = texts::kInterruptedLoadTitle;
  question.text = texts::kInterruptedLoadPrefix + portName_ + texts::kInterruptedLoadSuffix;
  question.port = portName_;
  if (!ui_.Confirm(question)) return Outcome::kStopped;

  Outcome outcome = CheckPackage();
  if (outcome != Outcome::kNeedsCorrection) return outcome;
  // Straight on the download's platform, as the port is after a switch, so that the
  // window stays alive through the load.
  port = std::make_unique<TPortaSerial>(loadOs_);
  if (!OpenPort(*port, portName_, options_.profile.downloadBaud)) return Outcome::kStopped;
  if (options_.onDownloadMode) options_.onDownloadMode();
  if (StopBeforeLoadRequested(options_)) return NotifyStopped();
  return RunDownload(*port);
}

void Correction::NoteSlowAdapter() {
  const std::optional<std::uint32_t> latencyMs = os_.AdapterLatencyMs(portName_);
  if (!latencyMs || *latencyMs <= kSlowAdapterLatencyMs) return;
  ui_.AddLogLine(texts::kSlowAdapterPrefix + portName_ + texts::kSlowAdapterMiddle + std::to_string(*latencyMs) +
                 texts::kSlowAdapterSuffix);
}

Outcome Correction::NotifyGone(bool duringLoad) {
  const std::uint32_t error = os_.LastError();
  Notice notice;
  notice.kind = NoticeKind::kDeviceGone;
  notice.title = texts::kDeviceGoneTitle;
  notice.text = std::string(texts::kDeviceGoneText) + texts::kDeviceGonePort + portName_ +
                (duringLoad ? texts::kDeviceGoneDuringLoad : texts::kDeviceGoneBeforeLoad);
  notice.system = SystemError{error, os_.ErrorText(error)};
  notice.port = portName_;
  ui_.ShowNotice(notice);
  return duringLoad ? Outcome::kLoadFailed : Outcome::kStopped;
}

Outcome Correction::NotifyStopped() {
  Notify(NoticeKind::kStoppedBeforeLoad, texts::kStoppedTitle, texts::kStoppedBeforeLoadText);
  return Outcome::kStopped;
}

bool Correction::OpenPort(TPortaSerial& port, const std::string& name, std::int32_t baud) {
  port.Use8N1(name, baud);
  if (port.Open()) return true;
  NotifyOpenError(name, os_.LastError());
  return false;
}

bool Correction::OpenCommandPort(TPortaSerial& port) {
  port.Use8N1(portName_, options_.profile.commandBaud);
  if (!options_.portGiven) ui_.AddLogLine(texts::kDetectedLine + portName_);
  const bool opened = port.Open();
  const std::uint32_t error = os_.LastError();
  if (options_.portGiven) ui_.AddLogLine((opened ? texts::kDetectedLine : texts::kGivenPortLine) + portName_);
  if (!opened) NotifyOpenError(portName_, error);
  return opened;
}

void Correction::NotifyOpenError(const std::string& name, std::uint32_t error) {
  Notice notice;
  notice.kind = NoticeKind::kOpenError;
  notice.title = texts::kOpenErrorTitle;
  notice.text = os_.ErrorText(error);
  notice.system = SystemError{error, notice.text};
  notice.port = name;
  ui_.ShowNotice(notice);
}

Outcome Correction::Run() {
  Outcome outcome = Outcome::kStopped;
  portName_.clear();
  identity_.reset();
  foundInDownloadMode_ = false;
  // Declared first, so that the ports are closed before the front end is told.
  EndRunOnExit endRun(ui_);
  ui_.BeginRun();
  // Lets the window show the cleared log before the first wait. A close asked for now is
  // seen by the first wait for the pinpad, which it then ends.
  ui_.KeepWaiting();

  auto protocol = std::make_unique<TPinpadSerialProtocol>(os_);
  // The response wait keeps the window alive; an operator who closes the window during it
  // ends the wait at once instead of sitting out the response limit, and so does a stop.
  protocol->ProcessMessages = [this, p = protocol.get()] {
    if (!ui_.KeepWaiting() || StopBeforeLoadRequested(options_)) p->Abort();
  };
  std::string found = options_.port;
  bool inDownloadMode = !found.empty() && options_.portInDownloadMode;
  std::vector<TPinpadSerialProtocol::Unopened> unopened;
  if (found.empty()) {
    std::vector<std::string> ports;
    TPortaSerial::ListPorts(os_, ports);
    TPinpadSerialProtocol::DetectPort(os_, ports, found, unopened, options_.profile.commandBaud);
    if (found.empty()) {
      found = FindInterruptedLoad(ports, unopened);
      inDownloadMode = !found.empty();
    }
  }

  std::unique_ptr<TPortaSerial> port;
  ReleasePort releasePort(port);
  if (found.empty()) {
    Notify(NoticeKind::kNotFound, texts::kNotFoundTitle, NotFoundText(unopened));
    return outcome;
  }
  portName_ = found;
  if (inDownloadMode) {
    protocol.reset();
    return ResumeLoad(port);
  }
  port = std::make_unique<TPortaSerial>(os_);
  if (OpenCommandPort(*port)) {
    NoteSlowAdapter();
    protocol->Offline = false;
    outcome = CheckPinpad(*port, *protocol);
    if (outcome == Outcome::kNeedsCorrection) outcome = CheckPackage();
    if (outcome == Outcome::kNeedsCorrection) outcome = SwitchToDownload(*protocol, port);
  }
  protocol.reset();
  if (foundInDownloadMode_) return ResumeLoad(port);
  if (outcome == Outcome::kNeedsCorrection) outcome = RunDownload(*port);
  return outcome;
}

}  // namespace app
