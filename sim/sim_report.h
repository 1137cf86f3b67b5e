// pinpad-sim's download-side options and its report of what the device received: a
// summary for people, JSON for scripts, and the verdict on the package.
#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "sim/command_side.h"
#include "sim/pinpad_device.h"

namespace sim {


// The name under which the host sends the package.
inline constexpr const char* kPackageFileName = "DL_ZIP.zip";

struct Verdict {
  bool received = false;  // the package file arrived whole and closed
  bool matches = false;   // and its bytes equal the expected ones
  std::string text;       // one line for people
};
// Judges the package against the expected bytes (none: only that it arrived whole).
Verdict JudgePackage(const DeviceRecord& record, const std::optional<std::string>& expected);

void WriteSummary(std::ostream& out, const DeviceRecord& record);
void WriteJson(std::ostream& out, const DeviceRecord& record, const Verdict& verdict);

}  // namespace sim
