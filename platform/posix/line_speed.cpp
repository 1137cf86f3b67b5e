// The kernel's own termios (asm/termbits.h) carries the exact speeds; the C library's
// <termios.h> defines a struct of the same name, so the two stay in separate files.
#include "platform/posix/line_speed.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>

namespace platform {
namespace {

// The standard speeds by their codes in c_cflag's CBAUD bits.
std::uint32_t StandardSpeed(unsigned code) {
  switch (code) {
    case B1200: return 1200;
    case B2400: return 2400;
    case B4800: return 4800;
    case B9600: return 9600;
    case B19200: return 19200;
    case B38400: return 38400;
    case B57600: return 57600;
    case B115200: return 115200;
    case B230400: return 230400;
    case B460800: return 460800;
    case B921600: return 921600;
    default: return 0;
  }
}

}  // namespace

std::optional<std::uint32_t> TtyOutputSpeed(int fd) {
  const int saved = errno;
  std::optional<std::uint32_t> speed;
#ifdef TCGETS2
  termios2 tio{};
  if (ioctl(fd, TCGETS2, &tio) == 0) {
    if (tio.c_ospeed != 0) {
      speed = tio.c_ospeed;
    } else if (const std::uint32_t standard = StandardSpeed(tio.c_cflag & CBAUD); standard != 0) {
      speed = standard;
    }
  }
#else
  termios tio{};
  if (ioctl(fd, TCGETS, &tio) == 0) {
    if (const std::uint32_t standard = StandardSpeed(tio.c_cflag & CBAUD); standard != 0) speed = standard;
  }
#endif
  errno = saved;
  return speed;
}

}  // namespace platform
