#include <memory>

#include "pinpad/pinpad.h"
#include "serial/control_bytes.h"

namespace {
constexpr std::uint32_t kDetectPollMs = 2000;
constexpr std::int32_t kCommandBaud = 19200;

// Takes one byte from the probe; true when it is the EOT that answers the CAN.
bool EotArrived(TPortaSerial& probe) {
  unsigned char byte = 0;
  return probe.Read(&byte, 1) == 1 && byte == static_cast<unsigned char>(control::kEot);
}
}  // namespace

std::vector<std::unique_ptr<TPortaSerial>> TPinpadSerialProtocol::OpenProbes(
    const std::vector<std::string>& ports, std::vector<TDetectedPorts::Unopened>* unopened) {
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
    if (!port->Open()) {
      if (unopened != nullptr) {
        const std::uint32_t error = os_.LastError();
        unopened->push_back(TDetectedPorts::Unopened{ports[i], error, os_.ErrorText(error)});
      }
      continue;
    }
    port->Write(&control::kCan, 1);
    slots[i] = std::move(port);
  }
  return slots;
}

void TPinpadSerialProtocol::DetectPort(const std::vector<std::string>& ports, std::string& found) {
  std::vector<std::unique_ptr<TPortaSerial>> slots = OpenProbes(ports, nullptr);
  found.clear();
  const std::uint32_t start = os_.TickCount();
  while (found.empty() && platform::ElapsedMs(start, os_.TickCount()) < kDetectPollMs) {
    for (std::size_t i = 0; i < slots.size() && found.empty(); ++i)
      if (slots[i] && EotArrived(*slots[i])) found = ports[i];
    os_.Sleep(1);
  }

  for (auto& slot : slots)
    if (slot) slot->Close();
}

void TPinpadSerialProtocol::DetectAll(const std::vector<std::string>& ports, TDetectedPorts& result) {
  result = TDetectedPorts{};
  std::vector<std::unique_ptr<TPortaSerial>> slots = OpenProbes(ports, &result.unopened);
  std::vector<bool> answered(slots.size(), false);
  std::size_t waiting = 0;
  for (const auto& slot : slots) waiting += slot ? 1 : 0;
  const std::uint32_t start = os_.TickCount();
  while (waiting > 0 && platform::ElapsedMs(start, os_.TickCount()) < kDetectPollMs) {
    for (std::size_t i = 0; i < slots.size(); ++i) {
      if (slots[i] && !answered[i] && EotArrived(*slots[i])) {
        answered[i] = true;
        --waiting;
      }
    }
    os_.Sleep(1);
  }

  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (answered[i]) result.found.push_back(ports[i]);
    if (slots[i]) slots[i]->Close();
  }
}
