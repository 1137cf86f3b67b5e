// A platform that passes every call through and, from its sleeps and its waits for input,
// keeps a window alive: the download's waits (up to 15 s when a pinpad falls silent) call
// pump at least every kPumpIntervalMs of the platform's clock. No thread, no
// change to the bytes or the budgets: the load only lends its own pauses to the window.
// Without a pump (a front end with nothing to process) every call goes straight through.
#pragma once

#include <functional>
#include <utility>

#include "platform/forwarding_platform.h"

namespace app {

class PumpingPlatform final : public platform::ForwardingPlatform {
 public:
  // Windows calls a window that handled no message for 5 s "not responding" and offers to
  // end it; a pass every 20 ms also keeps moving and repainting it smooth.
  static constexpr std::uint32_t kPumpIntervalMs = 20;

  PumpingPlatform(platform::Platform& inner, std::function<void()> pump)
      : ForwardingPlatform(inner), pump_(std::move(pump)), last_(inner.TickCount()) {}

  void Sleep(std::uint32_t ms) override {
    inner_.Sleep(ms);
    if (pump_) PumpIfDue();
  }

  // A wait for input is cut into pieces that end by the next pump: the window is never
  // left longer than kPumpIntervalMs, however long the wait, and the wait still ends as
  // soon as a byte comes.
  std::uint32_t ReadPortWithin(platform::PortHandle handle, void* buffer, std::uint32_t count,
                               std::uint32_t limitMs) override {
    if (!pump_) return inner_.ReadPortWithin(handle, buffer, count, limitMs);
    const std::uint32_t start = inner_.TickCount();
    for (;;) {
      const std::uint32_t now = inner_.TickCount();
      const std::uint32_t elapsed = platform::ElapsedMs(start, now);
      const std::uint32_t left = elapsed >= limitMs ? 0 : limitMs - elapsed;
      const std::uint32_t sincePump = platform::ElapsedMs(last_, now);
      const std::uint32_t untilPump = sincePump >= kPumpIntervalMs ? 0 : kPumpIntervalMs - sincePump;
      const std::uint32_t n = inner_.ReadPortWithin(handle, buffer, count, left < untilPump ? left : untilPump);
      PumpIfDue();
      if (n > 0 || left <= untilPump || inner_.PortGone(handle)) return n;
    }
  }

 private:
  void PumpIfDue() {
    const std::uint32_t now = inner_.TickCount();
    if (platform::ElapsedMs(last_, now) >= kPumpIntervalMs) {
      last_ = now;
      pump_();
    }
  }

  std::function<void()> pump_;
  std::uint32_t last_;
};

}  // namespace app
