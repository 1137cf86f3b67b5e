// The speed a tty's line runs at, as the kernel keeps it for the driver. A driver that
// cannot make the speed asked for may keep another without failing the call that asked
// (Linux's 8250 keeps the old speed above its UART's base rate): only this read tells.
#pragma once

#include <cstdint>
#include <optional>

namespace platform {

// The output speed of the tty behind fd in baud: the exact figure the driver set where the
// kernel keeps one (TCGETS2's c_ospeed: 461,538 for an adapter that makes that of
// 460,800), otherwise the standard speed its settings name. Empty when fd is no tty, the
// line has hung up, or the speed is none of the standard ones and the kernel keeps no figure.
// errno is left as it was.
std::optional<std::uint32_t> TtyOutputSpeed(int fd);

}  // namespace platform
