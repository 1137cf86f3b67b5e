#include "platform/posix/system_log.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace platform {
namespace {

// Closed on every way out of a send.
class Socket {
 public:
  Socket() : fd_(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

std::string Reason(int error) { return TrimSystemText(std::generic_category().message(error)); }

}  // namespace

std::string SystemLogDatagram(SystemLogSeverity severity, const std::tm& local, long processId,
                              const std::string& fields) {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const int priority = LOG_USER | (severity == SystemLogSeverity::kError ? LOG_ERR : LOG_INFO);
  const int month = local.tm_mon >= 0 && local.tm_mon < 12 ? local.tm_mon : 0;
  char head[96];
  std::snprintf(head, sizeof head, "<%d>%s %2d %02d:%02d:%02d %s[%ld]: @cee:", priority, kMonths[month], local.tm_mday,
                local.tm_hour, local.tm_min, local.tm_sec, kSystemLogIdentifier, processId);
  return head + fields;
}

bool SendSystemLogEntry(SystemLogSeverity severity, const std::string& fields, std::string& reason,
                        const char* socketPath, std::uint32_t waitMs) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  const std::string datagram = SystemLogDatagram(severity, local, static_cast<long>(::getpid()), fields);

  const Socket socket;
  if (socket.fd() < 0) {
    reason = Reason(errno);
    return false;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (std::strlen(socketPath) >= sizeof address.sun_path) {
    reason = Reason(ENAMETOOLONG);
    return false;
  }
  std::strncpy(address.sun_path, socketPath, sizeof address.sun_path - 1);
  // Connected, the socket is writable only while the service's queue has room: poll waits
  // for exactly that.
  if (::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    reason = Reason(errno);
    return false;
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  for (;;) {
    if (::send(socket.fd(), datagram.data(), datagram.size(), MSG_DONTWAIT | MSG_NOSIGNAL) >= 0) return true;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      reason = Reason(errno);
      return false;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      reason = Reason(ETIMEDOUT);
      return false;
    }
    pollfd wait{socket.fd(), POLLOUT, 0};
    if (::poll(&wait, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) {
      reason = Reason(errno);
      return false;
    }
  }
}

}  // namespace platform
