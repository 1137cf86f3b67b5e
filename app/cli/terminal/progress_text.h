// The load's progress as a technician reads it on a terminal, for one pinpad or many.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/flow/ui.h"

namespace app {

// "42% 153.520 de 365.537 bytes, 45,3 kB/s, faltam 0:05" (text/number_format.h's numbers):
// the rate and the time left once half a second has passed; no time left once done reaches
// total.
std::string ProgressText(std::int64_t done, std::int64_t total, std::uint32_t elapsedMs);

// Where a bar's line stands: the bytes so far (total 0 before the first report, during the
// handshake) and, while the pinpad sends nothing back or refuses what it is sent, that in
// place of the rate and the time left.
struct BarState {
  std::int64_t done = 0;
  std::int64_t total = 0;
  std::uint32_t elapsedMs = 0;
  LoadSilence silence;  // silentMs 0: none
  LoadRefusal refusal;  // times 0: none; the later of the two is kept, the other cleared
};

// The bar's text without the bar: ProgressText, or while the pinpad is silent or refusing the
// percent and the bytes (when a report came) and the silence or the refusal.
std::string BarText(const BarState& bar);

// The bar's line, as wide as columns allow (at most columns - 1, so that no terminal wraps it
// or leaves its cursor on the last column): lead (the bench's "[port] ", kept whole), then
// "[####......] " and the whole text when they fit; otherwise the bytes go ("42%, 45,3 kB/s,
// faltam 0:05"), then the rate ("42%, faltam 0:05" or "42%, sem resposta..."), then the bar
// is drawn half as wide, and only then does it go; at last the text is cut with "…". A lead
// wider than the line keeps its end.
std::string BarLine(const std::string& lead, const BarState& bar, std::size_t columns);

// text as rows of at most columns - 1 columns, broken at blanks; the rows after the first
// begin with indent. A line that fits is kept as it is, blanks and all. A word longer than a row is broken after its
// last '/', '\\' or '-' that fits, or else where the row ends. Lines of text ('\n') stay lines.
std::vector<std::string> WrappedRows(const std::string& text, std::size_t columns, const std::string& indent = "  ");
// Those rows joined by '\n'.
std::string Wrapped(const std::string& text, std::size_t columns, const std::string& indent = "  ");

// Columns taken on screen by UTF-8 text: one per code point.
std::size_t ScreenColumns(const std::string& text);
// text cut to at most columns columns; the last one is "…" when something was cut.
std::string CutToColumns(const std::string& text, std::size_t columns);
// The end of text in at most columns columns, "…" first when something was cut.
std::string TailToColumns(const std::string& text, std::size_t columns);

// The terminal's width: what the system says (nothing when it is no terminal or will not
// tell), else COLUMNS when it holds a positive number, else 80.
std::size_t TerminalColumns(std::optional<std::size_t> fromSystem, const char* columnsVariable);

}  // namespace app
