// pinpadfix-cli --report: what the record files of many runs add up to, for a help desk or a
// chain's IT gathering every PC's record from a shared folder. The corrections by result,
// by model and by machine, the failures with their texts, and the pinpads corrected but not
// verified, as aligned text for a person; or, as CSV for a spreadsheet, one table with a row
// per record line and a column per record field. A line that is no record (cut short by a
// crash, edited by hand, or longer than any record) is counted and named, never fatal.
//
// Whatever the share holds, the report stays bounded: only regular files are read, a line
// is held up to kMaxRecordLineBytes, and the counts grow with the distinct keys (results,
// models, machines), never with the lines read. Every text from the files is shown through
// text::Escaped.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace app {

// The longest line taken as a possible record; a longer one is malformed, and is skipped
// without being held whole.
inline constexpr std::size_t kMaxRecordLineBytes = 1024 * 1024;
// The rows the text report lists of the failures, of the corrections not verified and of
// the malformed lines, each; the rest are counted (--csv has every record).
inline constexpr std::size_t kReportListedRows = 1000;
// The bytes of each text the lists hold of a row; a longer text ends in "..." there.
inline constexpr std::size_t kReportListedTextBytes = 500;

// One record line as the report reads it.
struct ReportRecord {
  std::string machine;  // the record's "maquina", or else its file's name without .jsonl
  std::string start;
  std::string port;
  std::string model;    // without the identity field's trailing ';'
  std::string version;  // as the pinpad sent it before the correction; empty when it never said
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

// What the report keeps of the records read: counts by key and the first rows of each list.
struct ReportInput {
  // How many of one model's or machine's records ended in each of the known outcomes
  // (KnownOutcomes), in any other, and at a port where no pinpad answered.
  struct Counts {
    std::array<std::size_t, 4> known{};  // one per KnownOutcomes()
    std::size_t other = 0;
    std::size_t noAnswer = 0;
  };

  void Add(const ReportRecord& record);
  void AddMalformed(MalformedLine line);

  // Told of each record Add counts (its machine spelt as the report shows it): what a report
  // keeps beyond these counts (the page's charts) follows the same records.
  std::function<void(const ReportRecord& record)> added;

  std::size_t files = 0;
  std::size_t records = 0;   // every record line, those of ports with no answer included
  std::size_t noAnswer = 0;  // of which at ports where no pinpad answered
  std::string first;         // the earliest and the latest start
  std::string last;
  std::map<std::string, std::size_t> outcomes;  // the corrections by outcome
  std::map<std::string, Counts> models;         // corrections only
  // Every record, by machine: Windows names a machine in capitals, Linux as it was typed,
  // so a machine's records carry its name in any case; they count as one, under the
  // spelling of the first of them.
  std::map<std::string, Counts> machines;
  std::map<std::string, std::string> machineSpelling;  // by the name in lower case
  std::map<std::string, std::size_t> reasons;          // every record, by its motivo
  std::vector<ReportRecord> failures;           // at most kReportListedRows, in reading order
  std::size_t failureCount = 0;
  std::vector<ReportRecord> notVerified;
  std::size_t notVerifiedCount = 0;
  std::vector<MalformedLine> malformed;
  std::size_t malformedCount = 0;
  // Lines of other programs in what a log collector kept: skipped, never shown.
  std::size_t otherLines = 0;
  // Lines for standard error: the entries of a folder that were not read (not regular
  // files), and the files whose reading failed.
  std::vector<std::string> skipped;
  std::vector<std::string> readErrors;
};

// One table of the text report.
struct ReportTable {
  std::string title;
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;
  std::size_t unlisted = 0;  // rows counted but not held (beyond kReportListedRows)
};

// Reads one line of the file named file (in UTF-8) into a record; nothing, with the reason, when the
// line is not a record (not JSON, not an object, no "resultado", a field of the wrong kind).
std::optional<ReportRecord> ParseRecordLine(const std::string& line, const std::string& file, std::string& reason);

// Called with each record line read, as JSON and as the report reads it.
using RecordSeen = std::function<void(const nlohmann::json& line, const ReportRecord& record)>;

// Reads every record file the paths name: a file as it is, a folder by every *.jsonl file
// under it (subfolders included), in name order; a file named twice (or both by itself and
// inside a folder, or through a link) is read once. False, with the reason in error, when a
// path names nothing or names something that is neither a regular file nor a folder (a
// FIFO, a device, a socket), before any file is read. A file that cannot be opened or read
// is one of the malformed entries and one of the read errors. With seen, each record goes
// to it and input only counts them (the files, the records, the malformed lines), so that
// nothing grows with what is read.
bool ReadRecordFiles(const std::vector<std::string>& paths, ReportInput& input, std::string& error,
                     const RecordSeen& seen = {});

// The outcomes every count table shows, in this order, even at zero.
std::vector<std::string> KnownOutcomes();

// The text report's tables: by result, by model, by machine, failures (with their reason),
// corrected but not verified, by reason (every record, the ports where no pinpad answered
// too), malformed lines. The records of ports where no pinpad answered
// (texts::kNoAnswerResult) are no corrections: they count only in a column of their own by
// machine, there when any record has it. The outcomes beyond the known ones each have a row
// by result, and one column "outros" together by model and by machine.
std::vector<ReportTable> ReportTables(const ReportInput& input);

// The summary line: the corrections (and ports with no answer), machines, files, the first and
// last start, and the malformed lines.
void WriteReportHeadline(const ReportInput& input, std::ostream& out);

// The report as text: a summary line, then each table with its columns aligned.
void WriteReportText(const ReportInput& input, std::ostream& out);

// The record's fields, in the order a record line has them: the CSV's columns.
std::vector<std::string> RecordFields();

// One CSV cell as a spreadsheet must get it: escaped (text::Escaped), with an apostrophe
// before a text that starts with '=', '+', '-', '@', a tab or a carriage return (text
// only: a spreadsheet would take it for a formula), and in quotes, its quotes doubled, when
// it holds ';', ',', '"', a carriage return or a line feed.
std::string CsvCell(const std::string& value, bool text);

// The CSV's header line: RecordFields, separated by ';' (what a spreadsheet set to
// Portuguese expects, the comma being the decimal sign), behind UTF-8's byte order mark.
void WriteCsvHeader(std::ostream& out);
// One record line's row: each field's value (text, or a number with a decimal comma; empty
// when the line lacks it), the machine as the report reads it.
void WriteCsvRow(const nlohmann::json& line, const ReportRecord& record, std::ostream& out);

// pinpadfix-cli --report PATH... [--csv]: reads the paths and writes the report on out,
// what was skipped and what failed on err. kExitCorrected (0) once it is written, malformed
// lines or not; kExitUsage, with the reason on err, when a path names nothing or no regular
// file or folder; kExitReadFailed when a file could not be read (the report shows the rest).
int RunReport(const std::vector<std::string>& paths, bool csv, std::ostream& out, std::ostream& err);
// The same, counting the records in input (whose `added` is told of each).
int RunReport(const std::vector<std::string>& paths, bool csv, ReportInput& input, std::ostream& out,
              std::ostream& err);

}  // namespace app
