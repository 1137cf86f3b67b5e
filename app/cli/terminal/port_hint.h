// What a technician can do about a port that will not open.
#pragma once

#include <cstdint>
#include <string>

namespace app {

// Advice shown next to the system's text when a port will not open, for the errors a
// technician can fix; empty when there is none to give.
std::string PortErrorHint(std::uint32_t error);

}  // namespace app
