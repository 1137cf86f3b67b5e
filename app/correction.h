// One correction, from the click to the end: detection, opening the port, identification,
// the download run, and the outcome. Every front end runs this same flow.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/ui.h"
#include "platform/platform.h"
#include "pinpad/pinpad.h"
#include "serial/serial.h"

namespace app {

// The result of one run. The starting value is kStopped.
enum Outcome : int {
  kGoOn = 1,              // needs the correction; at the end of a run, corrected
  kAlreadyCorrected = 2,  // already runs the corrected software
  kStopped = 3,           // no pinpad, port error, communication error or wrong pinpad
  kLoadFailed = 4,        // the correction failed after the pinpad was accepted
};

struct CorrectionOptions {
  // When set, this port is used as it stands and detection is skipped.
  std::string port;
  // When set, the package is read from this file instead of the one embedded in the
  // program.
  std::string packagePath;
  // Told how many package bytes the pinpad has acknowledged so far, of how many.
  std::function<void(std::int64_t done, std::int64_t total)> onProgress;
};

// The identity block as the pinpad sent it, in UTF-8, and the three columns read from it.
struct PinpadIdentity {
  std::string maker;
  std::string model;
  std::string version;
  std::string block;
};

// Opens the port, asks the pinpad for its identity and closes the port again, showing
// nothing; empty when the port does not open or the pinpad does not answer.
std::optional<PinpadIdentity> ReadIdentity(platform::Platform& os, const std::string& port);
// Whether a version read from a pinpad is the corrected one (letters in any case).
bool IsCorrectedVersion(const std::string& version);

class Correction {
 public:
  static constexpr std::int32_t kCommandBaud = 19200;
  static constexpr std::int32_t kDownloadBaud = 460800;
  // Budget of the download handshake and of each download packet.
  static constexpr std::uint32_t kDownloadTimeoutMs = 15000;
  // The embedded package's resource name.
  static constexpr const char* kPackageResource = "ZURODUR430A";

  Correction(platform::Platform& os, Ui& ui, CorrectionOptions options = {})
      : os_(os), ui_(ui), options_(std::move(options)) {}

  // The whole click handler; returns the outcome. The log and the button are restored
  // on every path; with outcome 1 or 2 the application is asked to end.
  int Run();

  // Opens the pinpad, reads and shows its identity and decides: kGoOn, kAlreadyCorrected
  // or kStopped (after its message box). The port is open at 19,200 baud.
  int CheckPinpad(TPortaSerial& port, TPinpadSerialProtocol& protocol);

  // Switches the pinpad to download mode and reopens its port at the download speed;
  // port is replaced by the reopened one. kGoOn, or kLoadFailed after its box.
  int SwitchToDownload(TPinpadSerialProtocol& protocol, std::unique_ptr<TPortaSerial>& port);
  // Loads the package and the two configuration variables; kGoOn when every packet was
  // acknowledged, kLoadFailed otherwise (after its box).
  int RunDownload(TPortaSerial& port);

  // The identity the last CheckPinpad read; empty when the pinpad never sent one.
  const std::optional<PinpadIdentity>& Identity() const { return identity_; }
  // The port the last run used, given or found; empty when none was found.
  const std::string& PortName() const { return portName_; }

 private:
  // Opens the port at the given speed, 8N1; on failure shows the system's text for the
  // error in the "Erro ao Abrir Porta" box.
  bool OpenPort(TPortaSerial& port, const std::string& name, std::int32_t baud);

  platform::Platform& os_;
  Ui& ui_;
  CorrectionOptions options_;
  std::optional<PinpadIdentity> identity_;
  std::string portName_;
};

}  // namespace app
