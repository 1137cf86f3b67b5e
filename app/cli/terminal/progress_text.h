// The load's progress as a technician reads it on a terminal, for one pinpad or many.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/flow/ui.h"

namespace app {

// 365537 -> "365.537", as Brazilian readers write numbers.
std::string Grouped(std::int64_t value);
// "42% 153.520 de 365.537 bytes, 45,3 kB/s, faltam 0:05": the rate and the time left once
// half a second has passed; no time left once done reaches total.
std::string ProgressText(std::int64_t done, std::int64_t total, std::uint32_t elapsedMs);

// Where a bar's line stands: the bytes so far (total 0 before the first report, during the
// handshake) and, while the pinpad sends nothing back, that silence in place of the rate and
// the time left.
struct BarState {
  std::int64_t done = 0;
  std::int64_t total = 0;
  std::uint32_t elapsedMs = 0;
  LoadSilence silence;  // silentMs 0: none
};

// The bar's text without the bar: ProgressText, or while the pinpad is silent the percent and
// the bytes (when a report came) and the silence.
std::string BarText(const BarState& bar);

// The bar's line, as wide as columns allow (at most columns - 1, so that no terminal wraps it
// or leaves its cursor on the last column): lead (the bench's "[port] ", kept whole), then
// "[####......] " and the whole text when they fit; otherwise the bar goes, then the bytes and
// the rate (leaving "42%, faltam 0:05" or "42%, sem resposta..."), and at last the text is
// cut with "…". A lead wider than the line keeps its end.
std::string BarLine(const std::string& lead, const BarState& bar, std::size_t columns);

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
