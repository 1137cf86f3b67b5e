/*
 * Builds the progress line from byte counts and elapsed milliseconds alone, keeping nothing
 * between calls: percentage and counts first, then the rate, then the time left.
 */
#include "app/cli/terminal/progress_text.h"

#include <cstdio>

namespace app {

std::string Grouped(std::int64_t value) {
  std::string digits = std::to_string(value);
  // Works from the right, so an insertion never shifts a later position: 1234567 gets a dot at 4,
  // then at 1, giving 1.234.567.
  for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) digits.insert(static_cast<std::size_t>(i), ".");
  return digits;
}

std::string ProgressText(std::int64_t done, std::int64_t total, std::uint32_t elapsedMs) {
  const int percent = total > 0 ? static_cast<int>(done * 100 / total) : 0;
  std::string line = std::to_string(percent) + "% " + Grouped(done) + " de " + Grouped(total) + " bytes";
  // These conditions also keep the divisions below away from zero.
  if (elapsedMs >= 500 && done > 0) {
    const double bytesPerSecond = static_cast<double>(done) * 1000.0 / elapsedMs;
    char tail[64];
    std::snprintf(tail, sizeof tail, ", %.1f kB/s", bytesPerSecond / 1000.0);
    line += tail;
    // A finished load has no time left to tell.
    if (done < total) {
      // Adding 0.5 rounds to the nearest second: 4.68 becomes 5, shown as 0:05.
      const auto leftSeconds = static_cast<std::int64_t>(static_cast<double>(total - done) / bytesPerSecond + 0.5);
      std::snprintf(tail, sizeof tail, ", faltam %lld:%02lld", static_cast<long long>(leftSeconds / 60),
                    static_cast<long long>(leftSeconds % 60));
      line += tail;
    }
  }
  return line;
}

}  // namespace app
