// The loads through which a window must stay alive, one table for the three places that
// check it: the flow (it gives the window a pass often enough), the Qt window and the Win32
// window (a message posted during the load is handled soon enough). A load paced like a
// real 460,800-baud line, and one where the pinpad falls silent part way (15 s waits).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "app/flow/notice.h"
#include "sim/pinpad_device.h"
#include "sim/sim_platform.h"

namespace testing_loads {

struct PacedLoad {
  const char* what = "";
  std::uint32_t silentFromPacket = 0;  // 0: the pinpad acknowledges every packet
  app::Outcome outcome = app::Outcome::kCorrected;
  std::size_t notices = 0;  // boxes the run raises
};

inline const PacedLoad kPacedLoads[] = {
    {.what = "paced correction", .silentFromPacket = 0, .outcome = app::Outcome::kCorrected, .notices = 1},
    {.what = "pinpad silent from packet 100", .silentFromPacket = 100, .outcome = app::Outcome::kLoadFailed,
     .notices = 2},
};

// A paced load lasts at least this long in virtual time; shorter, the pacing did not apply.
inline constexpr std::uint32_t kPacedLoadAtLeastMs = 8000;

// A case's line in virtual time: its pinpad on port, with about 22 ms of wire time and 1 ms
// of turnaround before each ACK, as on a real line.
struct PacedLine {
  PacedLine(const std::string& port, const PacedLoad& load) {
    pinpad.Config().turnaroundMs = 1;
    pinpad.Config().download.ackDelayMs = 22;
    pinpad.Config().download.silentFromPacket = load.silentFromPacket;
    os.AddPort(port, &pinpad);
  }
  platform::SimPlatform os;
  sim::PinpadDevice pinpad;
};

}  // namespace testing_loads
