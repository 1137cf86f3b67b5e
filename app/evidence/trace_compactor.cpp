#include "app/evidence/trace_compactor.h"

#include <cstdio>

#include "download/ddl.h"
#include "resources/texts.h"
#include "text/escape.h"

namespace app {

void TraceCompactor::Emit(const std::string& name, Port& port, const std::string& line) {
  if (port.cut) return;
  if (port.bytes + line.size() > kPortTraceBytes) {
    port.cut = true;
    out_(texts::kTraceCutPrefix + text::Escaped(name) + texts::kTraceCutSuffix);
    return;
  }
  port.bytes += line.size() + 1;
  out_(line);
}

// The packet awaiting its answer did not get a lone ACK: it goes out whole, and so do the
// next few.
void TraceCompactor::Fault(const std::string& name, Port& port) {
  if (port.pending)
    Emit(name, port, BytesLine(port.pending->sinceMs, name, TraceEvent::Kind::kWritten, port.pending->bytes));
  port.pending.reset();
  port.fullLeft = kFullAfterFault;
}

void TraceCompactor::Written(const TraceEvent& event, Port& port) {
  const std::optional<ddl::DataPacketFields> packet = ddl::ReadDataPacket(event.bytes);
  // A packet written while the one before is still unanswered: that one got no answer.
  if (port.pending) Fault(event.port, port);
  if (!packet) {
    Emit(event.port, port, event.Line());
    return;
  }
  const bool again = port.last && port.last->offset == packet->offset;
  if (!again) {
    const std::uint32_t number = port.last ? port.last->number + 1 : 1;
    port.last = LastDataPacket{number, packet->offset, 0, false};
  }
  ++port.last->sends;
  port.last->answered = false;
  // A packet sent again is always in full; the few new ones after a fault too.
  if (again || port.fullLeft > 0) {
    if (!again && port.fullLeft > 0) --port.fullLeft;
    Emit(event.port, port, event.Line());
    return;
  }
  port.pending =
      Pending{event.sinceMs, std::string(event.bytes), packet->offset, packet->length, packet->crc, event.nowMs};
}

void TraceCompactor::Add(const TraceEvent& event) {
  std::lock_guard<std::mutex> lock(mutex_);
  Port& port = ports_[event.port];
  switch (event.kind) {
    case TraceEvent::Kind::kWritten: Written(event, port); return;
    case TraceEvent::Kind::kRead:
      if (port.pending && event.bytes == std::string_view(&ddl::kAck, 1)) {
        const Pending& p = *port.pending;
        char text[160];
        std::snprintf(text, sizeof text, " >> %s%u, %u bytes, CRC %04X; << ACK %s%u ms", texts::kTraceDataPacket,
                      p.offset, p.length, p.crc, texts::kTraceAnswerIn, platform::ElapsedMs(p.writtenMs, event.nowMs));
        // The port's name comes from the system.
        const std::string line = TraceStamp(p.sinceMs) + text::Escaped(event.port) + text;
        port.pending.reset();
        if (port.last) port.last->answered = true;
        Emit(event.port, port, line);
        return;
      }
      // Anything else where an answer was awaited is a fault; anything that answers
      // nothing is kept whole.
      if (port.pending) {
        Fault(event.port, port);
        if (port.last) port.last->answered = event.bytes.find(ddl::kAck) != std::string_view::npos;
      }
      Emit(event.port, port, event.Line());
      return;
    case TraceEvent::Kind::kOther:
      // A close, a hang-up or a refused speed with a packet unanswered: around a fault.
      if (port.pending) Fault(event.port, port);
      Emit(event.port, port, event.Line());
      return;
  }
}

void TraceCompactor::Flush() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& [name, port] : ports_)
    if (port.pending) Fault(name, port);
}

void TraceCompactor::BeginRun(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  Port& port = ports_[name];
  if (port.pending) Fault(name, port);
  port = Port{};
}

std::optional<LastDataPacket> TraceCompactor::LastPacket(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = ports_.find(name);
  if (found == ports_.end()) return std::nullopt;
  return found->second.last;
}

}  // namespace app
