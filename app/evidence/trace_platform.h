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
  bool opened = false;    // it opened at least once
  std::string openError;  // the system's text of its last refused open; empty if none
  std::uint64_t bytesOut = 0;
  std::uint64_t bytesIn = 0;
};

// One line of the trace with what it is about, for a reader that shortens it (TraceCompactor).
// The line itself is put together only when asked for: most of a load's packets end up as a
// one-line summary, and their 3 KB of hex would be made and thrown away at every packet.
struct TraceEvent {
  enum class Kind { kWritten, kRead, kOther };
  Kind kind = Kind::kOther;
  const std::string& port;
  std::string_view bytes;     // what was written or read (kWritten, kRead)
  std::uint32_t nowMs = 0;    // the platform's tick count when it happened
  std::uint32_t sinceMs = 0;  // since the previous line
  std::string_view text;      // kOther: the line's text, escaped

  // The line in full: its stamp, then the text or, for bytes, the port, its arrow and the
  // bytes in hex.
  std::string Line() const;
};

// How a line that came sinceMs after the one before begins: "     +3 ms ".
std::string TraceStamp(std::uint32_t sinceMs);
// The line of bytes written (kWritten) or read (kRead) on port.
std::string BytesLine(std::uint32_t sinceMs, const std::string& port, TraceEvent::Kind kind, std::string_view bytes);

class TracePlatform final : public platform::ForwardingPlatform {
 public:
  // Each line goes to out (without the newline, which out gets too). Called under the trace's
  // lock, from whichever thread made the call.
  using LineOut = std::function<void(const std::string& line)>;
  // The same, with what the line is about.
  using EventOut = std::function<void(const TraceEvent& event)>;

  TracePlatform(platform::Platform& inner, EventOut out) : ForwardingPlatform(inner), out_(std::move(out)) {}
  TracePlatform(platform::Platform& inner, LineOut out)
      : TracePlatform(inner, EventOut([out = std::move(out)](const TraceEvent& event) { out(event.Line()); })) {}
  TracePlatform(platform::Platform& inner, std::ostream& out)
      : TracePlatform(inner, [&out](const std::string& line) { out << line << '\n'
                                                                   << std::flush; }) {}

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
  // Under mutex_: a line about port; text, from the system, is escaped.
  void Line(const std::string& port, const std::string& text);
  // Under mutex_: the bytes written or read on port.
  void Event(const std::string& port, TraceEvent::Kind kind, std::string_view bytes, std::string_view text);
  void Bytes(platform::PortHandle handle, const void* data, std::uint32_t count, bool in);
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
