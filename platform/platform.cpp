/*
 * Stateless helpers: a tolerance check on line speeds and a trimmer for message text.
 */
#include "platform/platform.h"

namespace platform {

bool SpeedTaken(std::uint32_t asked, std::uint32_t reported) {
  const std::uint64_t difference = asked > reported ? asked - reported : reported - asked;
  // In 64 bits neither product wraps; 461,538 for 460,800 gives 73,800 against 1,382,400 and
  // passes.
  return difference * 100 <= std::uint64_t{asked} * kSpeedTolerancePercent;
}

std::string TrimSystemText(std::string text) {
  while (!text.empty()) {
    // Unsigned, so that UTF-8 bytes above 127 are not negative and cut as blanks.
    const auto last = static_cast<unsigned char>(text.back());
    if (last > 32 && last != '.') break;
    text.pop_back();
  }
  return text;
}

}  // namespace platform
