#include <array>

#include "pinpad/pinpad.h"

namespace {
// The pinpad's own packet for switching to download mode, outside the frame format of the
// commands: STX, "M00", ETX, and the longitudinal check, the XOR of "M00" and ETX.
constexpr char kDownloadModeCommand[] = {'M', '0', '0'};
constexpr char kDownloadModeCheck =
    kDownloadModeCommand[0] ^ kDownloadModeCommand[1] ^ kDownloadModeCommand[2] ^ pinpad::kEtx;
constexpr char kDownloadModePacket[] = {
    pinpad::kStx, kDownloadModeCommand[0], kDownloadModeCommand[1], kDownloadModeCommand[2],
    pinpad::kEtx, kDownloadModeCheck};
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
        if (byte == pinpad::kAck)
          Raise(OnAck);
        else if (byte == pinpad::kEm)
          Raise(OnEmByte);
      }
      std::unique_ptr<TPinpadMsg> message = pinpad::RecogniseFrame(RxBuffer);
      if (!message) {
        const std::size_t size = RxBuffer.size();
        if (size >= 3 && RxBuffer[size - 3] == pinpad::kEtb) damagedFrameSeen_ = true;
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

std::unique_ptr<TPinpadMsg> TPinpadSerialProtocol::WaitResponse() { return WaitResponseWithin(WaitLimits{}).response; }

TPinpadSerialProtocol::WaitResult TPinpadSerialProtocol::WaitResponseWithin(const WaitLimits& limits) {
  Response.reset();
  Aborted = false;
  damagedFrameSeen_ = false;
  ClearQueues();
  waiting_ = true;
  struct EndWait {
    bool& waiting;
    ~EndWait() { waiting = false; }
  } endWait{waiting_};
  WaitResult result;
  const auto ended = [&result, this](WaitEnd end) {
    result.end = end;
    result.damagedFrameSeen = damagedFrameSeen_;
    return std::move(result);
  };

  const std::uint32_t start = os_.TickCount();
  lastInputMs_ = start;
  for (;;) {
    PumpInput();
    // Of the responses one look brought, the latest is the answer.
    while (std::unique_ptr<TPinpadMsg> queued = PopResponse()) Response = std::move(queued);
    if (Response) {
      result.response = std::move(Response);
      return ended(WaitEnd::kAnswered);
    }
    // A device that has gone will never answer: the wait ends now, not at its limit.
    if (Port != nullptr && Port->Gone()) {
      Abort();
      return ended(WaitEnd::kGone);
    }
    if (Aborted) return ended(WaitEnd::kAborted);
    // Measured here, on the platform's clock, so a pinpad that has fallen silent (or whose
    // frame never passes its CRC) ends the wait after the same time on every system.
    const std::uint32_t elapsed = platform::ElapsedMs(start, os_.TickCount());
    if (elapsed >= limits.limitMs) {
      Abort();
      return ended(WaitEnd::kTimedOut);
    }
    if (limits.endWhenQuiet && QuietTooLong()) {
      Abort();
      return ended(WaitEnd::kQuiet);
    }
    if (ProcessMessages) ProcessMessages();
    // The pause between looks ends as soon as input arrives, so the answer is taken when
    // it is whole rather than at the next step: the pinpad sees the same line either way.
    const std::uint32_t left = limits.limitMs - elapsed;
    const std::uint32_t pause = left < kResponsePollMs ? left : kResponsePollMs;
    if (Port != nullptr) {
      Port->WaitInput(pause);
    } else {
      os_.Sleep(pause);
    }
  }
}

bool TPinpadSerialProtocol::QuietTooLong() {
  const bool broken = damagedFrameSeen_ || !RxBuffer.empty();
  return platform::ElapsedMs(lastInputMs_, os_.TickCount()) >= (broken ? kBrokenAnswerQuietMs : kAnswerSilenceMs);
}

void TPinpadSerialProtocol::ClearQueues() {
  Responses.Clear();
  Notifications.Clear();
}

TPinpadSerialProtocol::WaitResult TPinpadSerialProtocol::WaitUnlessOffline(const WaitLimits& limits) {
  if (Offline) return WaitResult{.response = nullptr, .end = WaitEnd::kOffline};
  return WaitResponseWithin(limits);
}

std::unique_ptr<TPinpadMsg> TPinpadSerialProtocol::OpenPinpad(TPortaSerial& port) {
  return OpenPinpadWithin(port, WaitLimits{}).response;
}

std::unique_ptr<TPinpadMsg> TPinpadSerialProtocol::GetInfo(const std::string& param) {
  return GetInfoWithin(param, WaitLimits{}).response;
}

TPinpadSerialProtocol::WaitResult TPinpadSerialProtocol::OpenPinpadWithin(TPortaSerial& port,
                                                                          const WaitLimits& limits) {
  Port = &port;
  const bool cancelAnswered = CancelPending();
  SendCommand("OPN");
  WaitResult result = WaitUnlessOffline(limits);
  result.cancelAnswered = cancelAnswered;
  return result;
}

TPinpadSerialProtocol::WaitResult TPinpadSerialProtocol::GetInfoWithin(const std::string& param,
                                                                       const WaitLimits& limits) {
  SendCommand("GIN", {param});
  return WaitUnlessOffline(limits);
}

void TPinpadSerialProtocol::EnterDownloadMode() {
  if (Port == nullptr) return;
  Port->Write(kDownloadModePacket, sizeof kDownloadModePacket);
}
