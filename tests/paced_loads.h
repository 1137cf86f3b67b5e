// The loads through which a window must stay alive, one table for the three places that
// check it: the flow (it gives the window a pass often enough), the Qt window and the Win32
// window (a message posted during the load is handled soon enough). A load paced like a
// real 460,800-baud line, and one where the pinpad falls silent part way (15 s waits).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/flow/notice.h"
#include "resources/texts.h"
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
    {.what = "pinpad silent from packet 100",
     .silentFromPacket = 100,
     .outcome = app::Outcome::kLoadFailed,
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

  // From the sleep at which log() first shows the "Baixando..." line until ended is set,
  // calls during(now) at every sleep of the line; loadStartMs notes when that began.
  void DuringTheLoad(std::function<std::string()> log, std::function<void(std::uint32_t nowMs)> during) {
    os.SetOnSleep([this, log = std::move(log), during = std::move(during)](std::uint32_t now) {
      if (ended) return;
      if (!loadStartMs && log().find(texts::kDownloadingLine) != std::string::npos) loadStartMs = now;
      if (loadStartMs) during(now);
    });
  }
  // Milliseconds from the "Baixando..." line to now; 0 when the line never came.
  std::uint32_t LoadMs() { return loadStartMs ? platform::ElapsedMs(*loadStartMs, os.TickCount()) : 0; }

  platform::SimPlatform os;
  sim::PinpadDevice pinpad;
  bool ended = false;
  std::optional<std::uint32_t> loadStartMs;
};

}  // namespace testing_loads
