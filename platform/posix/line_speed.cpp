// The kernel's own termios (asm/termbits.h) carries the exact speeds; the C library's
// <termios.h> defines a struct of the same name, so the two stay in separate files.
#include "platform/posix/line_speed.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>

namespace platform {

std::optional<std::uint32_t> ExactOutputSpeed(int fd) {
#ifdef TCGETS2
  const int saved = errno;
  termios2 tio{};
  const bool read = ioctl(fd, TCGETS2, &tio) == 0;
  errno = saved;
  if (read && tio.c_ospeed != 0) return tio.c_ospeed;
#else
  static_cast<void>(fd);
#endif
  return std::nullopt;
}

}  // namespace platform
