// The standard line speeds and termios's names for them, both ways: what a port is asked for
// and what it says it runs at are read through the one table.
#pragma once

#include <termios.h>

#include <cstdint>

namespace platform {

// B19200 for 19200; B0 for a speed termios has no name for.
speed_t SpeedConstant(std::uint32_t baud);
// 19200 for B19200; 0 for a name outside the table.
std::uint32_t BaudOf(speed_t speed);

}  // namespace platform
