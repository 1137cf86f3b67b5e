#include "app/flow/correction.h"

#include <memory>

#include "app/flow/port_description.h"
#include "resources/texts.h"
#include "text/escape.h"
#include "text/number_format.h"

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

Notice Correction::NoticeOf(NoticeKind kind, std::string title, std::string text, std::optional<SystemError> system) {
  Notice notice;
  notice.kind = kind;
  notice.title = std::move(title);
  notice.text = std::move(text);
  notice.system = std::move(system);
  notice.port = portName_;
  if (kind == NoticeKind::kOpenError && notice.system) {
    const platform::OpenFailure failure = os_.OpenFailureOf(notice.system->code);
    // A port the operator named that is not there may be the pinpad's, unplugged, or back
    // under another name.
    notice.hint = failure == platform::OpenFailure::kNotFound && options_.portGiven ? VanishedPortHint(os_, portName_)
                                                                                    : OpenFailureHint(failure);
  } else if (kind == NoticeKind::kDamagedResponse) {
    notice.hint = texts::kDamagedResponseHint;
  }
  return notice;
}

void Correction::Notify(NoticeKind kind, std::string title, std::string text, std::optional<SystemError> system) {
  ui_.ShowNotice(NoticeOf(kind, std::move(title), std::move(text), std::move(system)));
}

std::string Correction::NotFoundText(const std::vector<TriedPort>& tried, bool withPorts) {
  // The ports that were tried and what each did, so that the operator sees whether the
  // pinpad's port was there at all; and what to do where the system said why a port would
  // not open (it may be the pinpad's).
  std::string text = texts::kNotFoundText;
  if (withPorts)
    for (const std::string& line : TriedPortLines(tried, texts::kNotFoundPortLines)) text += "\n" + line;
  bool inUse = false;
  bool noPermission = false;
  for (const TriedPort& t : tried) {
    if (!t.unopened) continue;
    inUse = inUse || t.unopened->failure == platform::OpenFailure::kInUse;
    noPermission = noPermission || t.unopened->failure == platform::OpenFailure::kNoPermission;
  }
  if (noPermission) text += "\n" + OpenFailureHint(platform::OpenFailure::kNoPermission);
  if (inUse) text += "\n" + OpenFailureHint(platform::OpenFailure::kInUse);
  return text;
}

void Correction::NoteSearch(const std::vector<std::string>& ports) {
  if (ports.empty()) {
    ui_.AddLogLine(texts::kNoPortsLine);
    return;
  }
  std::string line = texts::kSearchLine;
  for (std::size_t i = 0; i < ports.size(); ++i) line += (i == 0 ? "" : ", ") + text::Escaped(ports[i]);
  ui_.AddLogLine(line);
}

void Correction::NoteAdapter() {
  if (!portDescription_.empty())
    ui_.AddLogLine(texts::kAdapterLine + text::Escaped(portName_) + ": " + portDescription_);
}

Outcome Correction::ResumeLoad(std::unique_ptr<TPortaSerial>& port) {
  ui_.AddLogLine(texts::kInterruptedLoadLine + text::Escaped(portName_));
  NoteAdapter();
  NoteSlowAdapter();
  if (!ui_.Confirm(
          NoticeOf(NoticeKind::kInterruptedLoad, texts::kInterruptedLoadTitle,
                   texts::kInterruptedLoadPrefix + text::Escaped(portName_) + texts::kInterruptedLoadSuffix))) {
    ui_.AddLogLine(texts::kResumeDeclinedLine);
    return Ends(Outcome::kStopped, EndReason::kLoadPostponed);
  }

  Outcome outcome = CheckPackage();
  if (outcome != Outcome::kNeedsCorrection) return outcome;
  // Straight on the download's platform, as the port is after a switch, so that the
  // window stays alive through the load.
  port = std::make_unique<TPortaSerial>(loadOs_);
  if (!OpenPort(*port, options_.profile.downloadBaud)) return Ends(Outcome::kStopped, EndReason::kPortError);
  if (options_.onDownloadMode) options_.onDownloadMode();
  if (StopBeforeLoadRequested(options_)) return NotifyStopped();
  return RunDownload(*port, false);
}

void Correction::NoteSlowAdapter() {
  const std::optional<std::uint32_t> latencyMs = os_.AdapterLatencyMs(portName_);
  if (!latencyMs || *latencyMs <= kSlowAdapterLatencyMs) return;
  ui_.AddLogLine(texts::kSlowAdapterPrefix + text::Escaped(portName_) + texts::kSlowAdapterMiddle +
                 std::to_string(*latencyMs) + texts::kSlowAdapterSuffix);
}

Outcome Correction::NotifyGone(bool duringLoad) {
  const std::uint32_t error = os_.LastError();
  Notify(NoticeKind::kDeviceGone, texts::kDeviceGoneTitle,
         std::string(texts::kDeviceGoneText) + texts::kDeviceGonePort + text::Escaped(portName_) +
             (duringLoad ? texts::kDeviceGoneDuringLoad : texts::kDeviceGoneBeforeLoad),
         SystemError{error, os_.ErrorText(error)});
  return Ends(duringLoad ? Outcome::kLoadFailed : Outcome::kStopped, EndReason::kUnplugged);
}

Outcome Correction::NotifyStopped() {
  Notify(NoticeKind::kStoppedBeforeLoad, texts::kStoppedTitle, texts::kStoppedBeforeLoadText);
  return Ends(Outcome::kStopped, EndReason::kInterrupted);
}

bool Correction::OpenPort(TPortaSerial& port, std::int32_t baud) {
  port.Use8N1(portName_, baud);
  if (port.Open()) return true;
  // Only a pinpad already in download mode is opened here at the download speed.
  if (port.SpeedRefused() && baud == options_.profile.downloadBaud) {
    NotifyPortTooSlow(port, false);
  } else {
    NotifyOpenError(os_.LastError());
  }
  return false;
}

std::optional<Outcome> Correction::CheckDownloadSpeed(TPortaSerial& port) {
  switch (port.TrySpeed(options_.profile.downloadBaud)) {
    case TPortaSerial::SpeedTrial::kTaken: return std::nullopt;
    case TPortaSerial::SpeedTrial::kRefused:
      NotifyPortTooSlow(port, true);
      return Ends(Outcome::kStopped, EndReason::kPortError);
    case TPortaSerial::SpeedTrial::kFailed: break;
  }
  if (port.Gone()) return NotifyGone(false);
  NotifyOpenError(os_.LastError());
  return Ends(Outcome::kStopped, EndReason::kPortError);
}

void Correction::NotifyPortTooSlow(const TPortaSerial& port, bool untouched) {
  const std::int32_t baud = options_.profile.downloadBaud;
  std::string text = texts::kPortTooSlowPrefix + text::Escaped(portName_) + texts::kPortTooSlowMiddle +
                     text::GroupedNumber(baud) + texts::kBaudUnit;
  // The system's figure, where it tells one, shows that the port itself is the limit.
  if (port.SpeedLimit() && *port.SpeedLimit() < static_cast<std::uint32_t>(baud))
    text += texts::kPortTooSlowLimit + text::GroupedNumber(*port.SpeedLimit()) + texts::kBaudUnit;
  text += texts::kPortTooSlowAdvice;
  if (untouched) text += texts::kPortTooSlowUntouched;
  Notify(NoticeKind::kPortTooSlow, texts::kPortTooSlowTitle, text);
}

bool Correction::OpenCommandPort(TPortaSerial& port) {
  port.Use8N1(portName_, options_.profile.commandBaud);
  if (!options_.portGiven) {
    ui_.AddLogLine(texts::kDetectedLine + text::Escaped(portName_));
    NoteAdapter();
  }
  const bool opened = port.Open();
  const std::uint32_t error = os_.LastError();
  if (options_.portGiven) {
    ui_.AddLogLine((opened ? texts::kDetectedLine : texts::kGivenPortLine) + text::Escaped(portName_));
    NoteAdapter();
  }
  if (!opened) NotifyOpenError(error);
  return opened;
}

void Correction::NotifyOpenError(std::uint32_t error) {
  const std::string text = os_.ErrorText(error);
  // The system's text says only that the port is busy; where the system can tell by whom,
  // a line of its own names the program.
  const platform::OpenFailure failure = os_.OpenFailureOf(error);
  std::string shown = OpenFailureText(failure, text);
  if (failure == platform::OpenFailure::kInUse) {
    if (const std::optional<platform::PortHolder> holder = os_.HolderOf(portName_))
      shown += std::string("\n") + texts::kPortLinePrefix + text::Escaped(portName_) + texts::kPortHeldBy +
               HolderText(*holder);
  }
  Notify(NoticeKind::kOpenError, texts::kOpenErrorTitle, shown, SystemError{error, text});
}

Outcome Correction::Run() {
  portName_.clear();
  portDescription_.clear();
  identity_.reset();
  reason_ = EndReason::kInterrupted;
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
  FoundPinpads search;
  std::vector<std::string> ports;
  if (found.empty()) {
    TPortaSerial::ListPorts(os_, ports);
    NoteSearch(ports);
    // The probe waits up to 2.5 s: the line is shown before it, and each whole second of the
    // wait is told and lets the window process its messages, so that nothing stands still.
    ui_.KeepWaiting();
    const std::uint32_t searchBegun = os_.TickCount();
    std::uint32_t toldSeconds = 0;
    // A stop ends the search's wait at once, and the run with it: the pinpad, if one
    // answered, is left as it was found.
    search = FindPinpads(os_, ports, options_.profile, PinpadSearch{.stop = [&] {
                           const std::uint32_t seconds = platform::ElapsedMs(searchBegun, os_.TickCount()) / 1000;
                           if (seconds > toldSeconds) {
                             toldSeconds = seconds;
                             ui_.Searching(seconds * 1000);
                             ui_.KeepWaiting();
                           }
                           return StopBeforeLoadRequested(options_);
                         }});
    if (toldSeconds > 0) ui_.Searching(0);
    if (StopBeforeLoadRequested(options_)) return NotifyStopped();
    inDownloadMode = search.answered.empty() && !search.inDownloadMode.empty();
    if (!search.answered.empty()) found = search.answered.front();
    if (inDownloadMode) found = search.inDownloadMode.front();
  }

  std::unique_ptr<TPortaSerial> port;
  ReleasePort releasePort(port);
  if (found.empty()) {
    // Every port and what it did stays in the log behind the box, in full: the box names
    // only the first few.
    const std::vector<TriedPort> tried = TriedPorts(os_, ports, search);
    for (const TriedPort& t : tried) ui_.AddLogLine(TriedPortLine(t));
    Notice notice = NoticeOf(NoticeKind::kNotFound, texts::kNotFoundTitle, NotFoundText(tried, true));
    notice.textBesideLog = NotFoundText(tried, false);
    ui_.ShowNotice(notice);
    return Ends(Outcome::kStopped, EndReason::kNotFound);
  }
  portName_ = found;
  portDescription_ = DescriptionText(os_.DescribePort(portName_));
  if (inDownloadMode) {
    protocol.reset();
    return ResumeLoad(port);
  }
  port = std::make_unique<TPortaSerial>(os_);
  if (!OpenCommandPort(*port)) return Ends(Outcome::kStopped, EndReason::kPortError);
  NoteSlowAdapter();
  protocol->Offline = false;
  const Checked checked = CheckPinpad(*port, *protocol);
  Outcome outcome = checked.outcome;
  if (outcome == Outcome::kNeedsCorrection) outcome = CheckPackage();
  if (outcome == Outcome::kNeedsCorrection) outcome = SwitchToDownload(*protocol, port);
  protocol.reset();
  if (checked.inDownloadMode) return ResumeLoad(port);
  if (outcome == Outcome::kNeedsCorrection) outcome = RunDownload(*port, true);
  return outcome;
}

}  // namespace app
