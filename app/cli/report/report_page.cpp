#include "app/cli/report/report_page.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <system_error>
#include <utility>

#include "app/cli/terminal/exit_codes.h"
#include "package/sha256.h"
#include "resources/embedded.h"
#include "resources/texts.h"
#include "text/escape.h"
#include "text/number_format.h"

namespace app {
namespace {

// The colour of each kind of run's series.
constexpr std::array<const char*, kRunKinds> kKindColours = {"#2e7d32", "#1565c0", "#c62828", "#9e9e9e"};
constexpr const char* kFailureColour = kKindColours[static_cast<std::size_t>(RunKind::kFailed)];
// The headline's lines are not wrapped on the page: the browser wraps them.
constexpr std::size_t kHeadlineWidth = 1000;

std::string Embedded(const char* name) {
  const std::span<const unsigned char> bytes = resources::FindEmbedded(name);
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::string Base64(const std::array<std::uint8_t, 32>& bytes) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t left = bytes.size() - i;
    const std::uint32_t group = static_cast<std::uint32_t>(bytes[i]) << 16 |
                                (left > 1 ? static_cast<std::uint32_t>(bytes[i + 1]) << 8 : 0) |
                                (left > 2 ? bytes[i + 2] : 0);
    text += kDigits[group >> 18 & 63];
    text += kDigits[group >> 12 & 63];
    text += left > 1 ? kDigits[group >> 6 & 63] : '=';
    text += left > 2 ? kDigits[group & 63] : '=';
  }
  return text;
}

constexpr std::array<RunKind, kRunKinds> kKinds = {RunKind::kCorrected, RunKind::kAlreadyCorrected, RunKind::kFailed,
                                                   RunKind::kWithoutPinpad};

// A key as a chart shows it: escaped like every text from the files.
std::string Label(const std::string& name) { return text::Escaped(name); }

// A stacked chart of the keys: a series per kind of run that any key has (the keys beyond
// those the count holds as one more label).
nlohmann::json Stacked(const KeyedCounts& counts) {
  std::vector<std::pair<std::string, RunCounts>> keys;
  for (const auto& [ignored, row] : counts.rows) keys.emplace_back(Label(row.name), row.counts);
  if (counts.Overflowed()) keys.emplace_back(texts::kReportOtherKeys, counts.beyond);
  nlohmann::json chart{{"labels", nlohmann::json::array()}, {"series", nlohmann::json::array()}};
  for (const auto& key : keys) chart["labels"].push_back(key.first);
  for (const RunKind kind : kKinds) {
    nlohmann::json series = nlohmann::json::array();
    std::size_t total = 0;
    for (const auto& key : keys) {
      series.push_back(key.second[kind]);
      total += key.second[kind];
    }
    if (total > 0)
      chart["series"].push_back(
          {{"label", KindName(kind)}, {"color", kKindColours[static_cast<std::size_t>(kind)]}, {"data", series}});
  }
  return chart;
}

// A chart of the failures of each key, most first (at most limit keys).
nlohmann::json Failures(const KeyedCounts& counts, std::size_t limit) {
  std::vector<std::pair<std::string, std::size_t>> keys;
  for (const auto& [ignored, row] : counts.rows)
    if (row.counts[RunKind::kFailed] > 0) keys.emplace_back(Label(row.name), row.counts[RunKind::kFailed]);
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  if (keys.size() > limit) keys.resize(limit);
  // The keys not held may hold more failures than those shown: they are one bar, last.
  if (counts.beyond[RunKind::kFailed] > 0) keys.emplace_back(texts::kReportOtherKeys, counts.beyond[RunKind::kFailed]);
  nlohmann::json labels = nlohmann::json::array();
  nlohmann::json series = nlohmann::json::array();
  for (const auto& [key, count] : keys) {
    labels.push_back(key);
    series.push_back(count);
  }
  return {{"labels", labels},
          {"series", {{{"label", texts::kReportChartFailures}, {"color", kFailureColour}, {"data", series}}}}};
}

// A count as the tables write it: digits in groups of three ("1.234").
bool IsNumber(const std::string& cell) {
  return !cell.empty() && cell.front() != '.' &&
         std::all_of(cell.begin(), cell.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

// How a cell sorts: a count by its value, without the points between its groups.
std::string SortKey(const std::string& cell) {
  if (!IsNumber(cell)) return cell;
  std::string digits = cell;
  digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
  return digits;
}

// A text from the files for a cell: escaped as the terminal shows it, line by line, its line
// breaks kept (the cell keeps them, as a failure box has them).
std::string Shown(const std::string& text) {
  std::string shown;
  std::size_t at = 0;
  for (;;) {
    const std::size_t end = text.find('\n', at);
    std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    shown += text::Escaped(line);
    if (end == std::string::npos) return shown;
    shown += '\n';
    at = end + 1;
  }
}

// A table of the text report, its cells as the text report shows them (already escaped for
// a terminal), each also its sort key.
void WriteTable(const ReportTable& table, std::ostream& out) {
  out << "<h2>" << HtmlEscaped(table.title) << "</h2>\n";
  if (table.rows.empty()) {
    out << "<p>" << HtmlEscaped(texts::kReportNone) << "</p>\n";
    return;
  }
  out << "<table class=\"ordenavel\">\n<thead><tr>";
  for (const std::string& name : table.header) out << "<th scope=\"col\">" << HtmlEscaped(name) << "</th>";
  out << "</tr></thead>\n<tbody>\n";
  for (const auto& row : table.rows) {
    out << "<tr>";
    for (const std::string& cell : row) {
      const std::string escaped = HtmlEscaped(cell);
      out << "<td" << (IsNumber(cell) ? " class=\"numero\"" : "") << " data-sort=\"" << HtmlEscaped(SortKey(cell))
          << "\">" << escaped << "</td>";
    }
    out << "</tr>\n";
  }
  out << "</tbody>\n</table>\n";
  if (table.unlisted > 0)
    out << "<p class=\"nota\">"
        << HtmlEscaped(texts::kReportUnlisted + text::GroupedNumber(static_cast<std::int64_t>(table.unlisted)))
        << "</p>\n";
  if (!table.note.empty()) out << "<p class=\"nota\">" << HtmlEscaped(table.note) << "</p>\n";
}

// The lists of the text report as tables: the failures, the corrections not verified, the
// malformed lines.
std::vector<ReportTable> ListTables(const ReportData& data) {
  ReportTable failures{texts::kReportFailuresByReason,
                       {texts::kReportReason, texts::kReportPageStart, texts::kReportMachine, texts::kReportPagePort,
                        texts::kReportModel, texts::kReportPageOutcome, texts::kReportPageText},
                       {},
                       data.failureCount - data.failures.size(),
                       {}};
  for (const ReportRecord& r : data.failures)
    failures.rows.push_back({Shown(r.reason), Shown(r.start), Shown(r.machine), Shown(r.port), Shown(r.model),
                             Shown(r.outcome), Shown(r.failure)});
  ReportTable notVerified{texts::kReportNotVerified,
                          {texts::kReportPageStart, texts::kReportMachine, texts::kReportPagePort, texts::kReportModel,
                           texts::kReportVerification},
                          {},
                          data.notVerifiedCount - data.notVerified.size(),
                          {}};
  for (const ReportRecord& r : data.notVerified)
    notVerified.rows.push_back({Shown(r.start), Shown(r.machine), Shown(r.port), Shown(r.model),
                                r.verification ? Shown(*r.verification) : texts::kReportNoVerification});
  ReportTable malformed{texts::kReportMalformed,
                        {texts::kReportPageFile, texts::kReportPageLine, texts::kReportReason},
                        {},
                        data.malformedCount - data.malformed.size(),
                        {}};
  for (const MalformedLine& m : data.malformed)
    malformed.rows.push_back({Shown(m.file), m.line == 0 ? std::string() : std::to_string(m.line), Shown(m.reason)});
  return {failures, notVerified, malformed};
}

// Text inside an HTML comment: no "--", so that nothing in it can end the comment.
std::string CommentText(std::string text) {
  for (std::size_t at = text.find("--"); at != std::string::npos; at = text.find("--", at)) text.replace(at, 2, "- -");
  return text;
}

// text with each character of the table replaced by its text.
std::string Replaced(const std::string& text, std::initializer_list<std::pair<char, const char*>> table) {
  std::string replaced;
  replaced.reserve(text.size());
  for (const char c : text) {
    const auto found = std::find_if(table.begin(), table.end(), [c](const auto& entry) { return entry.first == c; });
    if (found == table.end()) {
      replaced += c;
    } else {
      replaced += found->second;
    }
  }
  return replaced;
}

void WriteChart(const char* id, const char* title, std::ostream& out) {
  out << "<section><h2>" << HtmlEscaped(title) << "</h2><div class=\"grafico\"><canvas id=\"" << id
      << "\" role=\"img\" aria-label=\"" << HtmlEscaped(title) << "\"></canvas></div></section>\n";
}

}  // namespace

std::string HtmlEscaped(const std::string& text) {
  return Replaced(text, {{'&', "&amp;"}, {'<', "&lt;"}, {'>', "&gt;"}, {'"', "&quot;"}, {'\'', "&#39;"}});
}

std::string ScriptData(const nlohmann::json& data) {
  // Inside the JSON those three can only stand in strings, where \u escapes mean the same.
  return Replaced(data.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace),
                  {{'<', "\\u003c"}, {'>', "\\u003e"}, {'&', "\\u0026"}});
}

std::string CspHash(const std::string& body) { return "'sha256-" + Base64(package::Sha256(body)) + "'"; }

nlohmann::json ReportChartData(const ReportData& data) {
  return {{"days", Stacked(data.days)},
          {"reasons", Failures(data.reasons, kReportMaxKeys)},
          {"machines", Failures(data.machines, kReportChartMachines)},
          {"versions", Stacked(data.versions)}};
}

void WriteReportPage(const ReportData& data, std::ostream& out) {
  const std::string chartJs = Embedded("CHARTJS");
  const std::string pageJs = Embedded("REPORT_PAGE_JS");
  const std::string css = Embedded("REPORT_PAGE_CSS");
  // The text report's headline, its lines as they are (the page wraps them).
  std::ostringstream headline;
  WriteReportHeadline(data, headline, kHeadlineWidth);
  std::string summary = headline.str();
  if (!summary.empty() && summary.back() == '\n') summary.pop_back();

  out << "<!DOCTYPE html>\n<html lang=\"pt-BR\">\n<head>\n<meta charset=\"utf-8\">\n"
      // Only the page's own scripts and style, found by their hashes; nothing is loaded.
      << "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; script-src " << CspHash(chartJs)
      << " " << CspHash(pageJs) << "; style-src " << CspHash(css)
      << "; img-src 'none'; base-uri 'none'; form-action 'none'\">\n"
      << "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      << "<title>" << HtmlEscaped(texts::kReportPageTitle) << "</title>\n"
      << "<style>" << css << "</style>\n"
      << "<!--\nChart.js, from Debian's package libjs-chart.js; its copyright file:\n\n"
      << CommentText(Embedded("CHARTJS_COPYRIGHT")) << "-->\n"
      << "<script>" << chartJs << "</script>\n"
      << "<script>" << pageJs << "</script>\n"
      << "</head>\n<body>\n"
      << "<h1>" << HtmlEscaped(texts::kReportPageTitle) << "</h1>\n"
      << "<div class=\"resumo\">" << HtmlEscaped(summary) << "</div>\n"
      << "<noscript><p>" << HtmlEscaped(texts::kReportPageNoScript) << "</p></noscript>\n"
      << "<div class=\"graficos\">\n";
  WriteChart("grafico-dias", texts::kReportChartDays, out);
  WriteChart("grafico-motivos", texts::kReportChartReasons, out);
  WriteChart("grafico-maquinas", texts::kReportChartMachines, out);
  WriteChart("grafico-versoes", texts::kReportChartVersions, out);
  out << "</div>\n<p class=\"nota\">" << HtmlEscaped(texts::kReportPageSortHint) << "</p>\n";
  for (const ReportTable& table : ReportTables(data)) WriteTable(table, out);
  for (const ReportTable& table : ListTables(data)) WriteTable(table, out);
  out << "<script type=\"application/json\" id=\"dados-relatorio\">" << ScriptData(ReportChartData(data))
      << "</script>\n</body>\n</html>\n";
}

int RunReportPage(const std::vector<std::string>& paths, const std::string& file, std::ostream& out, std::ostream& err,
                  std::size_t columns) {
  namespace fs = std::filesystem;
  const std::string name = "pinpadfix-cli: --html: " + text::Escaped(file);
  std::ofstream page(fs::path(std::u8string(file.begin(), file.end())), std::ios::binary | std::ios::trunc);
  if (!page) {
    err << name << texts::kReportPageNotCreated << std::generic_category().message(errno) << "\n";
    return kExitUsage;
  }
  ReportData data;
  const int code = RunReport(paths, false, data, out, err, columns);
  if (code == kExitUsage) {
    // Nothing was read: no empty page is left behind.
    page.close();
    std::error_code ignored;
    fs::remove(fs::path(std::u8string(file.begin(), file.end())), ignored);
    return code;
  }
  WriteReportPage(data, page);
  page.close();
  if (!page) {
    err << name << texts::kReportPageNotWritten << "\n";
    return kExitReadFailed;
  }
  return code;
}

}  // namespace app
