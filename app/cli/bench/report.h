// pinpadfix-cli --report: what the record files of many runs add up to, for a help desk or a
// chain's IT gathering every PC's record from a shared folder. The corrections by result,
// by model and by machine, the failures with their texts, and the pinpads corrected but not
// verified; as aligned text for a person, or as CSV for a spreadsheet. A line that is no
// record (cut short by a crash, edited by hand) is counted and named, never fatal.
#pragma once

#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace app {

// One record line as the report reads it.
struct ReportRecord {
  std::string machine;  // the record's "maquina", or else its file's name without .jsonl
  std::string start;
  std::string port;
  std::string model;    // without the identity field's trailing ';'
  std::string outcome;  // see OutcomeName
  std::string reason;   // see ReasonName; texts::kReportNoReason in lines written before it was kept
  std::string failure;
  std::optional<std::string> verification;
};

// A line that is no record, or a file that could not be read (line 0).
struct MalformedLine {
  std::string file;
  std::size_t line = 0;
  std::string reason;
};

struct ReportInput {
  std::vector<ReportRecord> records;
  std::vector<MalformedLine> malformed;
  std::size_t files = 0;
};

// One table of the report: the same rows as text and as CSV.
struct ReportTable {
  std::string title;
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;
};

// Reads one line of the file named file (in UTF-8) into a record; nothing, with the reason, when the
// line is not a record (not JSON, not an object, no "resultado", a field of the wrong kind).
std::optional<ReportRecord> ParseRecordLine(const std::string& line, const std::string& file, std::string& reason);

// Reads every record file the paths name: a file as it is, a folder by every *.jsonl file
// under it (subfolders included), in name order. False, with the reason in error, when a
// path names nothing; a file that cannot be read is one of the malformed entries.
bool ReadRecordFiles(const std::vector<std::string>& paths, ReportInput& input, std::string& error);

// The report's tables: by result, by model, by machine (its name in any case: "VM" and "vm"
// are one machine, named as its first record names it), failures (with their reason), corrected but not
// verified, by reason (every record, the ports where no pinpad answered too), malformed lines. The records of ports where no pinpad answered
// (texts::kNoAnswerResult) are no corrections: they count only in a column of their own by
// machine, there when any record has it.
std::vector<ReportTable> ReportTables(const ReportInput& input);

// The report as text: a summary line, then each table with its columns aligned.
void WriteReportText(const ReportInput& input, std::ostream& out);
// The same tables as CSV for a spreadsheet: separated by ';' (what a spreadsheet set to
// Portuguese expects, the comma being the decimal sign), UTF-8 with its byte order mark, a
// line with the table's title before its header, an empty line after each table.
void WriteReportCsv(const ReportInput& input, std::ostream& out);

// pinpadfix-cli --report PATH... [--csv]: reads the paths and writes the report on out.
// kExitCorrected (0) once it is written, malformed lines or not; kExitUsage, with the reason
// on err, when a path names nothing.
int RunReport(const std::vector<std::string>& paths, bool csv, std::ostream& out, std::ostream& err);

}  // namespace app
