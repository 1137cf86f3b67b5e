#include "platform/posix/low_latency.h"

#include <sys/ioctl.h>

#include <cerrno>

namespace platform {
namespace {

class SystemCalls final : public SerialInfoCalls {
 public:
  int Get(int fd, serial_struct& info) override { return ioctl(fd, TIOCGSERIAL, &info); }
  int Set(int fd, const serial_struct& info) override { return ioctl(fd, TIOCSSERIAL, &info); }
};

constexpr int kLowLatency = static_cast<int>(ASYNC_LOW_LATENCY);

// errno is the caller's: a refusal here is no failure of the open that asked.
class KeepErrno {
 public:
  KeepErrno() : saved_(errno) {}
  ~KeepErrno() { errno = saved_; }
  KeepErrno(const KeepErrno&) = delete;
  KeepErrno& operator=(const KeepErrno&) = delete;

 private:
  int saved_;
};

// Constant-initialised, so that a signal handler may use it before anything else has.
constinit SystemCalls gSystemCalls;

}  // namespace

SerialInfoCalls& SystemSerialInfoCalls() { return gSystemCalls; }

bool RequestLowLatency(SerialInfoCalls& calls, int fd) {
  KeepErrno keep;
  serial_struct info{};
  if (calls.Get(fd, info) != 0) return false;
  if ((info.flags & kLowLatency) != 0) return false;
  info.flags |= kLowLatency;
  return calls.Set(fd, info) == 0;
}

void RestoreLatency(SerialInfoCalls& calls, int fd) {
  KeepErrno keep;
  serial_struct info{};
  if (calls.Get(fd, info) != 0) return;
  info.flags &= ~kLowLatency;
  calls.Set(fd, info);
}

// Nothing but ioctl and errno on this path, both fit for a signal handler.
void RestoreLatencyNow(int fd) { RestoreLatency(gSystemCalls, fd); }

}  // namespace platform
