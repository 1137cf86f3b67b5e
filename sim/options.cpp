/*
 * Turns option text into numbers and byte strings, answering false for text that does not fit;
 * ParsePair splits at the colon and relies on ParseCount for each half.
 */
#include "sim/options.h"

#include "sim/control_bytes.h"

#include <algorithm>
#include <cstdlib>

namespace sim {

bool ParseCount(const std::string& text, std::uint32_t& value) {
  // strtoul reads empty text as 0 with end on the terminator, so it would pass the check below.
  if (text.empty()) return false;
  char* end = nullptr;
  const unsigned long n = std::strtoul(text.c_str(), &end, 10);
  if (*end != '\0' || n > 0xFFFFFFFFul) return false;
  value = static_cast<std::uint32_t>(n);
  return true;
}

bool ParsePair(const std::string& text, std::uint32_t& a, std::uint32_t& b) {
  const std::size_t colon = text.find(':');
  if (colon == std::string::npos) return ParseCount(text, a);
  return ParseCount(text.substr(0, colon), a) && ParseCount(text.substr(colon + 1), b);
}

bool ParseBytes(const std::string& text, std::string& bytes) {
  bytes.clear();
  std::size_t at = 0;
  // at may equal the size once, so "41," yields an empty last item and is refused.
  while (at <= text.size()) {
    const std::size_t comma = std::min(text.find(',', at), text.size());
    const std::string item = text.substr(at, comma - at);
    if (item == "ack") {
      bytes.push_back(control::kAck);
    } else if (item == "em") {
      bytes.push_back(control::kEm);
    } else {
      char* end = nullptr;
      const unsigned long value = std::strtoul(item.c_str(), &end, 16);
      if (item.empty() || *end != '\0' || value > 0xFF) return false;
      bytes.push_back(static_cast<char>(value));
    }
    at = comma + 1;
  }
  return !bytes.empty();
}

}  // namespace sim
