// UTF-8 to Windows-1252: the program's texts are UTF-8, the ANSI Win32 calls (window text,
// message boxes) take Windows-1252 bytes.
#pragma once

#include <string>
#include <string_view>

namespace app::win32 {

// Every code point that Windows-1252 holds becomes its byte; any other code point, and
// every byte that is not part of well-formed UTF-8, becomes one '?'.
std::string Utf8ToWindows1252(std::string_view utf8);

}  // namespace app::win32
