// The text report: the report's data laid out for a person at a terminal.
#include <algorithm>
#include <cstddef>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "app/cli/report/report.h"
#include "app/cli/terminal/progress_text.h"
#include "resources/texts.h"
#include "text/escape.h"
#include "text/number_format.h"

namespace app {
namespace {

// The width of a line when the terminal tells none: what 80 columns show without the cursor
// waiting past the last one.
constexpr std::size_t kWidestLine = 79;
// Narrower terminals get lines of this width (and wrap them).
constexpr std::size_t kNarrowestLine = 40;
// Below this a table's first column is not narrowed.
constexpr std::size_t kNarrowestKey = 6;

std::string Number(std::size_t count) { return text::GroupedNumber(static_cast<std::int64_t>(count)); }

// A text from the files as one cell or line shows it: its tabs as blanks, then escaped.
std::string Shown(std::string text) {
  std::replace(text.begin(), text.end(), '\t', ' ');
  return text::Escaped(text);
}

// Our own text in lines of at most width columns, broken between words: the first line
// behind lead, the others behind indent. A word wider than a line is cut with "…".
std::vector<std::string> Wrapped(const std::string& text, std::size_t width, const std::string& lead,
                                 const std::string& indent) {
  std::vector<std::string> lines;
  std::string line = lead;
  bool empty = true;
  std::size_t at = 0;
  while (at <= text.size()) {
    std::size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    std::string word = text.substr(at, end - at);
    at = end + 1;
    if (word.empty()) continue;
    const std::size_t room = width > ScreenColumns(indent) ? width - ScreenColumns(indent) : 1;
    word = CutToColumns(word, room);
    if (!empty && ScreenColumns(line) + 1 + ScreenColumns(word) > width) {
      lines.push_back(line);
      line = indent;
      empty = true;
    }
    line += (empty ? "" : " ") + word;
    empty = false;
  }
  lines.push_back(line);
  return lines;
}

void WriteWrapped(std::ostream& out, const std::string& text, std::size_t width, const std::string& lead,
                  const std::string& indent) {
  for (const std::string& line : Wrapped(text, width, lead, indent)) out << line << "\n";
}

// The count columns: one per kind of run (without kWithoutPinpad where a table counts
// pinpads only), then the total.
std::vector<std::string> CountHeader(const std::string& key, bool withoutPinpad) {
  std::vector<std::string> header{key, texts::kReportKindCorrected, texts::kReportColumnAlreadyCorrected,
                                  texts::kReportKindFailed};
  if (withoutPinpad) header.push_back(texts::kReportKindWithoutPinpad);
  header.push_back(texts::kReportTotal);
  return header;
}

std::vector<std::string> CountRow(const std::string& name, const RunCounts& counts, bool withoutPinpad) {
  std::vector<std::string> row{name, Number(counts[RunKind::kCorrected]), Number(counts[RunKind::kAlreadyCorrected]),
                               Number(counts[RunKind::kFailed])};
  if (withoutPinpad) row.push_back(Number(counts[RunKind::kWithoutPinpad]));
  row.push_back(Number(counts.Runs()));
  return row;
}

// What a table says when its count held fewer keys than there were.
std::string BeyondNote(const KeyedCounts& counts) {
  if (!counts.Overflowed()) return {};
  return std::string(texts::kReportBeyondKeysBefore) + Number(kReportMaxKeys) + texts::kReportBeyondKeysAfter;
}

// One row per key, in key order, and the keys beyond those held in one row.
ReportTable CountTable(const std::string& title, const std::string& key, const KeyedCounts& counts,
                       bool withoutPinpad) {
  ReportTable table{title, CountHeader(key, withoutPinpad), {}, 0, BeyondNote(counts)};
  for (const auto& [ignored, row] : counts.rows)
    table.rows.push_back(CountRow(Shown(row.name), row.counts, withoutPinpad));
  if (counts.Overflowed()) table.rows.push_back(CountRow(texts::kReportOtherKeys, counts.beyond, withoutPinpad));
  return table;
}

// The motivos, the most frequent first: what went wrong most is read first.
std::vector<const KeyedCounts::Row*> ByFrequency(const KeyedCounts& counts) {
  std::vector<const KeyedCounts::Row*> rows;
  for (const auto& [ignored, row] : counts.rows) rows.push_back(&row);
  std::stable_sort(rows.begin(), rows.end(), [](const KeyedCounts::Row* a, const KeyedCounts::Row* b) {
    return a->counts.Runs() > b->counts.Runs();
  });
  return rows;
}

ReportTable ReasonTable(const ReportData& data) {
  ReportTable table{
      texts::kReportByReason, {texts::kReportReason, texts::kReportRuns}, {}, 0, BeyondNote(data.reasons)};
  for (const KeyedCounts::Row* row : ByFrequency(data.reasons))
    table.rows.push_back({Shown(row->name), Number(row->counts.Runs())});
  if (data.reasons.Overflowed()) table.rows.push_back({texts::kReportOtherKeys, Number(data.reasons.beyondRecords)});
  return table;
}

// One table: its title, then its header and rows with the columns aligned, the first to the
// left and the counts to the right; the first column narrowed (its texts cut with "…") when
// the table is wider than width.
void WriteTable(const ReportTable& table, std::ostream& out, std::size_t width) {
  out << "\n";
  WriteWrapped(out, table.title, width, "", "");
  if (table.rows.empty()) {
    out << "  " << texts::kReportNone << "\n";
    return;
  }
  std::vector<std::size_t> widths(table.header.size(), 0);
  auto measure = [&widths](const std::vector<std::string>& row) {
    for (std::size_t i = 0; i < row.size() && i < widths.size(); ++i)
      widths[i] = std::max(widths[i], ScreenColumns(row[i]));
  };
  measure(table.header);
  for (const auto& row : table.rows) measure(row);
  std::size_t total = 2;
  for (const std::size_t w : widths) total += w + 2;
  total -= 2;
  if (total > width) {
    const std::size_t narrowest = std::max(kNarrowestKey, ScreenColumns(table.header[0]));
    const std::size_t over = total - width;
    widths[0] = widths[0] > narrowest + over ? widths[0] - over : std::min(widths[0], narrowest);
  }
  auto print = [&out, &widths, width](const std::vector<std::string>& row) {
    std::string line = " ";
    for (std::size_t i = 0; i < row.size() && i < widths.size(); ++i) {
      const std::string cell = i == 0 ? CutToColumns(row[i], widths[i]) : row[i];
      const std::string pad(widths[i] - std::min(widths[i], ScreenColumns(cell)), ' ');
      line += " ";
      line += i == 0 ? cell + pad : pad + cell;
      line += i + 1 < row.size() ? " " : "";
    }
    line.erase(line.find_last_not_of(' ') + 1);  // no trailing blanks
    out << CutToColumns(line, width) << "\n";
  };
  print(table.header);
  for (const auto& row : table.rows) print(row);
  if (table.unlisted > 0) out << "  " << texts::kReportUnlisted << Number(table.unlisted) << "\n";
  if (!table.note.empty()) WriteWrapped(out, table.note, width, "  ", "  ");
}

}  // namespace

// "Relatório: 40 execuções em 3 máquinas, de 2026-12-15 a 2026-12-16", then a line per kind
// of run, the counts aligned, and what was read.
void WriteReportHeadline(const ReportData& data, std::ostream& out, std::size_t width) {
  std::string head = texts::kReportHeadline + Number(data.records) + " " +
                     (data.records == 1 ? texts::kReportRun : texts::kReportRuns) + " em " +
                     (data.machines.Overflowed() ? "mais de " : "") + Number(data.machines.rows.size()) + " " +
                     (data.machines.rows.size() == 1 && !data.machines.Overflowed() ? texts::kReportMachineOne
                                                                                    : texts::kReportMachines);
  if (!data.first.empty()) head += ", de " + Shown(data.first.substr(0, 10)) + " a " + Shown(data.last.substr(0, 10));
  WriteWrapped(out, head, width, "", "");
  struct Line {
    RunKind kind;
    const char* one;
    const char* many;
  };
  constexpr Line kLines[] = {
      {RunKind::kCorrected, texts::kReportCorrectedOne, texts::kReportCorrectedMany},
      {RunKind::kAlreadyCorrected, texts::kReportAlreadyOne, texts::kReportAlreadyMany},
      {RunKind::kFailed, texts::kReportFailedOne, texts::kReportFailedMany},
      {RunKind::kWithoutPinpad, texts::kReportWithoutOne, texts::kReportWithoutMany},
  };
  std::size_t numberWidth = 0;
  for (const Line& line : kLines) numberWidth = std::max(numberWidth, ScreenColumns(Number(data.runs[line.kind])));
  for (const Line& line : kLines) {
    const std::string number = Number(data.runs[line.kind]);
    const std::string lead = "  " + std::string(numberWidth - ScreenColumns(number), ' ') + number + " ";
    WriteWrapped(out, data.runs[line.kind] == 1 ? line.one : line.many, width, lead,
                 std::string(ScreenColumns(lead), ' '));
  }
  std::string read =
      texts::kReportFilesRead + Number(data.files) + "; " + texts::kReportMalformedLines + Number(data.malformedCount);
  if (data.otherLines > 0) read += "; " + std::string(texts::kReportOtherLines) + Number(data.otherLines);
  WriteWrapped(out, read, width, "", "");
}

namespace {

// The start, machine, port and model of a listed run, on one line behind indent.
std::string RunLine(const ReportRecord& r, std::size_t width, const std::string& indent) {
  const std::string line = Shown(r.start) + "  " + Shown(r.machine) + "  " + Shown(r.port) + "  " + Shown(r.model);
  return indent + CutToColumns(line, width - ScreenColumns(indent));
}

// The failures grouped by motivo, the motivo with most failures first; each failure's text
// kept as its lines.
void WriteFailures(const ReportData& data, std::ostream& out, std::size_t width) {
  std::vector<std::pair<std::string, std::vector<const ReportRecord*>>> groups;
  for (const ReportRecord& r : data.failures) {
    auto group = std::find_if(groups.begin(), groups.end(), [&r](const auto& g) { return g.first == r.reason; });
    if (group == groups.end()) group = groups.insert(groups.end(), {r.reason, {}});
    group->second.push_back(&r);
  }
  std::stable_sort(groups.begin(), groups.end(),
                   [](const auto& a, const auto& b) { return a.second.size() > b.second.size(); });
  for (const auto& [reason, records] : groups) {
    out << "  " << CutToColumns(Shown(reason) + " (" + Number(records.size()) + ")", width - 2) << "\n";
    for (const ReportRecord* r : records) {
      out << RunLine(*r, width, "    ") << "\n";
      std::size_t at = 0;
      while (at <= r->failure.size()) {
        std::size_t end = r->failure.find('\n', at);
        if (end == std::string::npos) end = r->failure.size();
        std::string line = r->failure.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find_first_not_of(' ') == std::string::npos) continue;
        WriteWrapped(out, Shown(line), width, "      ", "      ");
      }
    }
  }
}

void WriteNotVerified(const ReportData& data, std::ostream& out, std::size_t width) {
  for (const ReportRecord& r : data.notVerified) {
    out << RunLine(r, width, "  ") << "\n";
    const std::string verification = r.verification ? Shown(*r.verification) : texts::kReportNoVerification;
    out << "    " << CutToColumns(std::string(texts::kReportVerification) + ": " + verification, width - 4) << "\n";
  }
}

// "file:line: reason", the file's path cut at its start when the line is too wide: its
// name and the line number are what finds it.
void WriteMalformed(const ReportData& data, std::ostream& out, std::size_t width) {
  for (const MalformedLine& m : data.malformed) {
    const std::string where = m.line == 0 ? std::string(":") : ":" + Number(m.line) + ":";
    const std::string reason = CutToColumns(" " + Shown(m.reason), (width - 2) / 2);
    const std::size_t room = width - 2 - ScreenColumns(where) - ScreenColumns(reason);
    out << "  " << TailToColumns(Shown(m.file), room) << where << reason << "\n";
  }
}

// A list: its title, its entries as write lays them out (or "(nenhuma)"), and how many more
// were counted than held.
template <typename Entry>
void WriteList(const char* title, const std::vector<Entry>& held, std::size_t count,
               void (*write)(const ReportData&, std::ostream&, std::size_t), const ReportData& data, std::ostream& out,
               std::size_t width) {
  out << "\n";
  WriteWrapped(out, title, width, "", "");
  if (held.empty()) {
    out << "  " << texts::kReportNone << "\n";
    return;
  }
  write(data, out, width);
  if (count > held.size()) out << "  " << texts::kReportUnlisted << Number(count - held.size()) << "\n";
}

}  // namespace

std::vector<ReportTable> ReportTables(const ReportData& data) {
  return {ReasonTable(data), CountTable(texts::kReportByDay, texts::kReportDay, data.days, true),
          CountTable(texts::kReportByModel, texts::kReportModel, data.models, false),
          CountTable(texts::kReportByMachine, texts::kReportMachine, data.machines, true),
          CountTable(texts::kReportByVersion, texts::kReportVersion, data.versions, false)};
}

void WriteReportText(const ReportData& data, std::ostream& out, std::size_t columns) {
  const std::size_t width = std::max<std::size_t>(columns > 0 ? columns - 1 : kWidestLine, kNarrowestLine);
  WriteReportHeadline(data, out, width);
  for (const ReportTable& table : ReportTables(data)) WriteTable(table, out, width);
  WriteList(texts::kReportFailuresByReason, data.failures, data.failureCount, WriteFailures, data, out, width);
  WriteList(texts::kReportNotVerified, data.notVerified, data.notVerifiedCount, WriteNotVerified, data, out, width);
  WriteList(texts::kReportMalformed, data.malformed, data.malformedCount, WriteMalformed, data, out, width);
}

}  // namespace app
