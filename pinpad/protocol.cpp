#include <array>

#include "pinpad/pinpad.h"

namespace {
// STX, "M00", ETX and the XOR of "M00" and ETX: the pinpad's own packet for switching to
// download mode, outside the frame format of the commands.
constexpr char kDownloadModePacket[] = {0x02, 0x4D, 0x30, 0x30, 0x03, 0x4E};
constexpr char kNotification[] = "NTM";
}  // namespace

void TPinpadSerialProtocol::SendCommand(const std::string& name, const std::vector<std::string>& params) {
  if (Port == nullptr) return;
  Port->Write(BuildFrame(name, params));
}

bool TPinpadSerialProtocol::CancelPending() {
  if (Port == nullptr) return false;
  // Whatever was half received belongs to the exchange being cancelled; left in the buffer
  // it would sit in front of the next response.
  RxBuffer.clear();
  char byte = 0;
  const std::uint32_t drainStart = os_.TickCount();
  std::uint32_t quietSince = drainStart;
  for (;;) {
    if (platform::ElapsedMs(drainStart, os_.TickCount()) >= kCancelDrainLimitMs) break;
    if (Port->Read(&byte, 1) == 1) {
      quietSince = os_.TickCount();
      continue;
    }
    if (Port->Gone()) return false;
    if (platform::ElapsedMs(quietSince, os_.TickCount()) > kCancelQuietMs) break;
    os_.Sleep(1);
  }

  Port->Write(&pinpad::kCan, 1);

  const std::uint32_t sent = os_.TickCount();
  while (platform::ElapsedMs(sent, os_.TickCount()) < kCancelEotWaitMs) {
    if (Port->Read(&byte, 1) == 1) {
      if (byte == pinpad::kEot) return true;
      continue;
    }
    if (Port->Gone()) return false;
    os_.Sleep(1);
  }
  return false;
}

void TPinpadSerialProtocol::PumpInput() {
  if (Port == nullptr) return;
  std::array<char, 256> chunk;
  // A line that never stops sending (noise, or a USB adapter that ignores the speed) must
  // not keep the caller from its clock: the pump returns once it has spent one poll
  // interval, whatever is still waiting.
  const std::uint32_t start = os_.TickCount();
  while (platform::ElapsedMs(start, os_.TickCount()) < kResponsePollMs) {
    const std::uint32_t count = Port->Read(chunk.data(), static_cast<std::uint32_t>(chunk.size()));
    if (count == 0) return;
    lastInputMs_ = os_.TickCount();
    for (std::uint32_t i = 0; i < count; ++i) {
      const char byte = chunk[i];
      if (!pinpad::AccumulateByte(RxBuffer, byte)) {
        if (byte == pinpad::kAck) Raise(OnAck);
        else if (byte == pinpad::kEm) Raise(OnEmByte);
      }
      std::unique_ptr<TPinpadMsg> message = pinpad::RecogniseFrame(RxBuffer);
      if (!message) {
        const std::size_t size = RxBuffer.size();
        if (size >= 3 && RxBuffer[size - 3] == pinpad::kEtb) DamagedFrameSeen = true;
        continue;
      }
      if (message->Command == kNotification) {
        Notifications.Add(std::move(message));
        Raise(OnNotification);
      } else {
        Responses.Add(std::move(message));
        Raise(OnResponse);
      }
    }
  }
}

void TPinpadSerialProtocol::Abort() {
  if (waiting_) Aborted = true;
  Raise(OnAbort);
}

std::unique_ptr<TPinpadMsg> TPinpadSerialProtocol::WaitResponse() {
  Response.reset();
  Aborted = false;
  DamagedFrameSeen = false;
  EndedQuiet = false;
  ClearQueues();
  waiting_ = true;
  struct EndWait {
    bool& waiting;
    ~EndWait() { waiting = false; }
  } endWait{waiting_};

  const std::uint32_t start = os_.TickCount();
  lastInputMs_ = start;
  for (;;) {
    PumpInput();
    // Of the responses one look brought, the latest is the answer.
    while (std::unique_ptr<TPinpadMsg> queued = PopResponse()) Response = std::move(queued);
    if (Response) return std::move(Response);
    // A device that has gone will never answer: the wait ends now, not at its limit.
    if (Port != nullptr && Port->Gone()) {
      Abort();
      return nullptr;
    }
    // Measured here, on the platform's clock, so a pinpad that has fallen silent (or whose
    // frame never passes its CRC) ends the wait after the same time on every system.
    if (!Aborted && platform::ElapsedMs(start, os_.TickCount()) >= ResponseLimitMs) Abort();
    if (!Aborted && EndWhenQuiet && QuietTooLong()) {
      EndedQuiet = true;
      Abort();
    }
    if (Aborted) return nullptr;
    if (ProcessMessages) ProcessMessages();
    os_.Sleep(kResponsePollMs);
  }
}

bool TPinpadSerialProtocol::QuietTooLong() {
  const bool broken = DamagedFrameSeen || !RxBuffer.empty();
  return platform::ElapsedMs(lastInputMs_, os_.TickCount()) >= (broken ? kBrokenAnswerQuietMs : kAnswerSilenceMs);
}

void TPinpadSerialProtocol::ClearQueues() {
  Responses.Clear();
  Notifications.Clear();
}

std::unique_ptr<TPinpadMsg> TPinpadSerialProtocol::WaitUnlessOffline() {
  if (Offline) return nullptr;
  return WaitResponse();
}

std::unique_ptr<TPinpadMsg> TPinpadSerialProtocol::OpenPinpad(TPortaSerial& port) {
  Port = &port;
  CancelAnswered = CancelPending();
  SendCommand("OPN");
  return WaitUnlessOffline();
}

std::unique_ptr<TPinpadMsg> TPinpadSerialProtocol::GetInfo(const std::string& param) {
  SendCommand("GIN", {param});
  return WaitUnlessOffline();
}

void TPinpadSerialProtocol::EnterDownloadMode() {
  if (Port == nullptr) return;
  Port->Write(kDownloadModePacket, sizeof kDownloadModePacket);
}
