#include "sim/pinpad_device.h"

namespace sim {

PinpadDevice::PinpadDevice(DeviceConfig config)
    : config_(std::move(config)),
      command_(config_.command, record_.command, config_.turnaroundMs),
      download_(config_.download, record_.download, config_.turnaroundMs) {}

void PinpadDevice::Receive(Line& line, std::string_view bytes) {
  const std::uint32_t expected = mode_ == Mode::kCommand ? kCommandBaud : kDownloadBaud;
  if (config_.checkLineSpeed && !line.HostSpeedIs(expected)) {
    record_.noise.append(bytes);
    return;
  }
  if (mode_ == Mode::kCommand) {
    const std::size_t used = command_.Receive(line, bytes);
    if (used < bytes.size() || record_.command.downloadModePacket) mode_ = Mode::kDownload;
    bytes.remove_prefix(used);
  }
  if (mode_ == Mode::kDownload && !bytes.empty()) {
    // The download side answers from here on.
    download_.Receive(line, bytes);
  }
}

}  // namespace sim
