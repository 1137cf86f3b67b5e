// Feeds arbitrary bytes from the pinpad's side through the receive path: the byte
// accumulation and the frame recogniser on their own, then the protocol object's pump over
// a simulated port with the bytes arriving in uneven pieces, then a whole response wait.
// Beyond what the sanitizers catch, it stops on any broken rule below, and libFuzzer's
// -timeout catches a loop.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "pinpad/frame.h"
#include "pinpad/pinpad.h"
#include "sim/sim_platform.h"

namespace {

struct Msg {
  std::string command;
  std::string status;
  std::vector<std::string> fields;
  bool operator==(const Msg&) const = default;
};

void Check(bool rule) {
  if (!rule) std::abort();
}

// The recogniser byte by byte, checking what must hold after every byte.
std::vector<Msg> Recognise(const std::string& bytes) {
  std::vector<Msg> messages;
  std::string rx;
  for (const char byte : bytes) {
    const bool wasEmpty = rx.empty();
    const std::size_t before = rx.size();
    const bool stored = pinpad::AccumulateByte(rx, byte);
    if (before < pinpad::kMaxFrameBytes) {
      // Outside a frame only SYN is stored; inside one, every byte is.
      Check(stored == (!wasEmpty || byte == pinpad::kSyn));
      Check(rx.size() == before + (stored ? 1 : 0));
    }
    // A full buffer gives way to its next SYN: it never grows past the bound.
    Check(rx.size() <= pinpad::kMaxFrameBytes);
    Check(rx.empty() || rx[0] == pinpad::kSyn);
    const std::size_t frameSize = rx.size();
    if (auto m = pinpad::RecogniseFrame(rx)) {
      Check(rx.empty());
      Check(m->Command.size() <= 3 && m->Status.size() <= 3);
      // Blocks come from the frame after its first seven bytes, each behind a length field
      // (the last field may be cut short by the end, by at most two characters).
      std::size_t total = 0;
      for (const std::string& f : m->Fields) total += f.size();
      if (!m->Fields.empty()) Check(total + 3 * m->Fields.size() + 7 <= frameSize + 2);
      messages.push_back({m->Command, m->Status, m->Fields});
    } else {
      Check(rx.size() == frameSize);
    }
  }
  return messages;
}

void Exercise(const std::string& bytes) {
  const std::vector<Msg> expected = Recognise(bytes);

  // The same bytes through the protocol object, in pieces of 1 to 16 bytes a millisecond
  // apart: the pump must find the very same messages, in the same queues.
  platform::SimPlatform os;
  os.AddPort("COM1", nullptr);
  TPortaSerial port(os);
  port.Port = "COM1";
  Check(port.Open());
  TPinpadSerialProtocol protocol(os);
  protocol.Port = &port;
  std::size_t responses = 0, notifications = 0;
  protocol.OnResponse = [&](TPinpadSerialProtocol&) { ++responses; };
  protocol.OnNotification = [&](TPinpadSerialProtocol&) { ++notifications; };
  std::uint32_t delay = 0;
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t piece = 1 + (static_cast<unsigned char>(bytes[at]) + at) % 16;
    os.Inject("COM1", std::string_view(bytes).substr(at, piece), ++delay);
    at += piece;
  }
  while (os.Pending("COM1") > 0) {
    os.Sleep(1);
    protocol.PumpInput();
  }
  std::vector<Msg> pumped;
  std::size_t r = 0, n = 0;
  for (const Msg& m : expected) {
    const bool isNotification = m.command == "NTM";
    TPinpadMsg* got = isNotification ? protocol.Notifications.Items(n++) : protocol.Responses.Items(r++);
    Check(got != nullptr);
    pumped.push_back({got->Command, got->Status, got->Fields});
  }
  Check(pumped == expected);
  Check(protocol.Responses.Count() == r && protocol.Notifications.Count() == n);
  Check(responses == r && notifications == n);
  Check(protocol.RxBuffer.empty() || protocol.RxBuffer[0] == pinpad::kSyn);

  // The same bytes for ever, a copy for every look at the line with the clock 3 ms on each
  // time, as on a line that never stops sending: one pump still returns after one poll
  // interval, and the buffer stays bounded.
  if (!bytes.empty()) {
    platform::SimPlatform floodOs;
    floodOs.AddPort("COM1", nullptr);
    TPortaSerial floodPort(floodOs);
    floodPort.Port = "COM1";
    Check(floodPort.Open());
    TPinpadSerialProtocol flooded(floodOs);
    flooded.Port = &floodPort;
    const std::string copy = bytes.substr(0, 256);
    std::uint32_t looks = 0;
    floodOs.SetOnRead([&](std::uint32_t) {
      Check(flooded.RxBuffer.size() <= pinpad::kMaxFrameBytes);
      if (++looks > 20000) return;  // a pump that never looks at its clock ends here
      if (floodOs.Pending("COM1") < copy.size()) floodOs.Inject("COM1", copy);
      floodOs.Advance(3);
    });
    const std::uint32_t floodStart = floodOs.TickCount();
    flooded.PumpInput();
    Check(platform::ElapsedMs(floodStart, floodOs.TickCount()) <= TPinpadSerialProtocol::kResponsePollMs + 3);
  }

  // A wait over these bytes always ends: with the first response among them, or when the
  // response limit has passed.
  platform::SimPlatform waitOs;
  waitOs.AddPort("COM1", nullptr);
  TPortaSerial waitPort(waitOs);
  waitPort.Port = "COM1";
  Check(waitPort.Open());
  TPinpadSerialProtocol waiting(waitOs);
  waiting.Port = &waitPort;
  waiting.Offline = false;
  waitOs.Inject("COM1", bytes);
  const std::uint32_t start = waitOs.TickCount();
  const std::unique_ptr<TPinpadMsg> response = waiting.WaitResponse();
  Check(platform::ElapsedMs(start, waitOs.TickCount()) <= TPinpadSerialProtocol::kResponseTimeoutMs);
  Check((response != nullptr) == (r > 0));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  // Any length field, not only the three characters a frame gives it.
  (void)pinpad::BlockLengthValue(bytes);
  // The bytes as they come: mostly noise and frames whose CRC fails.
  Exercise(bytes);
  // The bytes as the body of a frame with a right CRC, so that the block list is read
  // whatever the fuzzer puts in it.
  const std::string body = bytes + pinpad::kEtb;
  Exercise(pinpad::kSyn + body + PinpadCrc(body));
  return 0;
}
