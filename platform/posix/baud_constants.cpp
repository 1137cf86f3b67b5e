/*
 * Maps baud rates to termios constants with a switch, and back by running listed rates through
 * that switch until one matches.
 */
#include "platform/posix/baud_constants.h"

#include <initializer_list>

namespace platform {

speed_t SpeedConstant(std::uint32_t baud) {
  switch (baud) {
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    case 921600: return B921600;
    default: return B0;
  }
}

std::uint32_t BaudOf(speed_t speed) {
  // A rate added to the switch must join this list too, or BaudOf returns 0 for its constant.
  for (const std::uint32_t baud :
       {1200u, 2400u, 4800u, 9600u, 19200u, 38400u, 57600u, 115200u, 230400u, 460800u, 921600u})
    if (SpeedConstant(baud) == speed) return baud;
  return 0;
}

}  // namespace platform
