// pinpad-sim's command-line options are parsed side by side: each side of the device takes
// its own and hands on the rest. These are the pieces they share.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace sim {

enum class OptionResult { kTaken, kNotMine, kBad };
// Yields the next command-line argument as an option's value, or nothing at the end.
using NextValue = std::function<std::optional<std::string>()>;

// For an option among names, which takes a value: fetches the value and hands it to apply.
// kNotMine for any other option; kBad, with error set, when the value is missing or apply
// refuses it.
OptionResult TakeValueOption(const std::string& option, std::initializer_list<std::string_view> names,
                             const NextValue& next, std::string& error,
                             const std::function<bool(const std::string& value)>& apply);

// A decimal count that fits 32 bits.
bool ParseCount(const std::string& text, std::uint32_t& value);
// "A:B" as two counts; ":B" may be left out, leaving b as it is.
bool ParsePair(const std::string& text, std::uint32_t& a, std::uint32_t& b);
// Comma-separated bytes: "ack", "em" or two hex digits (e.g. "ack,em,41"); at least one.
bool ParseBytes(const std::string& text, std::string& bytes);

}  // namespace sim
