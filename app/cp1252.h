// Text that comes from the pinpad is in Windows-1252; the front ends show UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace app {

// Converts Windows-1252 bytes to UTF-8. The five byte values the code page leaves
// undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) become U+FFFD, so that garbage from the device
// shows as such instead of vanishing as an invisible control character.
std::string Cp1252ToUtf8(std::string_view text);

}  // namespace app
