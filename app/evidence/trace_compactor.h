// The byte trace as the run log keeps it: short where the load went as it should, whole
// where it did not. A data packet answered by a lone ACK becomes one line (its offset,
// length, CRC, the answer and how long it took); every other packet, every byte that is not
// an answer, every packet sent again, the packet a fault came after and the few after the
// fault stay in full hex, as TracePlatform wrote them. Each port has its own budget of
// bytes, so that on the bench no pinpad's trace is cut by another's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "app/evidence/trace_platform.h"

namespace app {

// How the last data packet of a port's load went, as the line showed it.
struct LastDataPacket {
  std::uint32_t number = 0;  // counted from 1 in the port's run, each offset once
  std::uint32_t offset = 0;
  std::uint32_t sends = 0;  // times it was written
  bool answered = false;    // its last send got an ACK
};

class TraceCompactor {
 public:
  // What one port's trace may take in the run log; a whole load takes a tenth of it.
  static constexpr std::size_t kPortTraceBytes = 192 * 1024;
  // Packets kept in full after a fault.
  static constexpr int kFullAfterFault = 2;

  using LineOut = std::function<void(const std::string& line)>;
  explicit TraceCompactor(LineOut out) : out_(std::move(out)) {}

  // One line of the trace (TracePlatform's EventOut).
  void Add(const TraceEvent& event);
  // Writes out, in full, the packets still waiting for their answer.
  void Flush();
  // A new run begins on port: its budget, its packet count and its last packet start afresh.
  void BeginRun(const std::string& port);
  // The last data packet written on port since its run began; empty when none was.
  std::optional<LastDataPacket> LastPacket(const std::string& port) const;

 private:
  struct Pending {
    std::uint32_t sinceMs = 0;  // since the trace's line before it
    std::string bytes;          // the packet, for its line in full when the answer is not a lone ACK
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
    std::uint16_t crc = 0;
    std::uint32_t writtenMs = 0;
  };
  struct Port {
    std::optional<Pending> pending;
    std::optional<LastDataPacket> last;
    int fullLeft = 0;  // packets still to be kept in full after a fault
    std::size_t bytes = 0;
    bool cut = false;
  };
  void Emit(const std::string& name, Port& port, const std::string& line);  // under mutex_
  void Fault(const std::string& name, Port& port);                          // under mutex_
  void Written(const TraceEvent& event, Port& port);                        // under mutex_

  LineOut out_;
  mutable std::mutex mutex_;
  std::map<std::string, Port> ports_;
};

}  // namespace app
