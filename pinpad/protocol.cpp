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
  // Each wait for a byte ends as the byte comes, or when the quiet (or the drain's limit)
  // would be reached without it: the CAN leaves right after the quiet, not at a later step.
  for (;;) {
    const std::uint32_t now = os_.TickCount();
    const std::uint32_t draining = platform::ElapsedMs(drainStart, now);
    const std::uint32_t quiet = platform::ElapsedMs(quietSince, now);
    if (draining >= kCancelDrainLimitMs || quiet > kCancelQuietMs) break;
    const std::uint32_t untilQuiet = kCancelQuietMs + 1 - quiet;
    const std::uint32_t untilLimit = kCancelDrainLimitMs - draining;
    if (Port->ReadWithin(&byte, 1, untilQuiet < untilLimit ? untilQuiet : untilLimit) == 1) {
      quietSince = os_.TickCount();
      continue;
    }
    if (Port->Gone()) return false;
  }

  Port->Write(&pinpad::kCan, 1);

  const std::uint32_t sent = os_.TickCount();
  for (;;) {
    const std::uint32_t elapsed = platform::ElapsedMs(sent, os_.TickCount());
    if (elapsed >= kCancelEotWaitMs) return false;
    if (Port->ReadWithin(&byte, 1, kCancelEotWaitMs - elapsed) == 1) {
      if (byte == pinpad::kEot) return true;
      continue;
    }
    if (Port->Gone()) return false;
  }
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
    const std::uint32_t elapsed = platform::ElapsedMs(start, os_.TickCount());
    if (!Aborted && elapsed >= ResponseLimitMs) Abort();
    if (!Aborted && EndWhenQuiet && QuietTooLong()) {
      EndedQuiet = true;
      Abort();
    }
    if (Aborted) return nullptr;
    if (ProcessMessages) ProcessMessages();
    // The pause between looks ends as soon as input arrives, so the answer is taken when
    // it is whole rather than at the next step: the pinpad sees the same line either way.
    const std::uint32_t left = ResponseLimitMs - elapsed;
    const std::uint32_t pause = left < kResponsePollMs ? left : kResponsePollMs;
    if (Port != nullptr) {
      Port->WaitInput(pause);
    } else {
      os_.Sleep(pause);
    }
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
