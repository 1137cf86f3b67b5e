#include "app/cli/report/report_page.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>
#include <system_error>
#include <utility>

#include "app/cli/terminal/exit_codes.h"
#include "app/flow/notice.h"
#include "app/flow/record.h"
#include "package/sha256.h"
#include "resources/embedded.h"
#include "resources/texts.h"
#include "text/escape.h"

namespace app {
namespace {

// The colour of each series, by name; a series of its own (the failures) is red.
constexpr std::array<std::pair<const char*, const char*>, 6> kSeriesColours = {{
    {"corrigido", "#2e7d32"},
    {"já corrigido", "#1565c0"},
    {"falha na carga", "#c62828"},
    {"interrompido", "#ef6c00"},
    {"outros", "#6a1b9a"},
    {"sem resposta", "#9e9e9e"},
}};
constexpr const char* kFailureColour = "#c62828";

std::string ColourOf(const std::string& series) {
  for (const auto& [name, colour] : kSeriesColours)
    if (series == name) return colour;
  return kFailureColour;
}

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

// "2027-01-04" of "2027-01-04T10:45:12-03:00"; kReportChartNoDate for a start that is none.
std::string DayOf(const std::string& start) {
  const auto digits = [&start](std::size_t from, std::size_t count) {
    for (std::size_t i = from; i < from + count; ++i)
      if (i >= start.size() || start[i] < '0' || start[i] > '9') return false;
    return true;
  };
  if (digits(0, 4) && start.size() >= 10 && start[4] == '-' && digits(5, 2) && start[7] == '-' && digits(8, 2))
    return start.substr(0, 10);
  return texts::kReportChartNoDate;
}

// The key as a chart keeps it: escaped like every text from the files, and, once the chart
// holds kReportChartKeys keys, a new one counts under kReportChartOthers.
template <typename Value>
Value& Slot(std::map<std::string, Value>& keys, const std::string& key) {
  std::string shown = text::Escaped(key);
  if (keys.size() >= kReportChartKeys && keys.find(shown) == keys.end()) shown = texts::kReportChartOthers;
  return keys[shown];
}

bool IsKnownOutcome(const std::string& outcome) {
  static const std::vector<std::string> known = KnownOutcomes();
  return std::find(known.begin(), known.end(), outcome) != known.end();
}

// A stacked chart's labels and one series per name of ReportChartSeries that has any record.
nlohmann::json Stacked(const std::map<std::string, std::map<std::string, std::size_t>>& keys) {
  nlohmann::json chart{{"labels", nlohmann::json::array()}, {"series", nlohmann::json::array()}};
  for (const auto& entry : keys) chart["labels"].push_back(entry.first);
  for (const std::string& name : ReportChartSeries()) {
    nlohmann::json data = nlohmann::json::array();
    std::size_t total = 0;
    for (const auto& entry : keys) {
      const auto found = entry.second.find(name);
      const std::size_t count = found == entry.second.end() ? 0 : found->second;
      data.push_back(count);
      total += count;
    }
    if (total > 0) chart["series"].push_back({{"label", name}, {"color", ColourOf(name)}, {"data", data}});
  }
  return chart;
}

// A one-series chart of the keys with most records first (at most limit of them).
nlohmann::json Ranked(std::vector<std::pair<std::string, std::size_t>> counts, std::size_t limit) {
  std::stable_sort(counts.begin(), counts.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  if (counts.size() > limit) counts.resize(limit);
  nlohmann::json labels = nlohmann::json::array();
  nlohmann::json data = nlohmann::json::array();
  for (const auto& [key, count] : counts) {
    labels.push_back(key);
    data.push_back(count);
  }
  return {{"labels", labels},
          {"series", {{{"label", texts::kReportChartFailures}, {"color", kFailureColour}, {"data", data}}}}};
}

bool IsNumber(const std::string& cell) {
  return !cell.empty() && std::all_of(cell.begin(), cell.end(), [](char c) { return c >= '0' && c <= '9'; });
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
      out << "<td" << (IsNumber(cell) ? " class=\"numero\"" : "") << " data-sort=\"" << escaped << "\">" << escaped
          << "</td>";
    }
    out << "</tr>\n";
  }
  out << "</tbody>\n</table>\n";
  if (table.unlisted > 0)
    out << "<p class=\"nota\">" << HtmlEscaped(texts::kReportUnlisted + std::to_string(table.unlisted)) << "</p>\n";
}

// Text inside an HTML comment: no "--", so that nothing in it can end the comment.
std::string CommentText(std::string text) {
  for (std::size_t at = text.find("--"); at != std::string::npos; at = text.find("--", at)) text.replace(at, 2, "- -");
  return text;
}

void WriteChart(const char* id, const char* title, std::ostream& out) {
  out << "<section><h2>" << HtmlEscaped(title) << "</h2><div class=\"grafico\"><canvas id=\"" << id
      << "\" role=\"img\" aria-label=\"" << HtmlEscaped(title) << "\"></canvas></div></section>\n";
}

}  // namespace

void ReportCharts::Add(const ReportRecord& record) {
  const bool noAnswer = record.outcome == texts::kNoAnswerResult;
  const std::string series =
      noAnswer ? texts::kNoAnswerResult : IsKnownOutcome(record.outcome) ? record.outcome : texts::kReportOtherOutcomes;
  ++Slot(days, DayOf(record.start))[series];
  // A port where no pinpad answered has no version, and is no failure of a correction.
  if (noAnswer) return;
  ++Slot(versions, record.version.empty() ? std::string(texts::kSystemLogNotRead) : record.version)[series];
  if (record.outcome != OutcomeName(Outcome::kCorrected) && record.outcome != OutcomeName(Outcome::kAlreadyCorrected))
    ++Slot(failureReasons, record.reason);
}

std::vector<std::string> ReportChartSeries() {
  std::vector<std::string> series = KnownOutcomes();
  series.push_back(texts::kReportOtherOutcomes);
  series.push_back(texts::kNoAnswerResult);
  return series;
}

std::string HtmlEscaped(const std::string& text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '"': escaped += "&quot;"; break;
      case '\'': escaped += "&#39;"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

std::string ScriptData(const nlohmann::json& data) {
  // Inside the JSON those three can only stand in strings, where \u escapes mean the same.
  const std::string json = data.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
  std::string escaped;
  escaped.reserve(json.size());
  for (const char c : json) {
    switch (c) {
      case '<': escaped += "\\u003c"; break;
      case '>': escaped += "\\u003e"; break;
      case '&': escaped += "\\u0026"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

std::string CspHash(const std::string& body) { return "'sha256-" + Base64(package::Sha256(body)) + "'"; }

nlohmann::json ReportChartData(const ReportInput& input, const ReportCharts& charts) {
  std::vector<std::pair<std::string, std::size_t>> reasons(charts.failureReasons.begin(), charts.failureReasons.end());
  // A machine's failures: every record of it that ended neither corrected nor already corrected.
  std::vector<std::pair<std::string, std::size_t>> machines;
  for (const auto& [machine, counts] : input.machines) {
    const std::size_t failures = counts.known[2] + counts.known[3] + counts.other;
    if (failures > 0) machines.emplace_back(text::Escaped(machine), failures);
  }
  return {{"days", Stacked(charts.days)},
          {"reasons", Ranked(std::move(reasons), kReportChartKeys)},
          {"machines", Ranked(std::move(machines), kReportChartMachines)},
          {"versions", Stacked(charts.versions)}};
}

void WriteReportPage(const ReportInput& input, const ReportCharts& charts, std::ostream& out) {
  const std::string chartJs = Embedded("CHARTJS");
  const std::string pageJs = Embedded("REPORT_PAGE_JS");
  const std::string css = Embedded("REPORT_PAGE_CSS");
  std::ostringstream headline;
  WriteReportHeadline(input, headline);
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
      << "<p class=\"resumo\">" << HtmlEscaped(summary) << "</p>\n"
      << "<noscript><p>" << HtmlEscaped(texts::kReportPageNoScript) << "</p></noscript>\n"
      << "<div class=\"graficos\">\n";
  WriteChart("grafico-dias", texts::kReportChartDays, out);
  WriteChart("grafico-motivos", texts::kReportChartReasons, out);
  WriteChart("grafico-maquinas", texts::kReportChartMachines, out);
  WriteChart("grafico-versoes", texts::kReportChartVersions, out);
  out << "</div>\n<p class=\"nota\">" << HtmlEscaped(texts::kReportPageSortHint) << "</p>\n";
  for (const ReportTable& table : ReportTables(input)) WriteTable(table, out);
  out << "<script type=\"application/json\" id=\"dados-relatorio\">" << ScriptData(ReportChartData(input, charts))
      << "</script>\n</body>\n</html>\n";
}

int RunReportPage(const std::vector<std::string>& paths, const std::string& file, std::ostream& out,
                  std::ostream& err) {
  namespace fs = std::filesystem;
  const std::string name = "pinpadfix-cli: --html: " + text::Escaped(file);
  std::ofstream page(fs::path(std::u8string(file.begin(), file.end())), std::ios::binary | std::ios::trunc);
  if (!page) {
    err << name << texts::kReportPageNotCreated << std::generic_category().message(errno) << "\n";
    return kExitUsage;
  }
  ReportInput input;
  ReportCharts charts;
  input.added = [&charts](const ReportRecord& record) { charts.Add(record); };
  const int code = RunReport(paths, false, input, out, err);
  if (code == kExitUsage) return code;
  WriteReportPage(input, charts, page);
  page.close();
  if (!page) {
    err << name << texts::kReportPageNotWritten << "\n";
    return kExitReadFailed;
  }
  return code;
}

}  // namespace app
