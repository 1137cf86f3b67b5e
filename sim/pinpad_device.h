// One simulated VeriFone pinpad speaking both protocols from the device's side. The
// virtual-time tests and pinpad-sim drive this same model.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sim/command_side.h"
#include "sim/download_side.h"
#include "sim/line.h"

namespace sim {

struct DeviceConfig {
  CommandConfig command;
  DownloadConfig download;
  // Delay before every reply, as a real device needs time to turn the line around.
  std::uint32_t turnaroundMs = 0;
  // When set, bytes that arrive while the host's line speed is not the one the current mode
  // expects are noise to the device, as on a real line.
  bool checkLineSpeed = true;
  // After the download's EOT the pinpad restarts into the loaded software: silent for this
  // many milliseconds, then back in command mode answering with rebootVersion. Unset: it
  // stays in download mode.
  std::optional<std::uint32_t> rebootAfterLoadMs;
  std::string rebootVersion = "v4.30z";
  // The pinpad starts as a load cut short leaves it: already in download mode at
  // 460,800 baud, waiting for the download's ENQ, deaf to the command protocol.
  bool startInDownloadMode = false;
};

struct DeviceRecord {
  CommandRecord command;
  DownloadRecord download;
  std::string noise;           // bytes that came at the wrong line speed
  std::uint32_t reboots = 0;   // restarts completed after a load
  std::string whileRebooting;  // bytes that came while it was restarting
};

class PinpadDevice final : public Device {
 public:
  static constexpr std::uint32_t kCommandBaud = 19200;
  static constexpr std::uint32_t kDownloadBaud = 460800;
  enum class Mode { kCommand, kDownload };

  explicit PinpadDevice(DeviceConfig config = {});

  void Receive(Line& line, std::string_view bytes) override;

  DeviceConfig& Config() { return config_; }
  const DeviceRecord& Record() const { return record_; }
  Mode CurrentMode() const { return mode_; }
  // Whether the pinpad is restarting after a load at nowMs; once the restart time has
  // passed it comes back in command mode (this call or the next bytes bring it back).
  bool Rebooting(std::uint32_t nowMs);

 private:
  DeviceConfig config_;
  DeviceRecord record_;
  Mode mode_ = Mode::kCommand;
  std::optional<CommandSide> command_;
  std::optional<DownloadSide> download_;
  bool rebooting_ = false;
  std::uint32_t rebootEndMs_ = 0;
};

}  // namespace sim
