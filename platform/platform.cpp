/*
 * Strips system message endings bytewise from the back.
 */
#include "platform/platform.h"

namespace platform {

std::string TrimSystemText(std::string text) {
  while (!text.empty()) {
    // Unsigned keeps UTF-8 bytes above 127 from comparing as negative and being cut.
    const auto last = static_cast<unsigned char>(text.back());
    if (last > 32 && last != '.') break;
    text.pop_back();
  }
  return text;
}

}  // namespace platform
