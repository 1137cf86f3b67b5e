/*
 * Wraps another platform and writes its trace lines after the wrapped call has returned, handing
 * the result back unchanged. OpenPort stores the port's name under its handle, the other methods
 * look it up to label their lines, and ClosePort drops it. Bytes turns a transfer into hex, and
 * Line stamps and writes the text, so the ports traced by one object share one clock.
 */
#include "app/cli/trace_platform.h"

#include <cstdio>

namespace app {

void TracePlatform::Line(const std::string& text) {
  const std::uint32_t now = inner_.TickCount();
  // The first line has no predecessor and shows +0.
  const std::uint32_t delta = started_ ? platform::ElapsedMs(last_, now) : 0;
  started_ = true;
  last_ = now;
  // The longest 32-bit delta, +4294967295, makes 15 characters plus the terminator.
  char stamp[24];
  std::snprintf(stamp, sizeof stamp, "%7s ms ", ("+" + std::to_string(delta)).c_str());
  out_ << stamp << text << '\n';
  // Flushed per line so that the trace reaches up to the point where a run hangs or dies.
  out_.flush();
}

void TracePlatform::Bytes(platform::PortHandle handle, const char* arrow, const void* data,
                          std::uint32_t count) {
  // Reads that bring nothing leave no line and do not restart the time count.
  if (count == 0) return;
  static const char kHex[] = "0123456789ABCDEF";
  std::string text = names_[handle] + ' ' + arrow + ' ' + std::to_string(count) + ':';
  const auto* bytes = static_cast<const unsigned char*>(data);
  for (std::uint32_t i = 0; i < count; ++i) {
    text += ' ';
    // High nibble first: 0x3F gives 3, then F.
    text += kHex[bytes[i] >> 4];
    text += kHex[bytes[i] & 15];
  }
  Line(text);
}

platform::PortHandle TracePlatform::OpenPort(const std::string& name) {
  const platform::PortHandle handle = inner_.OpenPort(name);
  if (handle == platform::kInvalidHandle) {
    // The error is fetched before Line writes anything, since output could change the system's
    // last error.
    Line(name + " open failed: " + inner_.ErrorText(inner_.LastError()));
  } else {
    names_[handle] = name;
    Line(name + " open");
  }
  return handle;
}

bool TracePlatform::ConfigurePort(platform::PortHandle handle, const platform::LineSettings& settings) {
  const bool configured = inner_.ConfigurePort(handle, settings);
  const std::string speed = names_[handle] + " " + std::to_string(settings.baudRate) + " baud";
  Line(configured ? speed : speed + " refused: " + inner_.ErrorText(inner_.LastError()));
  return configured;
}

bool TracePlatform::PortGone(platform::PortHandle handle) {
  const bool gone = inner_.PortGone(handle);
  // Asked in every empty poll: say it once, not once a millisecond.
  if (gone && !goneTraced_[handle]) {
    goneTraced_[handle] = true;
    Line(names_[handle] + " gone: " + inner_.ErrorText(inner_.LastError()));
  }
  return gone;
}

std::uint32_t TracePlatform::ReadPort(platform::PortHandle handle, void* buffer, std::uint32_t count) {
  const std::uint32_t n = inner_.ReadPort(handle, buffer, count);
  Bytes(handle, "<<", buffer, n);
  return n;
}

std::uint32_t TracePlatform::WritePort(platform::PortHandle handle, const void* data, std::uint32_t count) {
  const std::uint32_t n = inner_.WritePort(handle, data, count);
  Bytes(handle, ">>", data, n);
  // The hex line shows just the n bytes accepted, so the shortfall gets its own line.
  if (n < count) Line(names_[handle] + " write cut short: " + std::to_string(n) + " of " + std::to_string(count));
  return n;
}

std::uint32_t TracePlatform::WritePortHoldingLast(platform::PortHandle handle, const void* data,
                                                  std::uint32_t count, std::uint32_t& queuedBeforeLast) {
  const std::uint32_t n = inner_.WritePortHoldingLast(handle, data, count, queuedBeforeLast);
  Bytes(handle, ">>", data, n);
  if (n < count) Line(names_[handle] + " write cut short: " + std::to_string(n) + " of " + std::to_string(count));
  return n;
}

std::uint32_t TracePlatform::WritePortWithin(platform::PortHandle handle, const void* data,
                                             std::uint32_t count, std::uint32_t limitMs) {
  const std::uint32_t n = inner_.WritePortWithin(handle, data, count, limitMs);
  Bytes(handle, ">>", data, n);
  if (n < count) Line(names_[handle] + " write cut short: " + std::to_string(n) + " of " + std::to_string(count));
  return n;
}

void TracePlatform::ClosePort(platform::PortHandle handle) {
  inner_.ClosePort(handle);
  // Needs the name, so the erasing comes after. A later open may return the same handle value,
  // which must then start with its own name and be able to report gone again.
  Line(names_[handle] + " closed");
  names_.erase(handle);
  goneTraced_.erase(handle);
}

}  // namespace app
