// Files linked into the program image at build time (the pinpad package). They belong to
// the program, not to the operating system, so they are looked up here and not through
// platform::Platform: on Linux the assembler places them in the image, on Windows they are
// RCDATA resources of the executable. Either way the bytes stay where the image keeps them;
// nothing is copied.
#pragma once

#include <span>
#include <string>

namespace resources {

// The embedded file of that name; an empty view with a null data() when the image holds
// none.
std::span<const unsigned char> FindEmbedded(const std::string& name);

}  // namespace resources
