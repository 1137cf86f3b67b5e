#include <memory>

#include "pinpad/pinpad.h"

namespace {
constexpr std::uint32_t kDetectPollMs = 2000;
constexpr std::int32_t kCommandBaud = 19200;
constexpr unsigned char kCan = 0x18;
constexpr unsigned char kEot = 0x04;
}  // namespace

void TPinpadSerialProtocol::DetectPort(const std::vector<std::string>& ports, std::string& found) {
  // One slot per name, empty where the port did not open. All CANs go out before any
  // answer is awaited, so the probe lasts 2,000 ms however many ports there are.
  std::vector<std::unique_ptr<TPortaSerial>> slots(ports.size());
  for (std::size_t i = 0; i < ports.size(); ++i) {
    auto port = std::make_unique<TPortaSerial>(os_);
    port->Port = ports[i];
    port->BaudRate = kCommandBaud;
    port->ByteSize = 8;
    port->Parity = 'N';
    port->StopBits = 1;
    if (!port->Open()) continue;
    port->Write(&kCan, 1);
    slots[i] = std::move(port);
  }

  found.clear();
  const std::uint32_t start = os_.TickCount();
  while (found.empty() && platform::ElapsedMs(start, os_.TickCount()) < kDetectPollMs) {
    for (std::size_t i = 0; i < slots.size() && found.empty(); ++i) {
      if (!slots[i]) continue;
      unsigned char byte = 0;
      if (slots[i]->Read(&byte, 1) == 1 && byte == kEot) found = ports[i];
    }
    os_.Sleep(1);
  }

  for (auto& slot : slots)
    if (slot) slot->Close();
}
