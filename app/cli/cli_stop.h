// Ctrl+C, SIGTERM and the console's close for pinpadfix-cli. Before the pinpad is switched
// to download mode a first stop ends the run within moments, nothing on the pinpad changed
// (exit 3): the search and the waits for the pinpad's answers end at once, and the run's
// record line and the end of its log are written as after any other end. During the load
// a first stop asks the load to end after the packet in flight, with the finish packet and
// EOT still sent and the software reported incomplete (exit 4). After a load that
// succeeded, a first stop only ends what follows it (the check of --verify), the
// correction standing. A second stop ends the program at once (exit 3, 4 or 0 by where the
// run was), and so does a console's close. Whenever the program ends at once, every open
// port gets back its settings and its exclusive mode is lifted first, and the terminal's
// line is ended so that the shell prompt starts on a line of its own.
#pragma once

#include <atomic>

namespace app::cli_stop {

// Installs the handlers, and makes a closed standard output (a pager quit, a pipe closed)
// an error on the write instead of a signal that cuts the load.
void Install();
// From now on a first stop asks the load to end after the packet in flight.
void EnterLoad();
// The load has succeeded: from now on a first stop is only noted (Requested), and a second
// ends the program with the exit code of a corrected pinpad.
void LeaveLoad();
// True once a stop was asked for.
bool Requested();
// How many stops were asked for or, in the watch of the ports, counted: a wait of the
// program's own (another program's lock on the record) ends at one asked during it.
int StopCount();
// From now on a Ctrl+C, Ctrl+Break or SIGTERM is only counted, for the watch of the ports,
// which ends by itself after the first and at once after the second; a console close
// still ends the program. Returns the count.
const std::atomic<int>& CountStops();

}  // namespace app::cli_stop
