// Texts with named blanks, filled in by the program: "O pinpad em {port} foi corrigido".
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace text {

// text with each "{name}" replaced by its value, every time it stands there; a value is
// never looked into for blanks of its own.
std::string Filled(std::string text, const std::vector<std::pair<std::string, std::string>>& values);

}  // namespace text
