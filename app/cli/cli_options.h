// pinpadfix-cli's command line: what the technician asked for, parsed with CLI11 so that
// "--opt=value" and "--opt value" both work, the help is grouped and every error names its
// option.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "app/flow/package.h"

namespace app {

struct CliOptions {
  std::string port;         // empty: search every port
  std::string packagePath;  // empty: the embedded package
  bool trace = false;
  // Every pinpad found in one pass, corrected at once.
  bool all = false;
  // The record file; empty: none, or the default one with --all.
  std::string recordPath;
  // Keep running: correct each pinpad as it is plugged in, until Ctrl+C.
  bool watch = false;
  // After a successful load, wait for the pinpad to come back and read its version.
  bool verify = false;
  std::uint32_t verifyTimeoutSeconds = 120;
  // Load a pinpad found in download mode (an interrupted load) instead of only saying so.
  bool resume = false;
  // Record files or folders of them to report on instead of correcting; as CSV with csv.
  std::vector<std::string> reportPaths;
  bool csv = false;
  // The report as a page with charts, written to this file; empty: none.
  std::string htmlPath;
  // The folder of the run's log; empty: the default one (DefaultRunLogFolder).
  std::string runLogFolder;
  bool noRunLog = false;
  // List the ports, what is on them and whether each opens, instead of correcting; as JSON
  // with json.
  bool listPorts = false;
  bool json = false;
};

// Parses args (without the program name) into options. Returns nothing when the program
// should go on; otherwise the exit code to end with: 0 after --help or --version (printed
// on out), kExitUsage after an error (printed on err, naming the option).
// With the embedded package's summary, --help says when it is the stand-in and --version
// names it (size, SHA-256, stand-in or not).
std::optional<int> ParseCliOptions(const std::vector<std::string>& args, CliOptions& options, std::ostream& out,
                                   std::ostream& err, const PackageSummary* embedded = nullptr);

// What --version prints: the program's name and version and, with a summary, the embedded
// package's size and SHA-256 and whether it is the stand-in.
std::string VersionText(const PackageSummary* embedded);

}  // namespace app
