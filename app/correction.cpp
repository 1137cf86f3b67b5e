#include "app/correction.h"

#include <memory>

#include "resources/texts.h"

namespace app {
namespace {

// Puts the saved log back and shows the button again however the run ends.
class RestoreWindow {
 public:
  RestoreWindow(Ui& ui, std::string saved) : ui_(ui), saved_(std::move(saved)) {}
  ~RestoreWindow() {
    ui_.SetMemoText(saved_);
    ui_.SetButtonVisible(true);
  }
  RestoreWindow(const RestoreWindow&) = delete;
  RestoreWindow& operator=(const RestoreWindow&) = delete;

 private:
  Ui& ui_;
  std::string saved_;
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

bool Correction::OpenPort(TPortaSerial& port, const std::string& name, std::int32_t baud) {
  port.Port = name;
  port.BaudRate = baud;
  port.ByteSize = 8;
  port.Parity = 'N';
  port.StopBits = 1;
  if (port.Open()) return true;
  const std::uint32_t error = os_.LastError();
  ui_.MessageBox(os_.ErrorText(error), texts::kOpenErrorTitle, Icon::kError);
  return false;
}

int Correction::Run() {
  int outcome = kStopped;
  {
    RestoreWindow restore(ui_, ui_.MemoText());
    ui_.SetButtonVisible(false);
    ui_.MemoClear();
    ui_.ProcessMessages();

    auto protocol = std::make_unique<TPinpadSerialProtocol>(os_);
    // The response wait keeps the window alive; an operator who closes the window during it
    // ends the wait at once instead of sitting out the response limit.
    protocol->ProcessMessages = [this, p = protocol.get()] {
      ui_.ProcessMessages();
      if (ui_.CloseRequested()) p->Abort();
    };
    std::string found = options_.port;
    if (found.empty()) {
      std::vector<std::string> ports;
      TPortaSerial::ListPorts(os_, ports);
      protocol->DetectPort(ports, found);
    }
    portName_ = found;

    std::unique_ptr<TPortaSerial> port;
    ReleasePort releasePort(port);
    if (found.empty()) {
      ui_.MessageBox(texts::kNotFoundText, texts::kNotFoundTitle, Icon::kError);
    } else {
      ui_.MemoAddLine(texts::kDetectedLine + found);
      port = std::make_unique<TPortaSerial>(os_);
      if (OpenPort(*port, found, kCommandBaud)) {
        protocol->Offline = false;
        outcome = CheckPinpad(*port, *protocol);
        if (outcome == kGoOn) outcome = SwitchToDownload(*protocol, port);
      }
    }
    protocol.reset();
    if (outcome == kGoOn) outcome = RunDownload(*port);
  }
  // The port is closed and released and the window restored before the end is asked for.
  if (outcome == kGoOn || outcome == kAlreadyCorrected) ui_.Terminate();
  return outcome;
}

}  // namespace app
