#include "app/cli/terminal/progress_text.h"

#include <charconv>
#include <cstdio>
#include <cstring>

#include "app/flow/load_progress.h"

namespace app {
namespace {

constexpr const char* kEllipsis = "…";
constexpr std::size_t kBarCells = 20;

int Percent(const BarState& bar) { return bar.total > 0 ? static_cast<int>(bar.done * 100 / bar.total) : 0; }

std::string Graphic(const BarState& bar) {
  const auto filled = static_cast<std::size_t>(Percent(bar) / 5);
  return "[" + std::string(filled, '#') + std::string(kBarCells - filled, '.') + "] ";
}

}  // namespace

std::string BarText(const BarState& bar) {
  if (bar.silence.silentMs == 0) return ProgressText(bar.done, bar.total, bar.elapsedMs);
  if (bar.total <= 0) return SilenceText(bar.silence);
  return std::to_string(Percent(bar)) + "% " + Grouped(bar.done) + " de " + Grouped(bar.total) + " bytes, " +
         SilenceText(bar.silence);
}

namespace {

// The percent and what matters most behind it.
std::string ShortText(const BarState& bar) {
  const std::string tail =
      bar.silence.silentMs != 0 ? SilenceText(bar.silence) : TimeLeftText(bar.done, bar.total, bar.elapsedMs);
  if (bar.total <= 0) return tail;
  const std::string percent = std::to_string(Percent(bar)) + "%";
  return tail.empty() ? percent : percent + ", " + tail;
}

}  // namespace

std::string Grouped(std::int64_t value) {
  std::string digits = std::to_string(value);
  for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) digits.insert(static_cast<std::size_t>(i), ".");
  return digits;
}

std::string ProgressText(std::int64_t done, std::int64_t total, std::uint32_t elapsedMs) {
  const int percent = total > 0 ? static_cast<int>(done * 100 / total) : 0;
  std::string line = std::to_string(percent) + "% " + Grouped(done) + " de " + Grouped(total) + " bytes";
  if (elapsedMs >= 500 && done > 0) {
    const double bytesPerSecond = static_cast<double>(done) * 1000.0 / elapsedMs;
    char tail[64];
    std::snprintf(tail, sizeof tail, ", %.1f kB/s", bytesPerSecond / 1000.0);
    line += tail;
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
  for (const std::string& text : {Graphic(bar) + full, full, ShortText(bar)})
    if (ScreenColumns(text) <= left) return lead + text;
  return lead + CutToColumns(ShortText(bar), left);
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
