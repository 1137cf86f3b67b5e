#include "app/cli/bench/report.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <system_error>

#include "app/cli/terminal/exit_codes.h"
#include "app/flow/notice.h"
#include "app/flow/record.h"
#include "resources/texts.h"

namespace app {
namespace {

namespace fs = std::filesystem;

// The outcomes every by-result table shows, in this order, even at zero.
std::vector<std::string> KnownOutcomes() {
  // Counting compares text, so these must be the very names the records hold under "resultado".
  return {OutcomeName(Outcome::kCorrected), OutcomeName(Outcome::kAlreadyCorrected),
          OutcomeName(Outcome::kLoadFailed), OutcomeName(Outcome::kStopped)};
}

// A path as the report prints it: in UTF-8, whatever code page the system's file names use.
std::string Shown(const fs::path& path) {
  // u8string gives char8_t, which does not convert to a std::string, so the bytes are copied over
  // unchanged.
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// Removes spaces only, not tabs. "  ab " has its first other character at 2 and its last at 3, so
// two characters are kept.
std::string Trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// "VX810;" as the identity block has it, "VX810" in a table.
std::string ModelOf(const std::string& field) {
  // Trimmed on both sides of the loop: "VX810 ; " must lose its last blank before the ';' is at
  // the end, and dropping the ';' bares another blank.
  std::string model = Trimmed(field);
  while (!model.empty() && model.back() == ';') model.pop_back();
  model = Trimmed(model);
  return model.empty() ? texts::kReportNoModel : model;
}

// True only for a verification that starts with the prefix; a record without one is not verified.
bool IsVerified(const ReportRecord& record) {
  return record.verification && record.verification->rfind(texts::kVerifiedPrefix, 0) == 0;
}

// A port where no pinpad answered: no correction, and no failure of one.
bool IsNoAnswer(const ReportRecord& record) { return record.outcome == texts::kNoAnswerResult; }

// Unknown outcomes count as failures too. So would a port without an answer, which is why callers
// must sort those out first.
bool IsFailure(const ReportRecord& record) {
  return record.outcome != OutcomeName(Outcome::kCorrected) &&
         record.outcome != OutcomeName(Outcome::kAlreadyCorrected);
}

// Columns a text takes on a terminal: its UTF-8 characters, not its bytes.
std::size_t Columns(const std::string& text) {
  // Skips UTF-8 continuation bytes, those of the form 10xxxxxx: "ção" is five bytes but three
  // columns.
  return static_cast<std::size_t>(std::count_if(
      text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// One row per key: how many records of the key ended in each outcome, and their total.
ReportTable CountTable(const std::string& title, const std::string& keyName, const std::vector<std::string>& outcomes,
                       const std::vector<ReportRecord>& records, std::string (*keyOf)(const ReportRecord&)) {
  // The maps are sorted, so the rows come out in the byte order of their keys.
  std::map<std::string, std::map<std::string, std::size_t>> counts;
  for (const ReportRecord& record : records) ++counts[keyOf(record)][record.outcome];
  ReportTable table{title, {keyName}, {}};
  table.header.insert(table.header.end(), outcomes.begin(), outcomes.end());
  table.header.push_back(texts::kReportTotal);
  for (const auto& [key, byOutcome] : counts) {
    std::vector<std::string> row{key};
    std::size_t total = 0;
    // Sums only the outcomes passed in. A record with another outcome still gives its key a row,
    // but adds nothing to it; the table by machine relies on this.
    for (const std::string& outcome : outcomes) {
      const auto found = byOutcome.find(outcome);
      const std::size_t count = found == byOutcome.end() ? 0 : found->second;
      row.push_back(std::to_string(count));
      total += count;
    }
    row.push_back(std::to_string(total));
    table.rows.push_back(std::move(row));
  }
  return table;
}

// A CSV field: quoted when it holds the separator, a quote or a line break.
std::string CsvField(const std::string& text) {
  // The separator is ';', so a comma needs no quotes. A quote inside is doubled: a"b;c becomes
  // "a""b;c".
  if (text.find_first_of(";\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

// Zero takes the plural, like every count but 1.
std::string Counted(std::size_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// A line break in a record's text would break the table's line.
std::string OneLine(std::string text) {
  std::replace_if(text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r' || c == '\t'; }, ' ');
  return text;
}

// Windows names a machine in capitals, Linux as it was typed: the records of one machine
// carry its name in any case, and each takes the spelling of the first of them.
ReportInput MachinesGrouped(ReportInput input) {
  std::map<std::string, std::string> spelling;
  for (ReportRecord& record : input.records) {
    std::string key = record.machine;
    for (char& c : key)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    record.machine = spelling.try_emplace(key, record.machine).first->second;
  }
  return input;
}

void ReadFile(const fs::path& path, ReportInput& input) {
  // Counted before the open, so the report's number of files includes those that could not be
  // read.
  ++input.files;
  const std::string name = Shown(path);
  // Binary mode can leave a '\r' at the end of a line. The blank test below allows for it, and the
  // JSON parser takes it as white space.
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    input.malformed.push_back(MalformedLine{name, 0, texts::kReportUnreadable});
    return;
  }
  std::size_t number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;  // an empty line is no record, and no fault
    std::string reason;
    if (std::optional<ReportRecord> record = ParseRecordLine(line, name, reason)) {
      input.records.push_back(std::move(*record));
    } else {
      input.malformed.push_back(MalformedLine{name, number, reason});
    }
  }
}

}  // namespace

std::optional<ReportRecord> ParseRecordLine(const std::string& line, const std::string& file, std::string& reason) {
  const nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
  if (j.is_discarded()) {
    reason = texts::kReportNotJson;
    return std::nullopt;
  }
  if (!j.is_object()) {
    reason = texts::kReportNotObject;
    return std::nullopt;
  }
  if (!j.contains("resultado")) {
    reason = std::string(texts::kReportMissingField) + "\"resultado\"";
    return std::nullopt;
  }
  // Every field the report shows must be text when it is there; the others are not looked at.
  for (const char* field : {"resultado", "motivo", "maquina", "inicio", "porta", "modelo", "falha", "verificacao"}) {
    if (j.contains(field) && !j[field].is_string()) {
      reason = std::string(texts::kReportField) + "\"" + field + "\"" + texts::kReportNotText;
      return std::nullopt;
    }
  }
  auto text = [&j](const char* field) { return j.contains(field) ? j[field].get<std::string>() : std::string(); };
  ReportRecord record;
  // Records written before the machine was named in them: each PC writes its own file,
  // named after it.
  record.machine = text("maquina");
  if (record.machine.empty()) record.machine = Shown(fs::path(std::u8string(file.begin(), file.end())).stem());
  record.start = text("inicio");
  record.port = text("porta");
  record.model = ModelOf(text("modelo"));
  record.outcome = text("resultado");
  record.reason = text("motivo");
  if (record.reason.empty()) record.reason = texts::kReportNoReason;
  record.failure = text("falha");
  if (j.contains("verificacao")) record.verification = text("verificacao");
  return record;
}

// Stops at the first bad path and returns false with error set; input then holds only what was
// read before it. A file reached through two of the paths is read and counted twice.
bool ReadRecordFiles(const std::vector<std::string>& paths, ReportInput& input, std::string& error) {
  for (const std::string& given : paths) {
    const fs::path path(given);
    std::error_code code;
    const fs::file_status status = fs::status(path, code);
    if (!fs::exists(status)) {
      error = given + texts::kReportNoSuchPath;
      return false;
    }
    if (!fs::is_directory(status)) {
      // A file named directly is read whatever its extension; the .jsonl filter applies only
      // inside folders.
      ReadFile(path, input);
      continue;
    }
    std::vector<fs::path> files;
    // The error_code forms report failures in code instead of throwing. A failed step also ends
    // the walk, so code is checked again after the loop to tell an error from the real end.
    for (fs::recursive_directory_iterator it(path, fs::directory_options::skip_permission_denied, code), end;
         !code && it != end; it.increment(code)) {
      if (it->path().extension() == ".jsonl" && it->is_regular_file(code)) files.push_back(it->path());
    }
    if (code) {
      error = given + ": " + code.message();
      return false;
    }
    // The walk's order is unspecified; sorting makes the same folder give the same report.
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) ReadFile(file, input);
  }
  return true;
}

std::vector<ReportTable> ReportTables(const ReportInput& given) {
  const ReportInput input = MachinesGrouped(given);
  // The ports where no pinpad answered are no corrections: they count only by machine,
  // where a machine with nothing but them is one whose pinpad was not found.
  std::vector<ReportRecord> corrections;
  std::map<std::string, std::size_t> noAnswerByMachine;
  for (const ReportRecord& record : input.records) {
    if (IsNoAnswer(record)) {
      ++noAnswerByMachine[record.machine];
    } else {
      corrections.push_back(record);
    }
  }
  // The known outcomes, then any other a record may hold, so that no record goes uncounted.
  std::vector<std::string> outcomes = KnownOutcomes();
  std::set<std::string> others;
  for (const ReportRecord& record : corrections)
    if (std::find(outcomes.begin(), outcomes.end(), record.outcome) == outcomes.end()) others.insert(record.outcome);
  outcomes.insert(outcomes.end(), others.begin(), others.end());

  std::vector<ReportTable> tables;
  ReportTable byOutcome{texts::kReportByOutcome, {texts::kReportOutcome, texts::kReportCount}, {}};
  for (const std::string& outcome : outcomes) {
    const auto count = std::count_if(corrections.begin(), corrections.end(),
                                     [&outcome](const ReportRecord& r) { return r.outcome == outcome; });
    byOutcome.rows.push_back({outcome, std::to_string(count)});
  }
  byOutcome.rows.push_back({texts::kReportTotal, std::to_string(corrections.size())});
  tables.push_back(std::move(byOutcome));
  tables.push_back(CountTable(texts::kReportByModel, texts::kReportModel, outcomes, corrections,
                              [](const ReportRecord& r) { return r.model; }));
  // Every machine, its corrections and their total, then (where there were any) its ports
  // where no pinpad answered.
  ReportTable byMachine = CountTable(texts::kReportByMachine, texts::kReportMachine, outcomes, input.records,
                                     [](const ReportRecord& r) { return r.machine; });
  if (!noAnswerByMachine.empty()) {
    byMachine.header.push_back(texts::kNoAnswerResult);
    for (std::vector<std::string>& row : byMachine.rows) row.push_back(std::to_string(noAnswerByMachine[row.front()]));
  }
  tables.push_back(std::move(byMachine));

  ReportTable failures{texts::kReportFailures,
                       {texts::kReportStart, texts::kReportMachine, texts::kReportPort, texts::kReportModel,
                        texts::kReportOutcome, texts::kReportReason, texts::kReportText},
                       {}};
  ReportTable notVerified{
      texts::kReportNotVerified,
      {texts::kReportStart, texts::kReportMachine, texts::kReportPort, texts::kReportModel, texts::kReportVerification},
      {}};
  for (const ReportRecord& r : corrections) {
    if (IsFailure(r)) failures.rows.push_back({r.start, r.machine, r.port, r.model, r.outcome, r.reason, OneLine(r.failure)});
    if (r.outcome == OutcomeName(Outcome::kCorrected) && !IsVerified(r)) {
      notVerified.rows.push_back(
          {r.start, r.machine, r.port, r.model, r.verification ? *r.verification : texts::kReportNoVerification});
    }
  }
  tables.push_back(std::move(failures));
  tables.push_back(std::move(notVerified));

  // Every record has a reason, the ports where nothing answered too: they are counted here.
  std::map<std::string, std::size_t> byReasonCount;
  for (const ReportRecord& record : input.records) ++byReasonCount[record.reason];
  ReportTable byReason{texts::kReportByReason, {texts::kReportReason, texts::kReportRecords}, {}};
  for (const auto& [reason, count] : byReasonCount) byReason.rows.push_back({reason, std::to_string(count)});
  tables.push_back(std::move(byReason));

  ReportTable malformed{texts::kReportMalformed, {texts::kReportFile, texts::kReportLine, texts::kReportReason}, {}};
  for (const MalformedLine& m : input.malformed)
    malformed.rows.push_back({m.file, m.line == 0 ? std::string() : std::to_string(m.line), m.reason});
  tables.push_back(std::move(malformed));
  return tables;
}

void WriteReportText(const ReportInput& given, std::ostream& out) {
  const ReportInput input = MachinesGrouped(given);
  std::set<std::string> machines;
  std::string first;
  std::string last;
  std::size_t noAnswer = 0;
  for (const ReportRecord& r : input.records) {
    machines.insert(r.machine);
    if (IsNoAnswer(r)) ++noAnswer;
    if (r.start.empty()) continue;
    if (first.empty() || r.start < first) first = r.start;
    if (r.start > last) last = r.start;
  }
  out << Counted(input.records.size() - noAnswer, "correção", "correções");
  if (noAnswer > 0) out << " (e " << Counted(noAnswer, texts::kReportNoAnswerPort, texts::kReportNoAnswerPorts) << ")";
  out << " de " << Counted(machines.size(), "máquina", "máquinas") << " em " << Counted(input.files, "arquivo", "arquivos");
  if (!first.empty()) out << ", de " << first << " a " << last;
  out << "; " << Counted(input.malformed.size(), "linha malformada", "linhas malformadas") << "\n";

  for (const ReportTable& table : ReportTables(input)) {
    out << "\n" << table.title << "\n";
    if (table.rows.empty()) {
      out << "  " << texts::kReportNone << "\n";
      continue;
    }
    std::vector<std::size_t> widths(table.header.size(), 0);
    auto measure = [&widths](const std::vector<std::string>& row) {
      for (std::size_t i = 0; i < row.size() && i < widths.size(); ++i) widths[i] = std::max(widths[i], Columns(row[i]));
    };
    measure(table.header);
    for (const auto& row : table.rows) measure(row);
    auto print = [&out, &widths](const std::vector<std::string>& row) {
      std::string line = " ";
      for (std::size_t i = 0; i < row.size(); ++i) {
        line += " " + row[i];
        // The last column is not padded: no trailing blanks.
        if (i + 1 < row.size()) line += std::string(widths[i] - Columns(row[i]) + 1, ' ');
      }
      out << line << "\n";
    };
    print(table.header);
    for (const auto& row : table.rows) print(row);
  }
}

void WriteReportCsv(const ReportInput& input, std::ostream& out) {
  out << "\xEF\xBB\xBF";  // a spreadsheet reads the accents as UTF-8 only with it
  bool firstTable = true;
  for (const ReportTable& table : ReportTables(input)) {
    // A blank line parts the tables, with none before the first. Unlike the text report, a table
    // without rows still prints its header.
    if (!firstTable) out << "\r\n";
    firstTable = false;
    out << CsvField(table.title) << "\r\n";
    auto write = [&out](const std::vector<std::string>& row) {
      // The separator goes before each field but the first, so a row does not end in an empty
      // field.
      for (std::size_t i = 0; i < row.size(); ++i) out << (i > 0 ? ";" : "") << CsvField(row[i]);
      out << "\r\n";
    };
    write(table.header);
    for (const auto& row : table.rows) write(row);
  }
}

int RunReport(const std::vector<std::string>& paths, bool csv, std::ostream& out, std::ostream& err) {
  ReportInput input;
  std::string error;
  // Nothing has been written to out yet, so a bad path gives an error message and no partial
  // report.
  if (!ReadRecordFiles(paths, input, error)) {
    err << "pinpadfix-cli: --report: " << error << "\n";
    return kExitUsage;
  }
  if (csv) {
    WriteReportCsv(input, out);
  } else {
    WriteReportText(input, out);
  }
  out << std::flush;
  // Malformed lines and unreadable files are part of the report and do not change the exit code.
  return kExitCorrected;
}

}  // namespace app
