// The device's side of a simulated serial line. The same device model runs behind the
// virtual-time platform in tests and behind a pseudo-terminal in pinpad-sim; each of them
// supplies a Line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace sim {

class Line {
 public:
  virtual ~Line() = default;
  // The line's clock in milliseconds (virtual or real).
  virtual std::uint32_t NowMs() = 0;
  // The speed the host has set on its end of the line; 0 when it is not known.
  virtual std::uint32_t HostBaudRate() = 0;
  // Whether the bytes being received were sent at this speed. Where the line cannot tell
  // (speed 0) every speed is taken.
  virtual bool HostSpeedIs(std::uint32_t baud) {
    // A UART hears a line a little off its own speed (461,538 baud for 460,800) as well.
    const std::uint32_t speed = HostBaudRate();
    return speed == 0 || platform::SpeedTaken(baud, speed);
  }
  // Queues bytes for the host. They leave delayMs after now, but never before bytes that
  // an earlier Send queued.
  virtual void Send(std::string_view bytes, std::uint32_t delayMs = 0) = 0;
};

// Something at the far end of a line: it is told of every byte the host writes.
class Device {
 public:
  virtual ~Device() = default;
  virtual void Receive(Line& line, std::string_view bytes) = 0;
};

}  // namespace sim
