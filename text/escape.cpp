#include "text/escape.h"

#include "text/utf8.h"

namespace text {
namespace {

// The zero-width characters and the direction marks hide in text that looks the same.
bool Acts(char32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || (cp >= 0x200B && cp <= 0x200F) || (cp >= 0x202A && cp <= 0x202E) ||
         (cp >= 0x2066 && cp <= 0x2069) || cp == 0x2028 || cp == 0x2029 || cp == 0xFEFF;
}

void AppendEscape(std::string& out, unsigned char byte) {
  static const char kHex[] = "0123456789ABCDEF";
  out += "\\x";
  out.push_back(kHex[byte >> 4]);
  out.push_back(kHex[byte & 15]);
}

// bytes with each byte that is not part of well-formed UTF-8, and each sequence for which
// escape(bytes, pos, cp) says so, as "\xHH" escapes; everything else as it is.
template <typename Escape>
std::string Walked(std::string_view bytes, const Escape& escape) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    char32_t cp = 0;
    const std::size_t length = Utf8Sequence(bytes, pos, cp);
    if (length == 0) {
      // One escape for the bad byte; the next byte starts afresh.
      AppendEscape(out, static_cast<unsigned char>(bytes[pos]));
      ++pos;
      continue;
    }
    if (escape(bytes, pos, cp)) {
      for (std::size_t i = 0; i < length; ++i) AppendEscape(out, static_cast<unsigned char>(bytes[pos + i]));
    } else {
      out.append(bytes.substr(pos, length));
    }
    pos += length;
  }
  return out;
}

}  // namespace

std::string WellFormed(std::string_view bytes) {
  return Walked(bytes, [](std::string_view, std::size_t, char32_t) { return false; });
}

std::string Escaped(std::string_view utf8, LineEnds lineEnds) {
  return Walked(utf8, [lineEnds](std::string_view text, std::size_t pos, char32_t cp) {
    const bool lineEnd =
        lineEnds == LineEnds::kKept && (cp == '\n' || (cp == '\r' && pos + 1 < text.size() && text[pos + 1] == '\n'));
    // A backslash that begins "\x" is escaped too, so that every "\xHH" shown is a byte that
    // was escaped, never one typed; any other backslash reads as itself (a Windows path).
    const bool typedEscape = cp == '\\' && pos + 1 < text.size() && text[pos + 1] == 'x';
    return (Acts(cp) && !lineEnd) || typedEscape;
  });
}

}  // namespace text
