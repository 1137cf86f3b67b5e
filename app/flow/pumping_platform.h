// A platform that passes every call through and, from its sleeps, keeps a window alive: the
// download's waits (a 0 or 1 ms sleep between reads, for up to 15 s when a pinpad falls
// silent) call pump at least every kPumpIntervalMs of the platform's clock. No thread, no
// change to the bytes or the budgets: the load only lends its own pauses to the window.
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
    const std::uint32_t now = inner_.TickCount();
    if (platform::ElapsedMs(last_, now) >= kPumpIntervalMs) {
      last_ = now;
      pump_();
    }
  }

 private:
  std::function<void()> pump_;
  std::uint32_t last_;
};

}  // namespace app
