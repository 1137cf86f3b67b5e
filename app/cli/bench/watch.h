// pinpadfix-cli --watch: the bench that stays open. Looks at the port list every second,
// probes each port that appeared, and corrects each pinpad as it comes, one worker per
// pinpad, checking after each load that the pinpad came back corrected. A port that
// disappears and comes back is probed again. The first interrupt stops the looking, lets no
// pinpad still being identified be switched and ends the checks after the loads at once,
// and waits only for the loads under way; a second one ends at once, naming the pinpads left
// mid-load.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

#include "app/cli/terminal/terminal_ui.h"
#include "app/flow/correction.h"
#include "platform/platform.h"

namespace app {

// How often the port list is looked at.
inline constexpr std::uint32_t kWatchPollMs = 1000;

// Runs until interrupts (the count of Ctrl+C so far) turns 1 and the loads under way end;
// returns the exit code of the pinpads it handled, as --all does. When interrupts turns 2
// while loads are under way, writes which pinpads are mid-load and ends the program at once
// (exit code 4, or 3 when none was loading yet).
// Each pinpad is finished as finish says (the watch always checks after a load). A port
// that appears holding a pinpad left in download mode is reported and, with resume, loaded.
int WatchPorts(platform::Platform& os, const CorrectionOptions& base, std::ostream& out, std::ostream& err,
               bool terminal, const RunFinish& finish, const std::atomic<int>& interrupts, bool resume = false,
               std::function<std::size_t()> columns = {});

}  // namespace app
