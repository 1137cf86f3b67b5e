#include "text/escape.h"

namespace text {
namespace {

// The length of the well-formed UTF-8 sequence at text[pos] and its code point; 0 when the
// byte there starts none (bad lead byte, missing continuation, overlong form, surrogate,
// beyond U+10FFFF).
std::size_t Sequence(std::string_view text, std::size_t pos, char32_t& cp) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  std::size_t length;
  char32_t min;
  if (lead < 0x80) {
    cp = lead;
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, cp = lead & 0x1F, min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, cp = lead & 0x0F, min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, cp = lead & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (pos + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[pos + i]);
    if ((next & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (next & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return length;
}

bool Acts(char32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || (cp >= 0x202A && cp <= 0x202E) ||
         (cp >= 0x2066 && cp <= 0x2069) || cp == 0x2028 || cp == 0x2029;
}

void AppendEscape(std::string& out, unsigned char byte) {
  static const char kHex[] = "0123456789ABCDEF";
  out += "\\x";
  out.push_back(kHex[byte >> 4]);
  out.push_back(kHex[byte & 15]);
}

}  // namespace

std::string Escaped(std::string_view utf8, LineEnds lineEnds) {
  std::string out;
  out.reserve(utf8.size());
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    char32_t cp = 0;
    const std::size_t length = Sequence(utf8, pos, cp);
    if (length == 0) {
      // One escape for the bad byte; the next byte starts afresh.
      AppendEscape(out, static_cast<unsigned char>(utf8[pos]));
      ++pos;
      continue;
    }
    const bool lineEnd = lineEnds == LineEnds::kKept &&
                         (cp == '\n' || (cp == '\r' && pos + 1 < utf8.size() && utf8[pos + 1] == '\n'));
    if (Acts(cp) && !lineEnd) {
      for (std::size_t i = 0; i < length; ++i) AppendEscape(out, static_cast<unsigned char>(utf8[pos + i]));
    } else {
      out.append(utf8.substr(pos, length));
    }
    pos += length;
  }
  return out;
}

}  // namespace text
