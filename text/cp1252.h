// Windows-1252, the ANSI code page of the Windows PCs the pinpads were made for: the
// pinpad's identity texts come in it and the ANSI Win32 calls take it, while the program's
// own texts are UTF-8. One table serves both directions.
#pragma once

#include <string>
#include <string_view>

namespace cp1252 {

// Windows-1252 bytes to UTF-8. The five byte values the code page leaves undefined (0x81,
// 0x8D, 0x8F, 0x90, 0x9D) become U+FFFD, so that garbage from the device shows as such
// instead of vanishing as an invisible control character.
std::string ToUtf8(std::string_view text);

// Text from the device, converted with ToUtf8 and then made safe to show with text::Escaped:
// every control character (codes 0 to 31 and 127) becomes "\xNN", in a window as on a
// terminal, so that a device cannot put an escape sequence on the technician's terminal or
// break a line in a window, and the technician can still tell which byte came.
std::string DisplayText(std::string_view text);

// UTF-8 to Windows-1252. Every code point the code page holds becomes its byte (the five
// undefined bytes stand for the C1 controls of the same number, as in the system's own
// table); any other code point, and every byte that is not part of well-formed UTF-8,
// becomes one '?'.
std::string FromUtf8(std::string_view utf8);

}  // namespace cp1252
