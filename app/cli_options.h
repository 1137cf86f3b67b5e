// pinpadfix-cli's command line: what the technician asked for, parsed with CLI11 so that
// "--opt=value" and "--opt value" both work, the help is grouped and every error names its
// option.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace app {

struct CliOptions {
  std::string port;         // empty: search every port
  std::string packagePath;  // empty: the embedded package
  bool trace = false;
};

// Parses args (without the program name) into options. Returns nothing when the program
// should go on; otherwise the exit code to end with: 0 after --help or --version (printed
// on out), kExitUsage after an error (printed on err, naming the option).
std::optional<int> ParseCliOptions(const std::vector<std::string>& args, CliOptions& options, std::ostream& out,
                                   std::ostream& err);

// The program's version, as --version prints it.
std::string ProgramVersion();

}  // namespace app
