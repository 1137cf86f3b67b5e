// The exact speed a tty's line runs at, as the kernel keeps it for the driver. A driver that
// cannot make the speed asked for may keep another without failing the call that asked
// (Linux's 8250 keeps the old speed above its UART's base rate): only reading it back tells.
#pragma once

#include <cstdint>
#include <optional>

namespace platform {

// The output speed of the tty behind fd in baud, the figure the driver set (TCGETS2's
// c_ospeed: 461,538 for an adapter that makes that of 460,800). Empty where the kernel
// keeps no figure, fd is no tty or its line has hung up; the standard speed its termios
// names is then the one to go by. errno is left as it was.
std::optional<std::uint32_t> ExactOutputSpeed(int fd);

}  // namespace platform
