// The load's progress as a technician reads it on a terminal, for one pinpad or many.
#pragma once

#include <cstdint>
#include <string>

namespace app {

// 365537 -> "365.537", as Brazilian readers write numbers.
std::string Grouped(std::int64_t value);
// "42% 153.520 de 365.537 bytes, 45,3 kB/s, faltam 0:05": the rate and the time left once
// half a second has passed; no time left once done reaches total.
std::string ProgressText(std::int64_t done, std::int64_t total, std::uint32_t elapsedMs);

}  // namespace app
