// pinpad-sim's report of what the device received: a summary for people, JSON for scripts,
// and the verdict on the package.
#pragma once

#include <optional>
#include <ostream>
#include <string>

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

// The report on the way out: the summary and the verdict's line on out, and the JSON record
// in recordFile unless it is empty. Returns the program's exit code: 1 when an expected
// package did not arrive byte for byte, otherwise 0.
int WriteReport(std::ostream& out, const DeviceRecord& record, const std::optional<std::string>& expected,
                const std::string& recordFile);

}  // namespace sim
