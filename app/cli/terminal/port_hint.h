// What a technician can do about a port that will not open or an answer that came damaged.
#pragma once

#include <cstdint>
#include <string>

#include "app/flow/notice.h"

namespace app {

// Advice shown next to the system's text when a port will not open, for the errors a
// technician can fix; empty when there is none to give.
std::string PortErrorHint(std::uint32_t error);
// The advice a technician gets after a notice, on a line of its own (a port error's, a
// damaged answer's); empty when there is none.
std::string NoticeHint(const Notice& notice);

}  // namespace app
