// pinpadfix-cli --report: what the record files of many runs add up to, for a help desk or a
// chain's IT gathering every PC's record from a shared folder. The runs by what became of
// them (pinpads corrected, already corrected, failures, runs that found no pinpad), by
// motivo, by day, by model, by machine and by the version found; the failures grouped by
// motivo with their texts; the pinpads corrected but not verified. As text that fits the
// terminal for a person, or, as CSV for a spreadsheet, one table with a row per record line
// and a column per record field. A line that is no record (cut short by a crash, edited by
// hand, longer or deeper than any record) is counted and named, never fatal.
//
// Whatever the share holds, the report stays bounded: only regular files are read, and only
// their data (never a hole, never more than the space the file takes on disk); a line is
// held up to kMaxRecordLineBytes and parsed only when nested at most kMaxRecordDepth deep;
// each count keeps at most kReportMaxKeys keys, the rest counted together; folders are
// walked one at a time, whatever their depth. Every text from the files is shown through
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
#include <string_view>
#include <vector>

namespace app {

// The longest line taken as a possible record; a longer one is malformed, and is skipped
// without being held whole.
inline constexpr std::size_t kMaxRecordLineBytes = 1024 * 1024;
// The deepest nesting of arrays and objects a line may have to be parsed: a record is one
// object of texts and numbers; deeper is malformed, whatever the JSON says.
inline constexpr std::size_t kMaxRecordDepth = 4;
// The rows the text report lists of the failures, of the corrections not verified and of
// the malformed lines, each; the rest are counted (--csv has every record).
inline constexpr std::size_t kReportListedRows = 1000;
// The bytes of each text the report holds (a key, a field of a listed row); a longer text
// ends in "..." there.
inline constexpr std::size_t kReportListedTextBytes = 500;
// The keys each count holds (machines, models, versions, days, motivos, results): the
// records of any key beyond them are counted together, so that memory stays bounded
// whatever the share holds and every count stays whole.
inline constexpr std::size_t kReportMaxKeys = 2000;

// --- The report's data -------------------------------------------------------------------
// What the records read add up to, for any renderer: the text report (WriteReportText), and
// any other (a page, a chart). Contract: every count is whole (the keys beyond
// kReportMaxKeys go to `beyond`, never lost); every text is as the file had it (not
// escaped, but cut to kReportListedTextBytes with "..."), so that each renderer escapes
// it for its own medium (text::Escaped for a terminal, HTML escaping for a page); keys are
// in std::map order (byte order); lists are in reading order. Nothing here refers to the
// files once read.

// What became of a run: the column of every count below.
enum class RunKind {
  kCorrected,         // its pinpad was corrected
  kAlreadyCorrected,  // its pinpad already ran the corrected software
  kFailed,            // a pinpad was there and was not corrected (load failed, wrong model...)
  kWithoutPinpad,     // no pinpad was found (not found, no answer at the port, port error)
};
inline constexpr std::size_t kRunKinds = 4;

// How many runs ended in each kind.
struct RunCounts {
  std::array<std::size_t, kRunKinds> byKind{};
  std::size_t& operator[](RunKind kind) { return byKind[static_cast<std::size_t>(kind)]; }
  std::size_t operator[](RunKind kind) const { return byKind[static_cast<std::size_t>(kind)]; }
  std::size_t Runs() const;
  // Pinpads that were there: every run but those without a pinpad.
  std::size_t Pinpads() const { return Runs() - (*this)[RunKind::kWithoutPinpad]; }
};

// The runs by one key (a machine, a day, a motivo...): at most kReportMaxKeys keys, each
// with its counts; the runs of any other key counted in beyond, and how many there were.
struct KeyedCounts {
  struct Row {
    std::string name;  // the key as the first of its records spells it
    RunCounts counts;
  };
  std::map<std::string, Row> rows;  // by the key (a machine's in lower case)
  RunCounts beyond;                 // the runs of the keys not held
  std::size_t beyondRecords = 0;    // how many records those were (Runs of beyond)
  bool Overflowed() const { return beyondRecords > 0; }
};

// One record line as the report reads it.
struct ReportRecord {
  std::string machine;  // the record's "maquina", or else its file's name without .jsonl
  std::string start;
  std::string port;
  std::string model;    // without the identity field's trailing ';'
  std::string version;  // the version the pinpad ran when it was found; empty when none
  std::string outcome;  // see OutcomeName
  std::string reason;   // see ReasonName; texts::kReportNoReason in lines written before it was kept
  std::string failure;  // the failure box's text, its line breaks kept
  std::optional<std::string> verification;
};

// A line that is no record, or a file that could not be read or was read only in part
// (line 0).
struct MalformedLine {
  std::string file;
  std::size_t line = 0;
  std::string reason;
};

struct ReportData {
  void Add(const ReportRecord& record);
  void AddMalformed(MalformedLine line);

  std::size_t files = 0;
  std::size_t records = 0;  // every record line: one run each
  RunCounts runs;           // the same runs, by kind
  std::string first;        // the earliest and the latest start
  std::string last;
  KeyedCounts days;                    // by the date of the start ("2026-12-15"), texts::kReportNoDate without one
  KeyedCounts reasons;                 // by motivo
  KeyedCounts outcomes;                // by the record's own "resultado"
  KeyedCounts machines;                // Windows names a machine in capitals, Linux as typed: one key whatever the case
  KeyedCounts models;                  // runs with a pinpad only
  KeyedCounts versions;                // runs with a pinpad only: the version found before the correction
  std::vector<ReportRecord> failures;  // runs of kind kFailed, at most kReportListedRows
  std::size_t failureCount = 0;
  std::vector<ReportRecord> notVerified;  // corrected, not verified afterwards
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

// What became of a record's run.
RunKind KindOf(const ReportRecord& record);
// The kinds' names, as the report's columns and headline name them.
std::string KindName(RunKind kind);

// One table of the text report, as any renderer may lay it out: its cells are escaped for a
// terminal (text::Escaped) and its numbers written for people (text::GroupedNumber).
struct ReportTable {
  std::string title;
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;
  std::size_t unlisted = 0;  // rows counted but not held (beyond kReportListedRows)
  std::string note;          // what a reader must know besides (keys counted together)
};

// The count tables of the text report: by motivo (the most frequent first), by day, by model,
// by machine and by version found (the keys beyond those held in a last row, "(outras)").
std::vector<ReportTable> ReportTables(const ReportData& data);

// --- Reading -----------------------------------------------------------------------------

// Text as JSON, parsed only when its arrays and objects nest at most kMaxRecordDepth deep;
// nothing, with the reason, when it is no JSON or is deeper.
std::optional<nlohmann::json> ParseBoundedJson(std::string_view text, std::string& reason);

// Where a line read from a file becomes a record: the record's JSON object, or nothing with
// the reason. A record file's line is that object itself; every line of every file read
// passes here, and a reader of other files' lines (a log collector's) turns its own line
// into the object here.
// Our entries in a log collector's lines (collected_line.h) give the record they carry; a
// collector's line of another program gives nothing, with other set when it is asked for.
std::optional<nlohmann::json> RecordObjectOfLine(std::string_view line, std::string& reason, bool* other = nullptr);

// The record a record's JSON object holds, read from the file named file (in UTF-8); nothing,
// with the reason, when it is no record (no "resultado", a field of the wrong kind).
std::optional<ReportRecord> RecordOfObject(const nlohmann::json& object, const std::string& file, std::string& reason);

// Both steps for one line of the file named file.
std::optional<ReportRecord> ParseRecordLine(const std::string& line, const std::string& file, std::string& reason);

// Called with each record line read, as JSON and as the report reads it.
using RecordSeen = std::function<void(const nlohmann::json& line, const ReportRecord& record)>;

// Reads every record file the paths name: a file as it is, a folder by every *.jsonl file
// under it (subfolders included) and every file a log collector writes (*.json, *.log,
// "syslog", "messages"), in name order; a file named twice (or both by itself and
// inside a folder, or through a link) is read once. False, with the reason in error, when a
// path names nothing or names something that is neither a regular file nor a folder (a
// FIFO, a device, a socket), before any file is read. A file that cannot be opened or read
// is one of the malformed entries and one of the read errors. With seen, each record goes
// to it and data only counts them (the files, the records, the malformed lines), so that
// nothing grows with what is read.
bool ReadRecordFiles(const std::vector<std::string>& paths, ReportData& data, std::string& error,
                     const RecordSeen& seen = {});

// --- Writing -----------------------------------------------------------------------------

// The report as text for a terminal of columns columns: a headline (the runs, the pinpads
// corrected, the failures and the runs without a pinpad), then each table with its columns
// aligned, then the failures grouped by motivo, the corrections not verified and the
// malformed lines. No line is wider than columns - 1 (for columns of 41 and more): texts
// from the files are cut with "…" (whole in the CSV), our own lines wrapped between words.
void WriteReportText(const ReportData& data, std::ostream& out, std::size_t columns = 80);
// The text report's headline alone, its lines at most width columns wide.
void WriteReportHeadline(const ReportData& data, std::ostream& out, std::size_t width);

// The record's fields, in the order a record line has them: the CSV's columns.
std::vector<std::string> RecordFields();

// One CSV cell as a spreadsheet must get it: escaped (text::Escaped) but for its line
// breaks, which stay real (inside quotes, as RFC 4180 allows); with an apostrophe before a
// text that starts with '=', '+', '-', '@', a tab or a carriage return (text only: a
// spreadsheet would take it for a formula), and in quotes, its quotes doubled, when it holds
// ';', ',', '"', a carriage return or a line feed.
std::string CsvCell(const std::string& value, bool text);

// The CSV's header line: RecordFields, separated by ';' (what a spreadsheet set to
// Portuguese expects, the comma being the decimal sign), behind UTF-8's byte order mark.
void WriteCsvHeader(std::ostream& out);
// One record line's row: each field's value (text, or a number with a decimal comma; empty
// when the line lacks it), the machine as the report reads it.
void WriteCsvRow(const nlohmann::json& line, const ReportRecord& record, std::ostream& out);

// pinpadfix-cli --report PATH... [--csv]: reads the paths and writes the report on out (as
// text for columns columns), what was skipped and what failed on err. kExitCorrected (0)
// once it is written, malformed lines or not; kExitUsage, with the reason on err, when a
// path names nothing or no regular file or folder; kExitReadFailed when a file could not be
// read (the report shows the rest).
int RunReport(const std::vector<std::string>& paths, bool csv, std::ostream& out, std::ostream& err,
              std::size_t columns = 80);
// The same, counting the records in data.
int RunReport(const std::vector<std::string>& paths, bool csv, ReportData& data, std::ostream& out, std::ostream& err,
              std::size_t columns = 80);

// From now on a stop (Ctrl+C, SIGTERM, the console's close) ends the report at once, saying
// so on standard error, with kExitReportStopped: a report touches no pinpad and has nothing
// to finish.
void EndReportAtStop();

}  // namespace app
