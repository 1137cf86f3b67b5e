// Finding pinpads left in download mode: a load that was cut short (Ctrl+C, power, cable)
// leaves the terminal waiting for the download's ENQ at the download speed, where it
// answers no CAN of the command protocol.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace ddl {

// How long the probe waits for the terminals' replies to its ENQ, for all ports together.
// A terminal in download mode sits idle waiting for exactly this byte and answers at once:
// its reply is some twenty bytes, under a millisecond at 460,800 baud, and a USB adapter
// adds its latency timer (16 ms by default) each way. Half a second is many times that and
// still short beside the 2,000 ms the CAN probe has already waited when this one runs.
inline constexpr std::uint32_t kDownloadProbeMs = 500;

struct DownloadProbe {
  struct Unopened {
    std::string port;
    std::uint32_t error = 0;
  };
  // Ports whose reply to ENQ ended in ETX, as the download handshake's does, in list order.
  std::vector<std::string> found;
  // Ports that would not open at the download speed, with the system's error. A port whose
  // driver does not make that speed is in neither list.
  std::vector<Unopened> unopened;
};

// Opens each port at baud (8N1), writes one ENQ to each (a write that gives up within a
// few milliseconds), and only then waits, at most limitMs for all of them together, for
// replies ending in ETX. The wait ends sooner once every opened port has replied with its
// ETX and the two bytes after it. Nothing else is sent: no ACK, so no download session is
// begun, and the load that may follow starts with its own handshake. Every port is closed
// again before the call returns.
DownloadProbe ProbeDownloadMode(platform::Platform& os, const std::vector<std::string>& ports, std::int32_t baud,
                                std::uint32_t limitMs = kDownloadProbeMs);

}  // namespace ddl
