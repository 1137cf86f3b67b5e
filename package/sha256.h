// SHA-256 (FIPS 180-4), for naming a package by its digest in --version, the version
// resource and the stand-in test. Small and self-contained: the Windows build links
// statically and no library we already carry provides it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace package {

std::array<std::uint8_t, 32> Sha256(std::string_view bytes);
// The digest as 64 lower-case hexadecimal digits.
std::string Sha256Hex(std::string_view bytes);

}  // namespace package
