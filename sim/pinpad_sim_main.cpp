// pinpad-sim: a simulated pinpad on a pseudo-terminal. Prints the path of the device end
// on its first line, then runs the device model in real time until it is stopped, and
// reports what the device received. The pieces: pinpad_sim_options (the command line),
// pinpad_sim_pty (the pseudo-terminal, its link and the line over it), sim_report (the
// report and the verdict on the package).
#include <signal.h>
#include <termios.h>

#include <fstream>
#include <iostream>
#include <optional>

#include "sim/pinpad_device.h"
#include "sim/pinpad_sim_options.h"
#include "sim/pinpad_sim_pty.h"
#include "sim/sim_report.h"

namespace {

volatile sig_atomic_t gStop = 0;
void OnSignal(int) { gStop = 1; }

}  // namespace

int main(int argc, char** argv) {
  sim::ProgramOptions options;
  if (const std::optional<int> done = sim::ParseProgramOptions(argc, argv, options)) return *done;

  // A pinpad left in download mode listens at the download speed.
  std::optional<sim::Pty> pty = sim::Pty::Open(options.config.startInDownloadMode ? B460800 : B19200);
  if (!pty) return 1;
  sim::DeviceLink link(pty->Path(), options.link);
  if (!link.Create()) return 1;
  std::cout << pty->Path() << std::endl;
  if (!options.pathFile.empty()) {
    std::ofstream(options.pathFile) << pty->Path() << "\n";
  }

  signal(SIGINT, OnSignal);
  signal(SIGTERM, OnSignal);
  signal(SIGPIPE, SIG_IGN);

  sim::PinpadDevice device(options.config);
  sim::PtyLine line(pty->Master(), options.pace, options.adapterLatencyMs);
  sim::ServeUntilStopped(device, line, link, gStop, options.exitAfterEot);
  // The link goes and the pty closes after the report, as the objects end.
  const int status = sim::WriteReport(std::cout, device.Record(), options.expected, options.recordFile);
  if (options.pace) line.WriteTiming(std::cout);
  return status;
}
