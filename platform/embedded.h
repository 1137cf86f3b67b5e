// Resources linked into the program image (the pinpad package). Defined by the
// pinpad_resources library, which embeds the files at build time.
#pragma once

#include <string>

#include "platform/platform.h"

namespace platform {

// The embedded resource of that name; size 0 when the image holds none.
ResourceView LookupEmbeddedResource(const std::string& name);

}  // namespace platform
