// Bytes as upper-case hex pairs separated by blanks ("02 4D 30"), for messages that show
// what went over the line.
#pragma once

#include <string>
#include <string_view>

namespace testing_hex {

inline std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (!out.empty()) out += ' ';
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

}  // namespace testing_hex
