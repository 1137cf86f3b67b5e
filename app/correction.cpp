#include "app/correction.h"

#include <memory>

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

void Correction::Notify(NoticeKind kind, std::string title, std::string text) {
  Notice notice;
  notice.kind = kind;
  notice.title = std::move(title);
  notice.text = std::move(text);
  notice.port = portName_;
  ui_.ShowNotice(notice);
}

bool Correction::OpenPort(TPortaSerial& port, const std::string& name, std::int32_t baud) {
  port.Use8N1(name, baud);
  if (port.Open()) return true;
  const std::uint32_t error = os_.LastError();
  Notice notice;
  notice.kind = NoticeKind::kOpenError;
  notice.title = texts::kOpenErrorTitle;
  notice.text = os_.ErrorText(error);
  notice.system = SystemError{error, notice.text};
  notice.port = name;
  ui_.ShowNotice(notice);
  return false;
}

Outcome Correction::Run() {
  Outcome outcome = Outcome::kStopped;
  portName_.clear();
  // Declared first, so that the ports are closed before the front end is told.
  EndRunOnExit endRun(ui_);
  ui_.BeginRun();
  // Lets the window show the cleared log before the first wait. A close asked for now is
  // seen by the first wait for the pinpad, which it then ends.
  ui_.KeepWaiting();

  auto protocol = std::make_unique<TPinpadSerialProtocol>(os_);
  // The response wait keeps the window alive; an operator who closes the window during it
  // ends the wait at once instead of sitting out the response limit.
  protocol->ProcessMessages = [this, p = protocol.get()] {
    if (!ui_.KeepWaiting()) p->Abort();
  };
  std::string found = options_.port;
  if (found.empty()) {
    std::vector<std::string> ports;
    TPortaSerial::ListPorts(os_, ports);
    TPinpadSerialProtocol::DetectPort(os_, ports, found, options_.profile.commandBaud);
  }

  std::unique_ptr<TPortaSerial> port;
  ReleasePort releasePort(port);
  if (found.empty()) {
    Notify(NoticeKind::kNotFound, texts::kNotFoundTitle, texts::kNotFoundText);
    return outcome;
  }
  portName_ = found;
  ui_.AddLogLine(texts::kDetectedLine + found);
  port = std::make_unique<TPortaSerial>(os_);
  if (OpenPort(*port, found, options_.profile.commandBaud)) {
    protocol->Offline = false;
    outcome = CheckPinpad(*port, *protocol);
    if (outcome == Outcome::kNeedsCorrection) outcome = CheckPackage();
    if (outcome == Outcome::kNeedsCorrection) outcome = SwitchToDownload(*protocol, port);
  }
  protocol.reset();
  if (outcome == Outcome::kNeedsCorrection) outcome = RunDownload(*port);
  return outcome;
}

}  // namespace app
