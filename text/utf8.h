// UTF-8, as the rest of text/ reads it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace text {

// The length of the well-formed UTF-8 sequence at text[pos] (pos < text.size()) and its code
// point in cp; 0 when the byte there starts none (a bad lead byte, a missing continuation, an
// overlong form, a surrogate, beyond U+10FFFF).
std::size_t Utf8Sequence(std::string_view text, std::size_t pos, char32_t& cp);

// text whole when it has at most bytes bytes; otherwise its start, cut between characters,
// and "…", in at most bytes bytes (just "…" when even one character does not fit).
std::string CutToBytes(std::string_view text, std::size_t bytes);

}  // namespace text
