// pinpadfix-cli --report --html FILE: the report as one page a help desk opens in any
// browser, offline. Charts (runs per day by outcome, failures by motivo, the ten machines
// with most failures, the versions found before the correction) drawn by Chart.js, which the
// program carries (embedded at build time from Debian's libjs-chart.js, its licence in the
// page), and the text report's tables, sortable.
//
// The page loads nothing: a Content-Security-Policy lets only its own two scripts run (by
// their SHA-256), and no image, frame, font or connection. Every text from the records is
// escaped for where it stands: HTML text and attributes with entities, the charts' data in a
// <script type="application/json"> block as JSON with '<', '>' and '&' as \u escapes.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "app/cli/report/report.h"

namespace app {

// The machines of the chart of most failures.
inline constexpr std::size_t kReportChartMachines = 10;

// Text for HTML: '&', '<', '>', '"' and '\'' as entities, so that it stays text both
// between elements and inside a quoted attribute.
std::string HtmlEscaped(const std::string& text);
// JSON for a <script type="application/json"> block: '<', '>' and '&' as \u escapes, so
// that nothing in it can end the block or start a comment.
std::string ScriptData(const nlohmann::json& data);
// A script's or style's hash as a Content-Security-Policy source: 'sha256-BASE64'.
std::string CspHash(const std::string& body);

// The charts' data, as the page's script reads it: for each chart its labels and its series
// (a label, a colour, a count per label). The stacked ones have a series per kind of run.
nlohmann::json ReportChartData(const ReportData& data);

// The whole page.
void WriteReportPage(const ReportData& data, std::ostream& out);

// pinpadfix-cli --report PATH... --html FILE: reads the paths as RunReport does, writes the
// page to FILE and the text report on out. kExitUsage when FILE cannot be made (before
// anything is read) or a path is refused; kExitReadFailed when a file could not be read or
// the page not written whole.
int RunReportPage(const std::vector<std::string>& paths, const std::string& file, std::ostream& out, std::ostream& err,
                  std::size_t columns = 80);

}  // namespace app
