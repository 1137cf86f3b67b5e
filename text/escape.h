// The one way text from outside (a pinpad, the system's device names, a process's name, a
// file's name or content) is shown: on a terminal, in a run log, in a window, in a box, in a
// report. Such text is data, never markup: nothing in it may move a cursor, write a
// clipboard, end a line, turn the text around or hide what follows.
#pragma once

#include <string>
#include <string_view>

namespace text {

// Whether a line feed in the text is the line's own end (a box's text of several lines) or
// a byte to be shown like any other control.
enum class LineEnds { kEscaped, kKept };

// UTF-8 text with every byte that could act instead of being read turned into "\xHH" (two
// upper-case hex digits, one escape per byte, so the technician can still tell which bytes
// came): the C0 controls (with kKept, all but a line feed, and a carriage return right before
// one), a backslash followed by "x" (so that every "\xHH" shown stands for one byte that was
// escaped, while a Windows path keeps its backslashes), DEL, the C1 controls
// U+0080 to U+009F, the zero-width characters and direction marks (U+200B to U+200F,
// U+FEFF), the bidirectional embeddings, overrides and isolates (U+202A to U+202E, U+2066 to
// U+2069), the line and paragraph separators (U+2028, U+2029) and every byte that is not
// part of well-formed UTF-8. Everything else is kept as it is.
std::string Escaped(std::string_view utf8, LineEnds lineEnds = LineEnds::kEscaped);

// The bytes as they came where they are UTF-8, controls and backslashes included; each byte
// that is not part of well-formed UTF-8 as the four characters "\xHH". For formats that hold
// UTF-8 only (JSON), where a text must be kept as close to what came as they allow.
std::string WellFormed(std::string_view bytes);

}  // namespace text
