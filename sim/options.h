// Parsers for the values of pinpad-sim's options, shared by both sides of the device.
#pragma once

#include <cstdint>
#include <string>

namespace sim {

// A decimal count that fits 32 bits.
bool ParseCount(const std::string& text, std::uint32_t& value);
// "A:B" as two counts; ":B" may be left out, leaving b as it is.
bool ParsePair(const std::string& text, std::uint32_t& a, std::uint32_t& b);
// Comma-separated bytes: "ack", "em" or two hex digits (e.g. "ack,em,41"); at least one.
bool ParseBytes(const std::string& text, std::string& bytes);

}  // namespace sim
