// A platform that passes every call through and, from its sleeps, keeps a window alive: the
// download's waits (a 0 or 1 ms sleep between reads, for up to 15 s when a pinpad falls
// silent) call pump at least every kPumpIntervalMs of the platform's clock. No thread, no
// change to the bytes or the budgets: the load only lends its own pauses to the window.
#pragma once

#include <functional>
#include <utility>

#include "platform/platform.h"

namespace app {

class PumpingPlatform final : public platform::Platform {
 public:
  // Windows calls a window that handled no message for 5 s "not responding" and offers to
  // end it; a pass every 20 ms also keeps moving and repainting it smooth.
  static constexpr std::uint32_t kPumpIntervalMs = 20;

  PumpingPlatform(platform::Platform& inner, std::function<void()> pump)
      : inner_(inner), pump_(std::move(pump)), last_(inner.TickCount()) {}

  std::uint32_t TickCount() override { return inner_.TickCount(); }
  void Sleep(std::uint32_t ms) override {
    inner_.Sleep(ms);
    const std::uint32_t now = inner_.TickCount();
    if (platform::ElapsedMs(last_, now) >= kPumpIntervalMs) {
      last_ = now;
      pump_();
    }
  }
  platform::PortHandle OpenPort(const std::string& name) override { return inner_.OpenPort(name); }
  bool ConfigurePort(platform::PortHandle handle, const platform::LineSettings& settings) override {
    return inner_.ConfigurePort(handle, settings);
  }
  std::uint32_t QueuedCount(platform::PortHandle handle) override { return inner_.QueuedCount(handle); }
  std::uint32_t ReadPort(platform::PortHandle handle, void* buffer, std::uint32_t count) override {
    return inner_.ReadPort(handle, buffer, count);
  }
  bool PortGone(platform::PortHandle handle) override { return inner_.PortGone(handle); }
  std::uint32_t WritePort(platform::PortHandle handle, const void* data, std::uint32_t count) override {
    return inner_.WritePort(handle, data, count);
  }
  std::uint32_t WritePortWithin(platform::PortHandle handle, const void* data, std::uint32_t count,
                                std::uint32_t limitMs) override {
    return inner_.WritePortWithin(handle, data, count, limitMs);
  }
  void ClosePort(platform::PortHandle handle) override { inner_.ClosePort(handle); }
  void ListPorts(std::vector<std::string>& names) override { inner_.ListPorts(names); }
  std::uint32_t LastError() override { return inner_.LastError(); }
  std::string ErrorText(std::uint32_t code) override { return inner_.ErrorText(code); }
  platform::OpenFailure OpenFailureOf(std::uint32_t code) override { return inner_.OpenFailureOf(code); }
  platform::DateTime LocalTime() override { return inner_.LocalTime(); }

 private:
  platform::Platform& inner_;
  std::function<void()> pump_;
  std::uint32_t last_;
};

}  // namespace app
