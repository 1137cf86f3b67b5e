#include "text/number_format.h"

#include <cmath>
#include <cstdio>

namespace text {

std::string GroupedNumber(std::int64_t value) {
  const std::uint64_t magnitude =
      value < 0 ? static_cast<std::uint64_t>(-(value + 1)) + 1 : static_cast<std::uint64_t>(value);
  std::string digits = std::to_string(magnitude);
  for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ".");
  return (value < 0 ? "-" : "") + digits;
}

std::string DecimalText(double value, int places) {
  if (places < 0) places = 0;
  if (places > 6) places = 6;
  double scale = 1;
  for (int i = 0; i < places; ++i) scale *= 10;
  const double rounded = std::round(std::fabs(value) * scale);
  const auto units = static_cast<std::int64_t>(rounded / scale);
  const auto fraction = static_cast<std::int64_t>(rounded - static_cast<double>(units) * scale);
  std::string out = (value < 0 && rounded > 0 ? "-" : "") + GroupedNumber(units);
  if (places > 0) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%0*lld", places, static_cast<long long>(fraction));
    out += ',';
    out += digits;
  }
  return out;
}

std::string PercentText(std::int64_t percent) { return std::to_string(percent) + "%"; }

std::string DurationText(std::uint32_t ms) {
  char out[48];
  if (ms >= 60000) {
    std::snprintf(out, sizeof out, "%u min %u s", ms / 60000, ms / 1000 % 60);
  } else {
    std::snprintf(out, sizeof out, "%u,%u s", ms / 1000, ms % 1000 / 100);
  }
  return out;
}

}  // namespace text
