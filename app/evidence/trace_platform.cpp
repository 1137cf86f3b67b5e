#include "app/evidence/trace_platform.h"

#include <cstdio>
#include <optional>

#include "text/escape.h"

namespace app {

std::string TraceStamp(std::uint32_t sinceMs) {
  char stamp[24];
  std::snprintf(stamp, sizeof stamp, "%7s ms ", ("+" + std::to_string(sinceMs)).c_str());
  return stamp;
}

std::string BytesLine(std::uint32_t sinceMs, const std::string& port, TraceEvent::Kind kind, std::string_view bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  // The port's name comes from the system; the rest is this program's own ASCII.
  std::string line = TraceStamp(sinceMs);
  line += text::Escaped(port);
  line += kind == TraceEvent::Kind::kRead ? " << " : " >> ";
  line += std::to_string(bytes.size());
  line += ':';
  line.reserve(line.size() + 3 * bytes.size());
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    line += ' ';
    line += kHex[byte >> 4];
    line += kHex[byte & 15];
  }
  return line;
}

std::string TraceEvent::Line() const {
  if (kind == Kind::kOther) return TraceStamp(sinceMs) + std::string(text);
  return BytesLine(sinceMs, port, kind, bytes);
}

void TracePlatform::Event(const std::string& port, TraceEvent::Kind kind, std::string_view bytes,
                          std::string_view text) {
  const std::uint32_t now = inner_.TickCount();
  const std::uint32_t delta = started_ ? platform::ElapsedMs(last_, now) : 0;
  started_ = true;
  last_ = now;
  out_(TraceEvent{kind, port, bytes, now, delta, text});
}

void TracePlatform::Line(const std::string& port, const std::string& text) {
  // The port's name comes from the system, and the system's texts with it.
  Event(port, TraceEvent::Kind::kOther, {}, text::Escaped(text));
}

// The reference holds only until the next new port is added, since the vector may then move its
// entries.
PortActivity& TracePlatform::ActivityOf(const std::string& port) {
  for (PortActivity& a : activity_)
    if (a.port == port) return a;
  PortActivity fresh;
  fresh.port = port;
  activity_.push_back(fresh);
  return activity_.back();
}

// Returns a copy, so the caller can read it while other threads go on tracing.
std::vector<PortActivity> TracePlatform::Activity() {
  std::lock_guard<std::mutex> lock(mutex_);
  return activity_;
}

void TracePlatform::Bytes(platform::PortHandle handle, const void* data, std::uint32_t count, bool in) {
  if (count == 0) return;
  std::lock_guard<std::mutex> lock(mutex_);
  const std::string& name = names_[handle];
  PortActivity& activity = ActivityOf(name);
  (in ? activity.bytesIn : activity.bytesOut) += count;
  Event(name, in ? TraceEvent::Kind::kRead : TraceEvent::Kind::kWritten,
        std::string_view(static_cast<const char*>(data), count), {});
}

void TracePlatform::Written(platform::PortHandle handle, const void* data, std::uint32_t written, std::uint32_t count) {
  Bytes(handle, data, written, false);
  if (written >= count) return;
  std::lock_guard<std::mutex> lock(mutex_);
  Line(names_[handle],
       names_[handle] + " write cut short: " + std::to_string(written) + " of " + std::to_string(count));
}

platform::PortHandle TracePlatform::OpenPort(const std::string& name) {
  const platform::PortHandle handle = inner_.OpenPort(name);
  // The error is read before anything else can make a system call on this thread.
  const std::string error = handle == platform::kInvalidHandle ? inner_.ErrorText(inner_.LastError()) : "";
  std::lock_guard<std::mutex> lock(mutex_);
  PortActivity& activity = ActivityOf(name);
  if (handle == platform::kInvalidHandle) {
    activity.openError = error;
    Line(name, name + " open failed: " + error);
  } else {
    activity.opened = true;
    activity.openError.clear();
    names_[handle] = name;
    Line(name, name + " open");
  }
  return handle;
}

bool TracePlatform::ConfigurePort(platform::PortHandle handle, const platform::LineSettings& settings) {
  const bool configured = inner_.ConfigurePort(handle, settings);
  const std::string error = configured ? "" : inner_.ErrorText(inner_.LastError());
  // The speed the line runs at, as the driver reads it back: one at its limit may keep
  // another than the one asked for, and one that takes it may make it a little off.
  const std::optional<std::uint32_t> now = inner_.LineSpeed(handle);
  std::lock_guard<std::mutex> lock(mutex_);
  const std::string& name = names_[handle];
  const auto speed = [&name](std::uint32_t baud) { return name + " " + std::to_string(baud) + " baud"; };
  if (configured) {
    Line(name, speed(now ? *now : settings.baudRate));
  } else {
    Line(name, speed(settings.baudRate) + " refused: " + error +
                   (now ? "; the line runs at " + std::to_string(*now) + " baud" : ""));
  }
  return configured;
}

bool TracePlatform::PortGone(platform::PortHandle handle) {
  const bool gone = inner_.PortGone(handle);
  if (!gone) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  // Asked in every empty poll: say it once, not once a millisecond.
  if (!goneTraced_[handle]) {
    goneTraced_[handle] = true;
    Line(names_[handle], names_[handle] + " gone: " + inner_.ErrorText(inner_.LastError()));
  }
  return gone;
}

std::uint32_t TracePlatform::ReadPort(platform::PortHandle handle, void* buffer, std::uint32_t count) {
  const std::uint32_t n = inner_.ReadPort(handle, buffer, count);
  Bytes(handle, buffer, n, true);
  return n;
}

std::uint32_t TracePlatform::ReadPortWithin(platform::PortHandle handle, void* buffer, std::uint32_t count,
                                            std::uint32_t limitMs) {
  const std::uint32_t n = inner_.ReadPortWithin(handle, buffer, count, limitMs);
  Bytes(handle, buffer, n, true);
  return n;
}

std::uint32_t TracePlatform::WritePort(platform::PortHandle handle, const void* data, std::uint32_t count) {
  const std::uint32_t n = inner_.WritePort(handle, data, count);
  Written(handle, data, n, count);
  return n;
}

std::uint32_t TracePlatform::WritePortHoldingLast(platform::PortHandle handle, const void* data, std::uint32_t count,
                                                  std::uint32_t& queuedBeforeLast) {
  const std::uint32_t n = inner_.WritePortHoldingLast(handle, data, count, queuedBeforeLast);
  Written(handle, data, n, count);
  return n;
}

std::uint32_t TracePlatform::WritePortWithin(platform::PortHandle handle, const void* data, std::uint32_t count,
                                             std::uint32_t limitMs) {
  const std::uint32_t n = inner_.WritePortWithin(handle, data, count, limitMs);
  Written(handle, data, n, count);
  return n;
}

void TracePlatform::ClosePort(platform::PortHandle handle) {
  inner_.ClosePort(handle);
  std::lock_guard<std::mutex> lock(mutex_);
  Line(names_[handle], names_[handle] + " closed");
  names_.erase(handle);
  goneTraced_.erase(handle);
}

}  // namespace app
