// A platform that passes every call through and prints the bytes that cross each port,
// for the technician's --trace: one line per read or write, in hex, with the milliseconds
// since the previous line.
#pragma once

#include <map>
#include <ostream>

#include "platform/forwarding_platform.h"

namespace app {

class TracePlatform final : public platform::ForwardingPlatform {
 public:
  TracePlatform(platform::Platform& inner, std::ostream& out) : ForwardingPlatform(inner), out_(out) {}

  platform::PortHandle OpenPort(const std::string& name) override;
  bool ConfigurePort(platform::PortHandle handle, const platform::LineSettings& settings) override;
  std::uint32_t ReadPort(platform::PortHandle handle, void* buffer, std::uint32_t count) override;
  bool PortGone(platform::PortHandle handle) override;
  std::uint32_t WritePort(platform::PortHandle handle, const void* data, std::uint32_t count) override;
  std::uint32_t WritePortWithin(platform::PortHandle handle, const void* data, std::uint32_t count,
                                std::uint32_t limitMs) override;
  std::uint32_t WritePortHoldingLast(platform::PortHandle handle, const void* data, std::uint32_t count,
                                     std::uint32_t& queuedBeforeLast) override;
  void ClosePort(platform::PortHandle handle) override;

 private:
  void Line(const std::string& text);
  void Bytes(platform::PortHandle handle, const char* arrow, const void* data, std::uint32_t count);

  std::ostream& out_;
  std::map<platform::PortHandle, std::string> names_;
  std::map<platform::PortHandle, bool> goneTraced_;  // the line is printed once per port
  bool started_ = false;
  std::uint32_t last_ = 0;
};

}  // namespace app
