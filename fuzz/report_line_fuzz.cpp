// libFuzzer target: one line of a file --report reads, as a record line or as a log
// collector's line (rsyslog's templates, journalctl's JSON, our "@cee:" entries in them).
// Whatever the bytes, reading them ends with a record or a reason, within the line's bounds,
// and a record read is one the report can count and the CSV write.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "app/cli/report/report.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string line(reinterpret_cast<const char*>(data), size);
  std::string reason;
  bool other = false;
  const std::optional<nlohmann::json> object = app::RecordObjectOfLine(line, reason, &other);
  if (!object) return 0;
  const std::optional<app::ReportRecord> record = app::RecordOfObject(*object, "PDV01.log", reason);
  if (!record) return 0;
  app::ReportData report;
  report.Add(*record);
  std::ostringstream out;
  app::WriteCsvRow(*object, *record, out);
  app::WriteReportText(report, out);
  return 0;
}
