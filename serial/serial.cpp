#include "serial/serial.h"

#include <cstring>

namespace {

// The Windows parity code is the letter's place in this string; the search is
// case-sensitive. A letter outside it gives no parity: the program only ever asks for 'N'.
constexpr char kParityLetters[] = "NOEMS";

std::uint8_t ParityCode(char letter) {
  const char* at = letter == '\0' ? nullptr : std::strchr(kParityLetters, letter);
  return at == nullptr ? 0 : static_cast<std::uint8_t>(at - kParityLetters);
}

}  // namespace

platform::LineSettings TPortaSerial::Settings() const {
  platform::LineSettings settings;
  settings.baudRate = static_cast<std::uint32_t>(BaudRate);
  settings.byteSize = static_cast<std::uint8_t>(ByteSize);
  settings.parity = ParityCode(Parity);
  settings.stopBits = static_cast<std::uint8_t>(static_cast<std::uint8_t>(StopBits) - 1);
  return settings;
}

bool TPortaSerial::Configure() {
  speedRefused_ = false;
  speedLimit_.reset();
  if (os_.ConfigurePort(Handle, Settings())) return true;
  // Still there and running, at another speed: the driver would not make this one.
  const std::optional<std::uint32_t> now = os_.LineSpeed(Handle);
  speedRefused_ = now.has_value() && !platform::SpeedTaken(static_cast<std::uint32_t>(BaudRate), *now);
  if (speedRefused_) speedLimit_ = os_.SpeedLimit(Handle);
  return false;
}

bool TPortaSerial::Open() {
  held_.clear();
  speedRefused_ = false;
  speedLimit_.reset();
  Handle = os_.OpenPort(Port);
  if (Handle == platform::kInvalidHandle) return false;
  if (Configure()) return true;
  // A port left open at the wrong speed would talk nonsense; closing does not touch the
  // error the configuration left.
  os_.ClosePort(Handle);
  Handle = platform::kInvalidHandle;
  return false;
}

bool TPortaSerial::SetSpeed(std::int32_t baudRate) {
  BaudRate = baudRate;
  return Configure();
}

TPortaSerial::SpeedTrial TPortaSerial::TrySpeed(std::int32_t baudRate) {
  const std::int32_t own = BaudRate;
  const bool taken = SetSpeed(baudRate);
  const bool refused = speedRefused_;
  const std::optional<std::uint32_t> limit = speedLimit_;
  // Back at its own speed whatever the driver made of the other, before any byte goes.
  if (!SetSpeed(own)) return SpeedTrial::kFailed;
  speedRefused_ = refused;
  speedLimit_ = limit;
  if (taken) return SpeedTrial::kTaken;
  return refused ? SpeedTrial::kRefused : SpeedTrial::kFailed;
}

std::uint32_t TPortaSerial::WriteWithin(const void* bytes, std::uint32_t count, std::uint32_t limitMs) {
  return os_.WritePortWithin(Handle, bytes, count, limitMs);
}

std::uint32_t TPortaSerial::Write(const void* bytes, std::uint32_t count) {
  return os_.WritePort(Handle, bytes, count);
}

std::uint32_t TPortaSerial::TakeHeld(void* buffer, std::uint32_t maxCount) {
  const std::uint32_t n = held_.size() < maxCount ? static_cast<std::uint32_t>(held_.size()) : maxCount;
  std::memcpy(buffer, held_.data(), n);
  held_.erase(0, n);
  return n;
}

std::uint32_t TPortaSerial::Read(void* buffer, std::uint32_t maxCount) {
  if (!held_.empty()) return TakeHeld(buffer, maxCount);
  const std::uint32_t waiting = os_.QueuedCount(Handle);
  if (waiting == 0) return 0;
  return os_.ReadPort(Handle, buffer, waiting < maxCount ? waiting : maxCount);
}

std::uint32_t TPortaSerial::ReadWithin(void* buffer, std::uint32_t maxCount, std::uint32_t limitMs) {
  if (!held_.empty()) return TakeHeld(buffer, maxCount);
  return os_.ReadPortWithin(Handle, buffer, maxCount, limitMs);
}

bool TPortaSerial::WaitInput(std::uint32_t limitMs) {
  if (!held_.empty()) return true;
  char chunk[256];
  const std::uint32_t n = os_.ReadPortWithin(Handle, chunk, sizeof chunk, limitMs);
  held_.assign(chunk, n);
  return n > 0;
}

std::string TPortaSerial::TakeQueued(std::uint32_t maxCount) {
  std::string bytes = held_.substr(0, maxCount);
  held_.erase(0, bytes.size());
  const std::uint32_t taken = static_cast<std::uint32_t>(bytes.size());
  const std::uint32_t queued = taken < maxCount ? os_.QueuedCount(Handle) : 0;
  std::uint32_t left = queued < maxCount - taken ? queued : maxCount - taken;
  char chunk[256];
  while (left > 0) {
    const std::uint32_t n = os_.ReadPort(Handle, chunk, left < sizeof chunk ? left : sizeof chunk);
    if (n == 0) break;
    bytes.append(chunk, n);
    left -= n;
  }
  return bytes;
}

std::uint32_t TPortaSerial::WriteHoldingLast(const std::string& bytes, std::uint32_t& queuedBefore) {
  const std::uint32_t written =
      os_.WritePortHoldingLast(Handle, bytes.data(), static_cast<std::uint32_t>(bytes.size()), queuedBefore);
  // What a wait read ahead came before all of it.
  queuedBefore += static_cast<std::uint32_t>(held_.size());
  return written;
}

bool TPortaSerial::Gone() { return Handle != platform::kInvalidHandle && os_.PortGone(Handle); }

void TPortaSerial::Close() {
  held_.clear();
  os_.ClosePort(Handle);
}

void TPortaSerial::ListPorts(platform::Platform& os, std::vector<std::string>& list) { os.ListPorts(list); }
