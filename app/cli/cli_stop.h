// Ctrl+C, SIGTERM and the console's close for pinpadfix-cli. Before the pinpad is switched
// to download mode a stop ends the program at once (exit 3): nothing on the pinpad has
// changed. During the load a first stop asks the load to end after the packet in flight,
// with the finish packet and EOT still sent and the software reported incomplete (exit 4);
// a second one ends the program at once (exit 4). After a load that succeeded, a first stop
// only ends what follows it (the check of --verify), the correction standing; a second one
// ends the program at once (exit 0). Whenever the program ends at once, every
// open port gets back its settings and its exclusive mode is lifted first, and the
// terminal's line is ended so that the shell prompt starts on a line of its own.
#pragma once

#include <atomic>

namespace app::cli_stop {

// Installs the handlers, and makes a closed standard output (a pager quit, a pipe closed)
// an error on the write instead of a signal that cuts the load.
void Install();
// From now on a first stop asks the load to end instead of ending the program.
void EnterLoad();
// The load has succeeded: from now on a first stop is only noted (Requested), and a second
// ends the program with the exit code of a corrected pinpad.
void LeaveLoad();
// True once a stop was asked for during the load or after it.
bool Requested();
// From now on a Ctrl+C, Ctrl+Break or SIGTERM is only counted, for the watch of the ports,
// which ends by itself after the first and at once after the second; a console close
// still ends the program. Returns the count.
const std::atomic<int>& CountStops();

}  // namespace app::cli_stop
