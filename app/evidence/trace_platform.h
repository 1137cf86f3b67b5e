// A platform that passes every call through and writes the bytes that cross each port as
// lines: one per read or write, in hex, with the milliseconds since the previous line. The
// technician's --trace prints them; every run's log keeps them. Several workers of the bench
// may share one: the lines come out whole and in the order they happened.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/forwarding_platform.h"

namespace app {

// What one port did during a run, as the trace saw it.
struct PortActivity {
  std::string port;
  bool opened = false;        // it opened at least once
  std::string openError;      // the system's text of its last refused open; empty if none
  std::uint64_t bytesOut = 0;
  std::uint64_t bytesIn = 0;
};

// One line of the trace with what it is about, for a reader that shortens it (TraceCompactor).
struct TraceEvent {
  enum class Kind { kWritten, kRead, kOther };
  Kind kind = Kind::kOther;
  const std::string& port;
  std::string_view bytes;  // what was written or read (kWritten, kRead)
  std::uint32_t nowMs = 0;  // the platform's tick count when it happened
  const std::string& line;  // the line, in full hex, with its time since the previous line
};

class TracePlatform final : public platform::ForwardingPlatform {
 public:
  // Each line goes to out (without the newline, which out gets too). Called under the trace's
  // lock, from whichever thread made the call.
  using LineOut = std::function<void(const std::string& line)>;
  // The same, with what the line is about.
  using EventOut = std::function<void(const TraceEvent& event)>;

  TracePlatform(platform::Platform& inner, EventOut out) : ForwardingPlatform(inner), out_(std::move(out)) {}
  TracePlatform(platform::Platform& inner, LineOut out)
      : TracePlatform(inner, EventOut([out = std::move(out)](const TraceEvent& event) { out(event.line); })) {}
  TracePlatform(platform::Platform& inner, std::ostream& out)
      : TracePlatform(inner, [&out](const std::string& line) { out << line << '\n' << std::flush; }) {}

  platform::PortHandle OpenPort(const std::string& name) override;
  bool ConfigurePort(platform::PortHandle handle, const platform::LineSettings& settings) override;
  std::uint32_t ReadPort(platform::PortHandle handle, void* buffer, std::uint32_t count) override;
  std::uint32_t ReadPortWithin(platform::PortHandle handle, void* buffer, std::uint32_t count,
                               std::uint32_t limitMs) override;
  bool PortGone(platform::PortHandle handle) override;
  std::uint32_t WritePort(platform::PortHandle handle, const void* data, std::uint32_t count) override;
  std::uint32_t WritePortWithin(platform::PortHandle handle, const void* data, std::uint32_t count,
                                std::uint32_t limitMs) override;
  std::uint32_t WritePortHoldingLast(platform::PortHandle handle, const void* data, std::uint32_t count,
                                     std::uint32_t& queuedBeforeLast) override;
  void ClosePort(platform::PortHandle handle) override;

  // Every port opened or tried so far, in the order of its first try.
  std::vector<PortActivity> Activity();

 private:
  // Under mutex_: the line about port, with the bytes it shows.
  void Line(const std::string& port, const std::string& text, TraceEvent::Kind kind = TraceEvent::Kind::kOther,
            std::string_view bytes = {});
  void Bytes(platform::PortHandle handle, const char* arrow, const void* data, std::uint32_t count, bool in);
  void Written(platform::PortHandle handle, const void* data, std::uint32_t written, std::uint32_t count);
  PortActivity& ActivityOf(const std::string& port);  // under mutex_

  EventOut out_;
  std::mutex mutex_;
  std::map<platform::PortHandle, std::string> names_;
  std::map<platform::PortHandle, bool> goneTraced_;  // the line is printed once per port
  std::vector<PortActivity> activity_;
  bool started_ = false;
  std::uint32_t last_ = 0;
};

}  // namespace app
