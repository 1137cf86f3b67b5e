#include <algorithm>
#include <memory>

#include "pinpad/pinpad.h"

namespace {
constexpr std::uint32_t kDetectPollMs = 2000;
// A port that has sent nothing this long into the polling gets its second CAN: a pinpad
// answers a CAN within milliseconds, so its silence means that the line lost the CAN or
// the EOT, and the other half of the polling leaves time for the answer to the second.
constexpr std::uint32_t kSilentCanAgainMs = 1000;
// A port whose output never drains (a terminal stopped by flow control, a wedged adapter)
// would hold a normal write for seconds, and every port after it would wait its turn.
constexpr std::uint32_t kProbeWriteLimitMs = 5;

// Opens each port and sends it CAN. All CANs go out before any answer is awaited, so a
// probe lasts 2,000 ms however many ports there are. A slot stays empty where the open
// failed; the failure goes to unopened when it is given.
std::vector<std::unique_ptr<TPortaSerial>> OpenProbes(platform::Platform& os, const std::vector<std::string>& ports,
                                                      std::int32_t baud,
                                                      std::vector<TDetectedPorts::Unopened>* unopened) {
  std::vector<std::unique_ptr<TPortaSerial>> slots(ports.size());
  for (std::size_t i = 0; i < ports.size(); ++i) {
    auto port = std::make_unique<TPortaSerial>(os);
    port->Use8N1(ports[i], baud);
    if (!port->Open()) {
      if (unopened != nullptr) {
        const std::uint32_t error = os.LastError();
        unopened->push_back(TDetectedPorts::Unopened{ports[i], error, os.ErrorText(error)});
      }
      continue;
    }
    port->WriteWithin(&pinpad::kCan, 1, kProbeWriteLimitMs);
    slots[i] = std::move(port);
  }
  return slots;
}

// One probed port: its port, and whether it has had its second CAN.
struct Probe {
  std::unique_ptr<TPortaSerial> port;
  bool canAgain = false;
};

// Takes one byte from the probe, polledMs into the polling; true when it is the EOT that
// answers the CAN. A port gets one more CAN at its first byte other than EOT (a pinpad
// whose EOT the line spoilt) or once it has been silent for kSilentCanAgainMs (a CAN or an
// EOT the line lost): the pinpad answers that one within the same 2,000 ms, as it would the
// next click's. Only once, so that a chattering device is not kept busy.
bool EotArrived(Probe& probe, std::uint32_t polledMs) {
  unsigned char byte = 0;
  const bool came = probe.port->Read(&byte, 1) == 1;
  if (came && byte == static_cast<unsigned char>(pinpad::kEot)) return true;
  if (!probe.canAgain && (came || polledMs >= kSilentCanAgainMs)) {
    probe.canAgain = true;
    probe.port->WriteWithin(&pinpad::kCan, 1, kProbeWriteLimitMs);
  }
  return false;
}

std::vector<Probe> Probes(std::vector<std::unique_ptr<TPortaSerial>> ports) {
  std::vector<Probe> probes(ports.size());
  for (std::size_t i = 0; i < ports.size(); ++i) probes[i].port = std::move(ports[i]);
  return probes;
}

}  // namespace

void TPinpadSerialProtocol::DetectPort(platform::Platform& os, const std::vector<std::string>& ports,
                                       std::string& found, std::vector<Unopened>& unopened, std::int32_t baud,
                                       const std::function<bool()>& stop) {
  unopened.clear();
  std::vector<Probe> slots = Probes(OpenProbes(os, ports, baud, &unopened));
  found.clear();
  const std::uint32_t start = os.TickCount();
  for (std::uint32_t polled = 0; found.empty() && polled < kDetectPollMs && !(stop && stop());
       polled = platform::ElapsedMs(start, os.TickCount())) {
    for (std::size_t i = 0; i < slots.size() && found.empty(); ++i)
      if (slots[i].port && EotArrived(slots[i], polled)) found = ports[i];
    os.Sleep(1);
  }

  for (auto& slot : slots)
    if (slot.port) slot.port->Close();
}

void TPinpadSerialProtocol::DetectAll(platform::Platform& os, const std::vector<std::string>& ports,
                                      TDetectedPorts& result, std::int32_t baud, const std::function<bool()>& stop,
                                      const std::function<void(const std::string& port)>& onAnswer) {
  result = TDetectedPorts{};
  std::vector<Probe> slots = Probes(OpenProbes(os, ports, baud, &result.unopened));
  std::vector<bool> answered(slots.size(), false);
  std::size_t waiting = 0;
  for (const auto& slot : slots)
    if (slot.port) ++waiting;
  const std::uint32_t start = os.TickCount();
  for (std::uint32_t polled = 0; waiting > 0 && polled < kDetectPollMs && !(stop && stop());
       polled = platform::ElapsedMs(start, os.TickCount())) {
    for (std::size_t i = 0; i < slots.size(); ++i) {
      if (slots[i].port && !answered[i] && EotArrived(slots[i], polled)) {
        answered[i] = true;
        --waiting;
        if (onAnswer) {
          slots[i].port->Close();
          slots[i].port.reset();
          onAnswer(ports[i]);
        }
      }
    }
    os.Sleep(1);
  }

  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (answered[i]) result.found.push_back(ports[i]);
    if (slots[i].port) slots[i].port->Close();
  }
}

std::vector<std::string> SilentPorts(const std::vector<std::string>& listed, const std::vector<std::string>& answered,
                                     const std::vector<TDetectedPorts::Unopened>& unopened) {
  std::vector<std::string> silent;
  for (const std::string& port : listed) {
    const bool answer = std::find(answered.begin(), answered.end(), port) != answered.end();
    const bool failed = std::any_of(unopened.begin(), unopened.end(),
                                    [&port](const TDetectedPorts::Unopened& u) { return u.port == port; });
    if (!answer && !failed) silent.push_back(port);
  }
  return silent;
}
