// pinpad-sim's command line: what the program does besides the device model (where the
// device end is published, pacing, when to end, what to judge and record) and the device's
// own settings, read with CLI11 into one value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "sim/pinpad_device.h"

namespace sim {

struct ProgramOptions {
  DeviceConfig config;
  std::string pathFile;                 // also write the device path to this file; empty: do not
  std::string link;                     // a symbolic link to the device end; empty: none
  std::string recordFile;               // the JSON record written on exit; empty: none
  std::optional<std::string> expected;  // the package's bytes to judge the received one against
  bool pace = false;                    // hold every byte for its wire time
  std::uint32_t adapterLatencyMs = 0;   // an adapter's latency timer on the device's bytes; 0: none
  bool exitAfterEot = false;            // end by itself after the download's EOT
};

// Reads the command line into options; returns the exit code when the program should end
// there (after --help, 0; on a usage error, 64, with the option named on standard error).
std::optional<int> ParseProgramOptions(int argc, char** argv, ProgramOptions& options);

}  // namespace sim
