// Numbers as a person in Brazil reads them, in every text we show or write for people:
// thousands grouped with a point, a decimal comma, one way of writing a percentage and a
// duration. Files for programs (JSON records, the CSV's numeric cells) keep their own
// conventions; these are for eyes.
#pragma once

#include <cstdint>
#include <string>

namespace text {

// 365537 -> "365.537"; -1200 -> "-1.200".
std::string GroupedNumber(std::int64_t value);

// 45.25 with one place -> "45,3" (rounded half away from zero); thousands grouped as above.
std::string DecimalText(double value, int places);

// 35 -> "35%": no space, as on the progress bars.
std::string PercentText(std::int64_t percent);

// 8100 -> "8,1 s"; 116000 -> "1 min 56 s".
std::string DurationText(std::uint32_t ms);

}  // namespace text
