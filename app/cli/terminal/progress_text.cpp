#include "app/cli/terminal/progress_text.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "app/flow/load_progress.h"
#include "text/number_format.h"

namespace app {
namespace {

constexpr const char* kEllipsis = "…";
constexpr std::size_t kBarCells = 20;

int Percent(const BarState& bar) { return bar.total > 0 ? static_cast<int>(bar.done * 100 / bar.total) : 0; }

std::string Graphic(const BarState& bar, std::size_t cells) {
  const auto filled = static_cast<std::size_t>(Percent(bar)) * cells / 100;
  return "[" + std::string(filled, '#') + std::string(cells - filled, '.') + "] ";
}

// What is said in place of the rate and the time left; empty while the load moves.
std::string StillText(const BarState& bar) {
  if (bar.silence.silentMs != 0) return SilenceText(bar.silence);
  if (bar.refusal.times > 0) return RefusalText(bar.refusal);
  return {};
}

std::string RateText(std::int64_t done, std::uint32_t elapsedMs) {
  const double bytesPerSecond = static_cast<double>(done) * 1000.0 / elapsedMs;
  return text::DecimalText(bytesPerSecond / 1000.0, 1) + " kB/s";
}

// The percent and what matters most behind it; with the rate too (withRate).
std::string ShortText(const BarState& bar, bool withRate) {
  std::string tail = StillText(bar);
  if (tail.empty()) {
    tail = TimeLeftText(bar.done, bar.total, bar.elapsedMs);
    if (withRate && bar.elapsedMs >= 500 && bar.done > 0)
      tail = RateText(bar.done, bar.elapsedMs) + (tail.empty() ? "" : ", " + tail);
  }
  if (bar.total <= 0) return tail;
  const std::string percent = text::PercentText(Percent(bar));
  return tail.empty() ? percent : percent + ", " + tail;
}

}  // namespace

std::string BarText(const BarState& bar) {
  const std::string still = StillText(bar);
  if (still.empty()) return ProgressText(bar.done, bar.total, bar.elapsedMs);
  if (bar.total <= 0) return still;
  return text::PercentText(Percent(bar)) + " " + text::GroupedNumber(bar.done) + " de " +
         text::GroupedNumber(bar.total) + " bytes, " + still;
}

std::string ProgressText(std::int64_t done, std::int64_t total, std::uint32_t elapsedMs) {
  const int percent = total > 0 ? static_cast<int>(done * 100 / total) : 0;
  std::string line =
      text::PercentText(percent) + " " + text::GroupedNumber(done) + " de " + text::GroupedNumber(total) + " bytes";
  if (elapsedMs >= 500 && done > 0) {
    line += ", " + RateText(done, elapsedMs);
    // A finished load has no time left to tell.
    const std::string left = TimeLeftText(done, total, elapsedMs);
    if (!left.empty()) line += ", " + left;
  }
  return line;
}

std::string BarLine(const std::string& lead, const BarState& bar, std::size_t columns) {
  // The last column stays free: a line that fills it leaves the cursor waiting to wrap, and
  // the erase that follows would take the line's last character with it.
  const std::size_t room = columns > 1 ? columns - 1 : 1;
  const std::size_t leadColumns = ScreenColumns(lead);
  if (leadColumns >= room) return TailToColumns(lead, room);
  const std::size_t left = room - leadColumns;
  const std::string full = BarText(bar);
  const std::string medium = ShortText(bar, true);
  const std::string shortText = ShortText(bar, false);
  const std::string wide = Graphic(bar, kBarCells);
  const std::string narrow = Graphic(bar, kBarCells / 2);
  for (const std::string& text :
       {wide + full, wide + medium, wide + shortText, narrow + medium, narrow + shortText, shortText})
    if (ScreenColumns(text) <= left) return lead + text;
  return lead + CutToColumns(shortText, left);
}

namespace {

// Where a word too long for its row may be broken: after the last '/', '\\' or '-' within
// the row's first columns columns (kept on the row), or else at columns.
std::size_t BreakOfLongWord(const std::string& word, std::size_t columns) {
  std::size_t counted = 0;
  std::size_t cut = 0;       // bytes of the first columns columns
  std::size_t lastMark = 0;  // bytes up to and with the last mark among them
  for (std::size_t i = 0; i < word.size(); ++i) {
    if ((static_cast<unsigned char>(word[i]) & 0xC0) == 0x80) continue;
    if (counted == columns) break;
    ++counted;
    std::size_t next = i + 1;
    while (next < word.size() && (static_cast<unsigned char>(word[next]) & 0xC0) == 0x80) ++next;
    cut = next;
    if (word[i] == '/' || word[i] == '\\' || word[i] == '-') lastMark = next;
  }
  return lastMark > 0 && lastMark < word.size() ? lastMark : cut;
}

void WrapLine(const std::string& line, std::size_t room, const std::string& indent, std::vector<std::string>& rows) {
  // A line that fits stays as it is, its blanks too (a table's columns).
  if (ScreenColumns(line) <= room) {
    rows.push_back(line);
    return;
  }
  const std::size_t lead = line.find_first_not_of(' ');
  if (lead == std::string::npos) {
    rows.push_back(line.substr(0, std::min(line.size(), room)));
    return;
  }
  // Blanks at the start of the line are kept: they indent it on purpose.
  std::string row = line.substr(0, lead);
  bool hasWord = false;
  const std::string next = ScreenColumns(indent) + 1 < room ? indent : std::string();
  for (std::size_t at = lead; at < line.size();) {
    const std::size_t end = std::min(line.find(' ', at), line.size());
    std::string word = line.substr(at, end - at);
    at = end + 1;
    while (!word.empty()) {
      const std::size_t used = ScreenColumns(row);
      if (used + (hasWord ? 1 : 0) + ScreenColumns(word) <= room) {
        if (hasWord) row += ' ';
        row += word;
        hasWord = true;
        break;
      }
      if (!hasWord) {
        // Alone on its row and still too long: broken where it may be.
        const std::size_t cut = BreakOfLongWord(word, room > used ? room - used : 1);
        row += word.substr(0, cut);
        word.erase(0, cut);
      }
      rows.push_back(row);
      row = next;
      hasWord = false;
    }
  }
  if (hasWord) rows.push_back(row);
}

}  // namespace

std::vector<std::string> WrappedRows(const std::string& text, std::size_t columns, const std::string& indent) {
  const std::size_t room = columns > 1 ? columns - 1 : 1;
  std::vector<std::string> rows;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find('\n', start);
    WrapLine(text.substr(start, end == std::string::npos ? std::string::npos : end - start), room, indent, rows);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return rows;
}

std::string Wrapped(const std::string& text, std::size_t columns, const std::string& indent) {
  std::string out;
  for (const std::string& row : WrappedRows(text, columns, indent)) out += (out.empty() ? "" : "\n") + row;
  return out;
}

std::size_t ScreenColumns(const std::string& text) {
  std::size_t count = 0;
  for (const char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;  // not a continuation byte
  return count;
}

std::string CutToColumns(const std::string& text, std::size_t columns) {
  if (ScreenColumns(text) <= columns) return text;
  if (columns == 0) return {};
  std::size_t kept = 0;
  std::size_t end = 0;
  for (; end < text.size(); ++end) {
    if ((static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) continue;
    if (kept == columns - 1) break;
    ++kept;
  }
  return text.substr(0, end) + kEllipsis;
}

std::string TailToColumns(const std::string& text, std::size_t columns) {
  const std::size_t have = ScreenColumns(text);
  if (have <= columns) return text;
  if (columns == 0) return {};
  // Skip the code points that do not fit, the ellipsis's column included.
  std::size_t skip = have - (columns - 1);
  std::size_t start = 0;
  for (; start < text.size(); ++start) {
    if ((static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) continue;
    if (skip == 0) break;
    --skip;
  }
  return kEllipsis + text.substr(start);
}

std::size_t TerminalColumns(std::optional<std::size_t> fromSystem, const char* columnsVariable) {
  if (fromSystem && *fromSystem > 0) return *fromSystem;
  if (columnsVariable != nullptr) {
    std::size_t value = 0;
    const char* end = columnsVariable + std::strlen(columnsVariable);
    const auto [at, error] = std::from_chars(columnsVariable, end, value);
    if (error == std::errc() && at == end && value > 0) return value;
  }
  return 80;
}

}  // namespace app
