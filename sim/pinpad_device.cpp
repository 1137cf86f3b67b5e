#include "sim/pinpad_device.h"

namespace sim {

PinpadDevice::PinpadDevice(DeviceConfig config) : config_(std::move(config)) {
  if (config_.startInDownloadMode) mode_ = Mode::kDownload;
  command_.emplace(config_.command, record_.command, config_.turnaroundMs);
  download_.emplace(config_.download, record_.download, config_.turnaroundMs);
}

bool PinpadDevice::Rebooting(std::uint32_t nowMs) {
  if (!rebooting_) return false;
  // The clock wraps: the difference, taken as signed, says which side of the end we are.
  if (static_cast<std::int32_t>(nowMs - rebootEndMs_) < 0) return true;
  rebooting_ = false;
  ++record_.reboots;
  mode_ = Mode::kCommand;
  config_.command.version = config_.rebootVersion;
  // A restarted pinpad has no half-read frame and no download in progress.
  command_.emplace(config_.command, record_.command, config_.turnaroundMs);
  download_.emplace(config_.download, record_.download, config_.turnaroundMs);
  return false;
}

void PinpadDevice::Receive(Line& line, std::string_view bytes) {
  if (Rebooting(line.NowMs())) {
    record_.whileRebooting.append(bytes);
    return;
  }
  const std::uint32_t expected = mode_ == Mode::kCommand ? kCommandBaud : kDownloadBaud;
  if (config_.checkLineSpeed && !line.HostSpeedIs(expected)) {
    record_.noise.append(bytes);
    return;
  }
  if (mode_ == Mode::kCommand) {
    const std::size_t used = command_->Receive(line, bytes);
    if (command_->SwitchedToDownload()) mode_ = Mode::kDownload;
    bytes.remove_prefix(used);
  }
  if (mode_ == Mode::kDownload && !bytes.empty()) {
    // The download side answers from here on.
    const std::uint32_t eotsBefore = record_.download.eots;
    download_->Receive(line, bytes);
    if (config_.rebootAfterLoadMs && record_.download.eots > eotsBefore) {
      rebooting_ = true;
      rebootEndMs_ = line.NowMs() + *config_.rebootAfterLoadMs;
    }
  }
}

}  // namespace sim
