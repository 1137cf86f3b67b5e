// One simulated VeriFone pinpad speaking both protocols from the device's side. The
// virtual-time tests and pinpad-sim drive this same model.
#pragma once

#include <cstdint>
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
};

struct DeviceRecord {
  CommandRecord command;
  DownloadRecord download;
  std::string noise;  // bytes that came at the wrong line speed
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

 private:
  DeviceConfig config_;
  DeviceRecord record_;
  Mode mode_ = Mode::kCommand;
  CommandSide command_;
  DownloadSide download_;
};

}  // namespace sim
