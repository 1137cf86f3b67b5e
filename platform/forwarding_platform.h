// A platform that passes every call on to another one. The wrappers the front ends put
// around the real platform (the window's pump in the load's sleeps, the technician's
// --trace) derive from it and override only the calls they add something to, so a call
// added to Platform is passed through in one place.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace platform {

// Hands each Platform call to one wrapped object and returns its answer unchanged, keeping no
// state but the reference to it. Port handles and error codes are therefore the inner platform's
// own. A derived class changes only calls that arrive through the wrapper: what the inner platform
// calls on itself does not come back here, so an overridden Sleep has no effect on a wait inside
// the inner ReadPortWithin.
class ForwardingPlatform : public Platform {
 public:
  // The inner platform is borrowed, not owned, and must outlive this object.
  explicit ForwardingPlatform(Platform& inner) : inner_(inner) {}

  std::uint32_t TickCount() override { return inner_.TickCount(); }
  void Sleep(std::uint32_t ms) override { inner_.Sleep(ms); }
  PortHandle OpenPort(const std::string& name) override { return inner_.OpenPort(name); }
  bool ConfigurePort(PortHandle handle, const LineSettings& settings) override {
    return inner_.ConfigurePort(handle, settings);
  }
  // Platform gives this call a default body, so without this override the wrapper would still
  // compile but answer empty, whatever the inner platform knows.
  std::optional<std::uint32_t> LineSpeed(PortHandle handle) override { return inner_.LineSpeed(handle); }
  std::optional<std::uint32_t> SpeedLimit(PortHandle handle) override { return inner_.SpeedLimit(handle); }
  std::uint32_t QueuedCount(PortHandle handle) override { return inner_.QueuedCount(handle); }
  std::uint32_t ReadPort(PortHandle handle, void* buffer, std::uint32_t count) override {
    return inner_.ReadPort(handle, buffer, count);
  }
  std::uint32_t ReadPortWithin(PortHandle handle, void* buffer, std::uint32_t count, std::uint32_t limitMs) override {
    return inner_.ReadPortWithin(handle, buffer, count, limitMs);
  }
  bool PortGone(PortHandle handle) override { return inner_.PortGone(handle); }
  std::uint32_t WritePort(PortHandle handle, const void* data, std::uint32_t count) override {
    return inner_.WritePort(handle, data, count);
  }
  std::uint32_t WritePortWithin(PortHandle handle, const void* data, std::uint32_t count,
                                std::uint32_t limitMs) override {
    return inner_.WritePortWithin(handle, data, count, limitMs);
  }
  std::uint32_t WritePortHoldingLast(PortHandle handle, const void* data, std::uint32_t count,
                                     std::uint32_t& queuedBeforeLast) override {
    return inner_.WritePortHoldingLast(handle, data, count, queuedBeforeLast);
  }
  void ClosePort(PortHandle handle) override { inner_.ClosePort(handle); }
  void ListPorts(std::vector<std::string>& names) override { inner_.ListPorts(names); }
  // A derived class that makes system calls of its own after a forwarded failure may replace the
  // code the caller is about to ask for.
  std::uint32_t LastError() override { return inner_.LastError(); }
  std::string ErrorText(std::uint32_t code) override { return inner_.ErrorText(code); }
  OpenFailure OpenFailureOf(std::uint32_t code) override { return inner_.OpenFailureOf(code); }
  DateTime LocalTime() override { return inner_.LocalTime(); }
  std::optional<std::uint32_t> AdapterLatencyMs(const std::string& port) override {
    return inner_.AdapterLatencyMs(port);
  }
  // Forwarded itself because the inherited default would ask only for the adapter's latency and
  // lose an answer the inner platform draws from the handle.
  std::optional<std::uint32_t> InputHoldMs(PortHandle handle, const std::string& port) override {
    return inner_.InputHoldMs(handle, port);
  }
  PortDescription DescribePort(const std::string& port) override { return inner_.DescribePort(port); }
  std::string StableName(const std::string& port) override { return inner_.StableName(port); }
  std::optional<PortHolder> HolderOf(const std::string& port) override { return inner_.HolderOf(port); }
  // The inherited default returns true without writing, so a missing override here would report
  // success for an entry that was lost.
  bool WriteSystemLog(SystemLogSeverity severity, const std::string& sentence, const std::string& fields,
                      std::string& reason) override {
    return inner_.WriteSystemLog(severity, sentence, fields, reason);
  }

 protected:
  Platform& inner_;
};

}  // namespace platform
