// A platform that passes every call through and prints the bytes that cross each port,
// for the technician's --trace: one line per read or write, in hex, with the milliseconds
// since the previous line.
#pragma once

#include <map>
#include <ostream>

#include "platform/platform.h"

namespace app {

class TracePlatform final : public platform::Platform {
 public:
  TracePlatform(platform::Platform& inner, std::ostream& out) : inner_(inner), out_(out) {}

  std::uint32_t TickCount() override { return inner_.TickCount(); }
  void Sleep(std::uint32_t ms) override { inner_.Sleep(ms); }
  platform::PortHandle OpenPort(const std::string& name) override;
  bool ConfigurePort(platform::PortHandle handle, const platform::LineSettings& settings) override;
  std::uint32_t QueuedCount(platform::PortHandle handle) override { return inner_.QueuedCount(handle); }
  std::uint32_t ReadPort(platform::PortHandle handle, void* buffer, std::uint32_t count) override;
  bool PortGone(platform::PortHandle handle) override;
  std::uint32_t WritePort(platform::PortHandle handle, const void* data, std::uint32_t count) override;
  void ClosePort(platform::PortHandle handle) override;
  void ListPorts(std::vector<std::string>& names) override { inner_.ListPorts(names); }
  std::uint32_t LastError() override { return inner_.LastError(); }
  std::string ErrorText(std::uint32_t code) override { return inner_.ErrorText(code); }
  platform::DateTime LocalTime() override { return inner_.LocalTime(); }

 private:
  void Line(const std::string& text);
  void Bytes(platform::PortHandle handle, const char* arrow, const void* data, std::uint32_t count);

  platform::Platform& inner_;
  std::ostream& out_;
  std::map<platform::PortHandle, std::string> names_;
  std::map<platform::PortHandle, bool> goneTraced_;  // the line is printed once per port
  bool started_ = false;
  std::uint32_t last_ = 0;
};

}  // namespace app
