#include <memory>

#include "pinpad/pinpad.h"
#include "serial/control_bytes.h"

namespace {
constexpr std::uint32_t kDetectPollMs = 2000;
}  // namespace

void TPinpadSerialProtocol::DetectPort(platform::Platform& os, const std::vector<std::string>& ports,
                                       std::string& found, std::int32_t baud) {
  // One slot per name, empty where the port did not open. All CANs go out before any
  // answer is awaited, so the probe lasts 2,000 ms however many ports there are.
  std::vector<std::unique_ptr<TPortaSerial>> slots(ports.size());
  for (std::size_t i = 0; i < ports.size(); ++i) {
    auto port = std::make_unique<TPortaSerial>(os);
    port->Use8N1(ports[i], baud);
    if (!port->Open()) continue;
    port->Write(&control::kCan, 1);
    slots[i] = std::move(port);
  }

  found.clear();
  const std::uint32_t start = os.TickCount();
  while (found.empty() && platform::ElapsedMs(start, os.TickCount()) < kDetectPollMs) {
    for (std::size_t i = 0; i < slots.size() && found.empty(); ++i) {
      if (!slots[i]) continue;
      unsigned char byte = 0;
      if (slots[i]->Read(&byte, 1) == 1 && byte == static_cast<unsigned char>(control::kEot)) found = ports[i];
    }
    os.Sleep(1);
  }

  for (auto& slot : slots)
    if (slot) slot->Close();
}
