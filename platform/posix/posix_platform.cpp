#include "platform/posix/posix_platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <locale.h>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/posix/baud_constants.h"
#include "platform/posix/line_speed.h"
#include "platform/posix/system_log.h"

namespace platform {
namespace {

thread_local int tLastError = 0;

// The open ports again, where a signal handler can reach them: a fixed table of
// lock-free slots. A slot's fd is -1 when free and -2 while its settings are being
// written; the handler takes only published slots.
struct OpenSlot {
  std::atomic<int> fd{-1};
  termios saved{};
  char path[256]{};  // for lifting exclusive mode through a fresh descriptor after a hang-up
  bool lowLatency = false;
};
OpenSlot gOpenSlots[64];
static_assert(std::atomic<int>::is_always_lock_free);

// Both return false when the table has no place for, or no longer holds, the port.
bool Publish(int fd, const termios& saved, const std::string& path, bool lowLatency) {
  for (OpenSlot& slot : gOpenSlots) {
    int expected = -1;
    if (!slot.fd.compare_exchange_strong(expected, -2)) continue;
    slot.saved = saved;
    // A path too long for the slot is left empty: only the lift after a hang-up needs it.
    slot.path[0] = '\0';
    if (path.size() < sizeof slot.path) std::memcpy(slot.path, path.c_str(), path.size() + 1);
    slot.lowLatency = lowLatency;
    slot.fd.store(fd);
    return true;
  }
  return false;
}

bool Withdraw(int fd) {
  for (OpenSlot& slot : gOpenSlots) {
    int expected = fd;
    if (slot.fd.compare_exchange_strong(expected, -1)) return true;
  }
  return false;
}

// Owns a descriptor until released, so that no failure path of OpenPort leaks one.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

tcflag_t SizeFlag(std::uint8_t byteSize) {
  switch (byteSize) {
    case 5: return CS5;
    case 6: return CS6;
    case 7: return CS7;
    default: return CS8;
  }
}

// How long a speed change or a close waits for written bytes to leave: far more than the
// longest packet needs at 19,200 baud, and short enough that a line whose output never
// drains (a stopped adapter) does not hold the program.
constexpr std::uint32_t kDrainLimitMs = 200;

void SleepMs(std::uint32_t ms) {
  timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

void SleepUs(std::uint64_t us) {
  timespec ts{static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000) * 1000L};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

// How long count bytes take on the line at the port's output speed: 10 bits a byte (start,
// 8 data, stop). 0 when the speed cannot be read.
std::uint64_t WireUs(int fd, int count) {
  termios tio{};
  if (tcgetattr(fd, &tio) != 0) return 0;
  const std::uint32_t baud = BaudOf(cfgetospeed(&tio));
  if (baud == 0 || count <= 0) return 0;
  return static_cast<std::uint64_t>(count) * 10u * 1000000u / baud;
}

// Converts text in the codeset of the current locale to UTF-8; bytes iconv cannot
// convert become '?', so a message is never lost whole.
std::string LocaleToUtf8(const std::string& text) {
  const char* codeset = nl_langinfo(CODESET);
  if (codeset == nullptr || std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "ANSI_X3.4-1968") == 0) {
    return text;
  }
  iconv_t cd = iconv_open("UTF-8", codeset);
  if (cd == reinterpret_cast<iconv_t>(-1)) return text;
  std::string out;
  std::vector<char> input(text.begin(), text.end());
  char* in = input.data();
  size_t inLeft = input.size();
  char buffer[256];
  while (inLeft > 0) {
    char* outPtr = buffer;
    size_t outLeft = sizeof buffer;
    const size_t rc = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    out.append(buffer, static_cast<size_t>(outPtr - buffer));
    if (rc == static_cast<size_t>(-1) && errno != E2BIG) {
      out.push_back('?');
      ++in;
      --inLeft;
    }
  }
  iconv_close(cd);
  return out;
}

bool ReadSysAttribute(const std::string& path, std::string& value) {
  std::ifstream in(path);
  if (!in) return false;
  std::getline(in, value);
  return true;
}

// A sysfs attribute's value, or empty when it is not there.
std::string SysAttribute(const std::filesystem::path& path) {
  std::string value;
  if (!ReadSysAttribute(path.string(), value)) return {};
  while (!value.empty() && (value.back() == '\n' || value.back() == ' ')) value.pop_back();
  return value;
}

// ttyS2 sorts before ttyS10: names are compared by prefix, then by number. The number is
// compared as digits (fewer significant digits first), so a name with more digits than any
// integer holds still sorts, instead of failing the whole list.
bool NaturalLess(const std::string& a, const std::string& b) {
  auto split = [](const std::string& s) {
    std::size_t digits = s.size();
    while (digits > 0 && s[digits - 1] >= '0' && s[digits - 1] <= '9') --digits;
    std::size_t significant = digits;
    while (significant + 1 < s.size() && s[significant] == '0') ++significant;
    return std::make_tuple(std::string_view(s).substr(0, digits), s.size() - significant,
                           std::string_view(s).substr(significant));
  };
  const auto left = split(a);
  const auto right = split(b);
  return left != right ? left < right : a < b;
}

// A device named twice (a symbolic link and its target, say) stays in the list once, under
// the name that came first: probed under both names, the second open would find the port
// held, by this very program. Only the names from index `from` on are looked at; a name
// that is not a device now (a link whose target is not there yet) is kept as it is.
void DropRepeatedDevices(std::vector<std::string>& names, std::size_t from) {
  std::vector<dev_t> seen;
  std::size_t kept = from;
  for (std::size_t i = from; i < names.size(); ++i) {
    struct stat st {};
    if (stat(names[i].c_str(), &st) == 0 && S_ISCHR(st.st_mode)) {
      if (std::find(seen.begin(), seen.end(), st.st_rdev) != seen.end()) continue;
      seen.push_back(st.st_rdev);
    }
    if (kept != i) names[kept] = std::move(names[i]);
    ++kept;
  }
  names.resize(kept);
}

// Lifts exclusive mode from the port behind fd and closes fd. Exclusive mode belongs to the
// tty, not to the descriptor: left set, it bars the port to everyone else for as long as
// the tty lives (a pseudo-terminal's lives as long as its device end). A descriptor the
// line hung up on (TIOCVHANGUP) takes no ioctl any more, so the lift then goes through a
// fresh descriptor of the same path, opened while ours still holds the lock, so that no
// other program can have taken the port in between. The system refuses that open (EBUSY)
// to a process without CAP_SYS_ADMIN while the mode is set: the port then stays barred
// until the tty goes away, a real port's once its last holder closes it, a
// pseudo-terminal's with its device end. Async-signal-safe: a stop's handler calls it.
void LiftExclusiveAndClose(int fd, const char* path) {
  if (ioctl(fd, TIOCNXCL) != 0 && errno == EIO && path != nullptr && path[0] != '\0') {
    const int fresh = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fresh >= 0) {
      ioctl(fresh, TIOCNXCL);
      close(fresh);
    }
  }
  close(fd);
}

// Whether the process has the device node among its open files, under whatever name it
// opened it by: the same device (st_rdev) on the same node (st_dev, the file system the
// node is on). A zombie has no open files left, and a process that has ended none at all.
bool HasOpen(std::uint32_t pid, const struct stat& wanted) {
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  DIR* open = opendir(fds.c_str());
  if (open == nullptr) return false;  // another user's process, or one that has just ended
  bool found = false;
  while (!found) {
    const dirent* fd = readdir(open);
    if (fd == nullptr) break;
    if (fd->d_name[0] == '.') continue;
    struct stat st {};
    // stat follows the link to the open file itself, whatever name it was opened by. The
    // device number alone is not enough: a second devpts instance (a container's, a
    // chroot's) numbers its terminals from 0 again, so the node's file system must match too.
    found = stat((fds + "/" + fd->d_name).c_str(), &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == wanted.st_rdev &&
            st.st_dev == wanted.st_dev;
  }
  closedir(open);
  return found;
}

}  // namespace

PosixPlatform::PosixPlatform() {
  if (const char* folder = std::getenv(kSysClassTtyVariable)) sysClassTty_ = folder;
}

std::uint32_t PosixPlatform::TickCount() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const std::uint64_t ms =
      static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
  return static_cast<std::uint32_t>(ms);
}

std::vector<int> PosixPlatform::OwnPorts() {
  const std::thread::id self = std::this_thread::get_id();
  std::vector<int> own;
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& [fd, open] : openFds_)
    if (open.owner == self) own.push_back(fd);
  return own;
}

std::size_t PosixPlatform::PortsWatchedBySleep() { return OwnPorts().size(); }

void PosixPlatform::Sleep(std::uint32_t ms) {
  const std::vector<int> own = ms > 0 ? std::vector<int>() : OwnPorts();
  if (own.empty()) {
    SleepMs(ms > 0 ? ms : 1);
    return;
  }
  // A zero sleep waits for input on an open port, at most a millisecond, instead of
  // yielding: the loops that sleep 0 between reads then cost no CPU and still see each
  // byte as soon as it comes. Only this thread's ports: another worker's pinpad must not
  // turn this wait into a spin. A port another thread closes meanwhile is seen as
  // POLLNVAL, which ends in a plain sleep.
  std::vector<pollfd> fds;
  for (int fd : own) fds.push_back(pollfd{fd, POLLIN, 0});
  const int rc = poll(fds.data(), fds.size(), 1);
  if (rc <= 0) return;
  for (const pollfd& p : fds) {
    // A hung-up line is "readable" for ever; fall back to a plain sleep for it.
    if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) {
      SleepMs(1);
      return;
    }
  }
}

void PosixPlatform::Fail(int error) { tLastError = error; }

PortHandle PosixPlatform::OpenPort(const std::string& name) {
  Fd fd(open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) {
    Fail(errno);
    return kInvalidHandle;
  }
  if (!isatty(fd.get())) {
    Fail(ENOTTY);
    return kInvalidHandle;
  }
  // Exclusive mode bars everyone but a process with CAP_SYS_ADMIN, whose open above got
  // through: such a port is another program's, and is left before anything touches it.
  // Only the descriptor goes: a close that is not the tty's last lifts no exclusive mode and
  // restores no settings, so the holder keeps both.
  int exclusive = 0;
  if (ioctl(fd.get(), TIOCGEXCL, &exclusive) == 0 && exclusive != 0) {
    Fail(EBUSY);
    return kInvalidHandle;
  }
  // Windows opens a COM port without sharing; two locks give the same here. The flock
  // holds against every program that locks (root included); TIOCEXCL against the rest.
  if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    Fail(errno == EWOULDBLOCK ? EBUSY : errno);
    return kInvalidHandle;
  }
  termios saved{};
  if (tcgetattr(fd.get(), &saved) != 0) {
    Fail(errno);
    return kInvalidHandle;
  }
  // Each acknowledgement would otherwise wait for an adapter's latency timer; a port that
  // has no such mode (a pseudo-terminal) is used as it is.
  const bool lowLatency = RequestLowLatency(*serialInfo_, fd.get());
  // Published before exclusive mode is set, so that a stop arriving in between still
  // finds the port and lifts it.
  const bool published = Publish(fd.get(), saved, name, lowLatency);
  if (ioctl(fd.get(), TIOCEXCL) != 0) {
    Fail(errno);
    if (published) Withdraw(fd.get());
    if (lowLatency) RestoreLatency(*serialInfo_, fd.get());
    return kInvalidHandle;
  }
  // What the line delivered before this open belongs to whoever had the port before (an
  // EOT that answered an earlier probe, say): read now, it would pass for an answer to
  // what this program is about to send.
  tcflush(fd.get(), TCIFLUSH);
  const int result = fd.release();
  std::lock_guard<std::mutex> lock(mutex_);
  openFds_[result] = PortState{std::this_thread::get_id(), saved, published, name, lowLatency};
  return result;
}

// Async-signal-safe: atomics, tcsetattr, ioctl, flock and close only.
void ReleaseOpenPortsNow() {
  for (OpenSlot& slot : gOpenSlots) {
    const int fd = slot.fd.load();
    if (fd < 0) continue;
    int expected = fd;
    if (!slot.fd.compare_exchange_strong(expected, -1)) continue;
    tcsetattr(fd, TCSANOW, &slot.saved);
    if (slot.lowLatency) RestoreLatencyNow(fd);
    LiftExclusiveAndClose(fd, slot.path);
  }
}

// Waits until the bytes written have left the driver, or until limitMs pass: tcdrain would
// wait without end on a line whose output never drains.
void PosixPlatform::Drain(int fd, std::uint32_t limitMs) {
  const std::uint32_t start = TickCount();
  for (;;) {
    int queued = 0;
    if (ioctl(fd, TIOCOUTQ, &queued) != 0 || queued <= 0) return;
    if (ElapsedMs(start, TickCount()) >= limitMs) return;
    SleepMs(1);
  }
}

bool PosixPlatform::ConfigurePort(PortHandle handle, const LineSettings& settings) {
  const int fd = static_cast<int>(handle);
  // A speed termios has no constant for would leave the line at whatever speed it had.
  const speed_t speed = SpeedConstant(settings.baudRate);
  if (speed == B0) {
    Fail(EINVAL);
    return false;
  }
  termios tio{};
  if (tcgetattr(fd, &tio) != 0) {
    Fail(errno);
    return false;
  }
  // The Windows driver always moves bytes unchanged; a tty must be told to: no line
  // editing, echo, signals or newline translation, or binary packets would be mangled.
  cfmakeraw(&tio);
  tio.c_cflag |= CLOCAL | CREAD;
  // No flow control, whatever another program left: the pinpad never gives the signal or
  // the XON a write would then wait for. cfmakeraw clears IXON only. The modem lines (DTR,
  // RTS) stay as the driver has them.
  tio.c_cflag &= ~tcflag_t{CRTSCTS};
  tio.c_iflag &= ~tcflag_t{IXON | IXOFF | IXANY};
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  // The masks as tcflag_t before they are inverted: ~ of the int constants is negative.
  tio.c_cflag = (tio.c_cflag & ~tcflag_t{CSIZE}) | SizeFlag(settings.byteSize);
  tio.c_cflag &= ~tcflag_t{PARENB | PARODD | CMSPAR};
  switch (settings.parity) {
    case 1: tio.c_cflag |= PARENB | PARODD; break;
    case 2: tio.c_cflag |= PARENB; break;
    case 3: tio.c_cflag |= PARENB | PARODD | CMSPAR; break;
    case 4: tio.c_cflag |= PARENB | CMSPAR; break;
    default: break;
  }
  if (settings.stopBits == 0) {
    tio.c_cflag &= ~tcflag_t{CSTOPB};
  } else {
    tio.c_cflag |= CSTOPB;
  }
  // Bytes still in the driver were written at the old speed and must leave at it.
  Drain(fd, kDrainLimitMs);
  if (cfsetspeed(&tio, speed) != 0 || tcsetattr(fd, TCSANOW, &tio) != 0) {
    Fail(errno);
    return false;
  }
  // tcsetattr succeeds when any of the settings took: a driver at its limit (8250 above
  // its base rate) keeps the old speed without a word, and only the read-back tells.
  const std::optional<std::uint32_t> taken = LineSpeed(handle);
  if (!taken) {
    Fail(EIO);  // the tty took settings a moment ago and now tells nothing: its line hung up
    return false;
  }
  if (!SpeedTaken(settings.baudRate, *taken)) {
    Fail(EINVAL);
    return false;
  }
  return true;
}

std::optional<std::uint32_t> PosixPlatform::LineSpeed(PortHandle handle) {
  const int fd = static_cast<int>(handle);
  if (const std::optional<std::uint32_t> exact = ExactOutputSpeed(fd)) return exact;
  const int saved = errno;
  termios tio{};
  const bool read = tcgetattr(fd, &tio) == 0;
  errno = saved;
  const std::uint32_t baud = read ? BaudOf(cfgetospeed(&tio)) : 0;
  if (baud == 0) return std::nullopt;
  return baud;
}

std::optional<std::uint32_t> PosixPlatform::SpeedLimit(PortHandle handle) {
  // A UART's base rate (its clock over 16) is the highest speed its divisor makes. Other
  // drivers leave the type unknown and fill the field with something else, or nothing (a
  // modem-class device puts its current speed there).
  const int saved = errno;
  serial_struct info{};
  const bool uart =
      serialInfo_->Get(static_cast<int>(handle), info) == 0 && info.type != PORT_UNKNOWN && info.baud_base > 0;
  errno = saved;
  if (!uart) return std::nullopt;
  return static_cast<std::uint32_t>(info.baud_base);
}

std::uint32_t PosixPlatform::QueuedCount(PortHandle handle) {
  int queued = 0;
  if (ioctl(static_cast<int>(handle), FIONREAD, &queued) != 0 || queued < 0) return 0;
  return static_cast<std::uint32_t>(queued);
}

std::uint32_t PosixPlatform::ReadPort(PortHandle handle, void* buffer, std::uint32_t count) {
  const ssize_t n = read(static_cast<int>(handle), buffer, count);
  if (n < 0) {
    Fail(errno);
    return 0;
  }
  return static_cast<std::uint32_t>(n);
}

std::uint32_t PosixPlatform::ReadPortWithin(PortHandle handle, void* buffer, std::uint32_t count,
                                            std::uint32_t limitMs) {
  const int fd = static_cast<int>(handle);
  const std::uint32_t start = TickCount();
  for (;;) {
    const std::uint32_t elapsed = ElapsedMs(start, TickCount());
    pollfd p{fd, POLLIN, 0};
    const int rc = poll(&p, 1, elapsed >= limitMs ? 0 : static_cast<int>(limitMs - elapsed));
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) {
      Fail(errno);
      return 0;
    }
    if (rc == 0) return 0;
    const bool hungUp = (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
    // What came before a hang-up is still there to be read.
    const ssize_t n = (p.revents & POLLIN) != 0 ? read(fd, buffer, count) : 0;
    if (n > 0) return static_cast<std::uint32_t>(n);
    if (n < 0 && errno != EAGAIN && errno != EINTR) {
      Fail(errno);
      return 0;
    }
    // A hung-up line is "readable" for ever and gives nothing: the caller asks PortGone.
    if (hungUp) return 0;
    // Readable, and yet nothing to read (another reader took it): wait on for the rest.
    if (ElapsedMs(start, TickCount()) >= limitMs) return 0;
  }
}

std::uint32_t PosixPlatform::WritePort(PortHandle handle, const void* data, std::uint32_t count) {
  return WritePortWithin(handle, data, count, kWriteTimeoutMs);
}

std::uint32_t PosixPlatform::WritePortWithin(PortHandle handle, const void* data, std::uint32_t count,
                                             std::uint32_t limitMs) {
  const int fd = static_cast<int>(handle);
  const auto* bytes = static_cast<const unsigned char*>(data);
  std::uint32_t written = 0;
  const std::uint32_t start = TickCount();
  while (written < count) {
    const ssize_t n = write(fd, bytes + written, count - written);
    if (n > 0) {
      written += static_cast<std::uint32_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) {
      Fail(errno);
      break;
    }
    const std::uint32_t elapsed = ElapsedMs(start, TickCount());
    if (elapsed >= limitMs) break;
    pollfd p{fd, POLLOUT, 0};
    poll(&p, 1, static_cast<int>(limitMs - elapsed));
  }
  return written;
}

std::uint32_t PosixPlatform::WritePortHoldingLast(PortHandle handle, const void* data, std::uint32_t count,
                                                  std::uint32_t& queuedBeforeLast) {
  queuedBeforeLast = 0;
  if (count == 0) return 0;
  const int fd = static_cast<int>(handle);
  const std::uint32_t head = WritePort(handle, data, count - 1);
  if (head < count - 1) return head;
  // The driver's queue is watched, sleeping through most of its wire time and then in short
  // steps, so that the last byte finds the line still busy. tcdrain is not used: some
  // drivers return from it a jiffy, or a poll of the adapter, after the line went idle.
  const std::uint32_t start = TickCount();
  int queued = 0;
  while (ioctl(fd, TIOCOUTQ, &queued) == 0 && queued > 0) {
    if (ElapsedMs(start, TickCount()) >= kWriteTimeoutMs) break;
    const std::uint64_t us = WireUs(fd, queued);
    SleepUs(us > 2000 ? us - 1000 : 100);
  }
  queuedBeforeLast = QueuedCount(handle);
  return head + WritePort(handle, static_cast<const unsigned char*>(data) + head, 1);
}

bool PosixPlatform::PortGone(PortHandle handle) {
  pollfd p{static_cast<int>(handle), POLLIN, 0};
  if (poll(&p, 1, 0) < 0) {
    Fail(errno);
    return false;
  }
  if (p.revents & POLLNVAL) {
    Fail(EBADF);
    return true;
  }
  if (p.revents & (POLLHUP | POLLERR)) {
    Fail(EIO);  // what a read of the hung-up tty reports
    return true;
  }
  return false;
}

void PosixPlatform::ClosePort(PortHandle handle) {
  const int fd = static_cast<int>(handle);
  PortState state;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto open = openFds_.find(fd);
    if (open == openFds_.end()) return;
    state = open->second;
    openFds_.erase(open);
  }
  // Detection opens every port, a terminal in use by someone else included: each is left
  // with the settings it had, once the last bytes have left at the speed they were
  // written at.
  Drain(fd, kDrainLimitMs);
  tcsetattr(fd, TCSANOW, &state.saved);
  if (state.lowLatency) RestoreLatency(*serialInfo_, fd);
  // The port stays where a stop can reach it until it is restored; a stop that took it
  // meanwhile lifts its exclusive mode and closes it itself.
  if (!state.published || Withdraw(fd)) LiftExclusiveAndClose(fd, state.path.c_str());
}

void PosixPlatform::ListPorts(std::vector<std::string>& names) {
  const std::size_t first = names.size();
  std::vector<std::string> found;
  if (DIR* dir = opendir(sysClassTty_.c_str())) {
    while (const dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      const bool usb = name.rfind("ttyUSB", 0) == 0 || name.rfind("ttyACM", 0) == 0;
      const bool uart = name.rfind("ttyS", 0) == 0;
      if (!usb && !uart) continue;
      const std::string base = sysClassTty_ + "/" + name;
      struct stat st {};
      if (stat((base + "/device").c_str(), &st) != 0) continue;
      if (uart) {
        // The kernel makes ttyS0..ttyS31 whether or not a UART is there; type 0 is none.
        std::string type;
        if (!ReadSysAttribute(base + "/type", type) || std::atoi(type.c_str()) == 0) continue;
      }
      found.push_back("/dev/" + name);
    }
    closedir(dir);
  }
  std::sort(found.begin(), found.end(), NaturalLess);
  names.insert(names.end(), found.begin(), found.end());

  if (const char* extra = std::getenv(kExtraPortsVariable)) {
    std::string list = extra;
    size_t start = 0;
    while (start <= list.size()) {
      const size_t end = std::min(list.find(':', start), list.size());
      if (end > start) names.push_back(list.substr(start, end - start));
      start = end + 1;
    }
  }
  DropRepeatedDevices(names, first);
}

std::optional<std::uint32_t> PosixPlatform::InputHoldMs(PortHandle handle, const std::string& /*port*/) {
  const int fd = static_cast<int>(handle);
  serial_struct info{};
  if (serialInfo_->Get(fd, info) == 0 && (info.flags & static_cast<int>(ASYNC_LOW_LATENCY)) != 0) return 1;
  // The device end of a Unix 98 pseudo-terminal (majors 136 to 143): what the other end
  // writes is readable at once.
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && ::major(st.st_rdev) >= 136 && ::major(st.st_rdev) <= 143) return 0;
  return std::nullopt;
}

PortDescription PosixPlatform::DescribePort(const std::string& port) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // /dev/ttyUSB0, or where a link such as /dev/serial/by-id/... leads; a name with nothing
  // behind it now is looked up as it stands.
  fs::path device = fs::canonical(port, ec);
  if (ec) device = fs::path(port);
  const fs::path entry = fs::path(sysClassTty_) / device.filename() / "device";
  PortDescription description;
  const fs::path node = fs::canonical(entry, ec);
  if (ec) return description;  // not a tty with a device behind it (a pseudo-terminal)
  // Since Linux 6.5 a UART's tty hangs from the kernel's own port and controller devices
  // (bus serial-base, drivers "port" and "ctrl"), which every UART has: the driver that
  // tells something is the one of the device above them (serial8250, the PNP "serial").
  fs::path owner = node;
  while (owner.has_relative_path() && fs::read_symlink(owner / "subsystem", ec).filename() == "serial-base")
    owner = owner.parent_path();
  const fs::path driver = fs::read_symlink(owner / "driver", ec);
  if (!ec) description.driver = driver.filename().string();
  // The USB device is the first folder up the tree with a vendor ID: above the interface a
  // USB-serial port or a modem-class device hangs from.
  for (fs::path folder = node; folder.has_relative_path(); folder = folder.parent_path()) {
    if (!fs::exists(folder / "idVendor", ec)) continue;
    description.usbVendorId = SysAttribute(folder / "idVendor");
    description.usbProductId = SysAttribute(folder / "idProduct");
    description.manufacturer = SysAttribute(folder / "manufacturer");
    description.product = SysAttribute(folder / "product");
    description.serialNumber = SysAttribute(folder / "serial");
    break;
  }
  return description;
}

std::string PosixPlatform::StableName(const std::string& port) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path device = fs::canonical(port, ec);
  if (ec) return {};
  // Several links may lead there (one per interface name udev knows): the first in name
  // order, so that the same one is said every time.
  std::vector<std::string> links;
  for (fs::directory_iterator it(serialById_, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code linkError;
    if (it->is_symlink(linkError) && fs::canonical(it->path(), linkError) == device && !linkError)
      links.push_back(it->path().string());
  }
  std::sort(links.begin(), links.end());
  return links.empty() ? std::string() : links.front();
}

std::optional<PortHolder> PosixPlatform::HolderOf(const std::string& port) {
  struct stat wanted {};
  if (stat(port.c_str(), &wanted) != 0 || !S_ISCHR(wanted.st_mode)) return std::nullopt;
  const std::uint32_t self = static_cast<std::uint32_t>(getpid());
  auto named = [](std::uint32_t pid) {
    // Whole: a process may name itself with a line feed in it. The kernel ends it with one.
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm", std::ios::binary);
    std::string name((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!name.empty() && name.back() == '\n') name.pop_back();
    return PortHolder{name, pid};
  };
  // The lock that refused the open names its owner: the one to ask first, since several
  // processes may have the port open (a terminal emulator's helper, a test's own end). The
  // lock keeps the pid of the process that took it, which may have ended since (a zombie,
  // or gone) while a child it forked holds the port: it is named only while the port is
  // still among its open files, and otherwise the scan below finds who holds it.
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    char kind[16] = "";
    unsigned pid = 0;
    unsigned major = 0;
    unsigned minor = 0;
    unsigned long inode = 0;
    // "1: FLOCK  ADVISORY  WRITE 1234 00:19:6 0 EOF"; a waiter's line has "->" instead and
    // does not match.
    if (std::sscanf(line.c_str(), "%*d: %15s %*s %*s %u %x:%x:%lu", kind, &pid, &major, &minor, &inode) != 5) continue;
    if (std::strcmp(kind, "FLOCK") != 0 || pid == self) continue;
    if (major == ::major(wanted.st_dev) && minor == ::minor(wanted.st_dev) && inode == wanted.st_ino &&
        HasOpen(pid, wanted))
      return named(pid);
  }
  // Exclusive mode (TIOCEXCL) leaves no trace but the open file itself.
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return std::nullopt;
  std::optional<PortHolder> holder;
  while (!holder) {
    const dirent* process = readdir(proc);
    if (process == nullptr) break;
    const std::string pid = process->d_name;
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto number = static_cast<std::uint32_t>(std::strtoul(pid.c_str(), nullptr, 10));
    if (number != self && HasOpen(number, wanted)) holder = named(number);
  }
  closedir(proc);
  return holder;
}

std::uint32_t PosixPlatform::LastError() { return static_cast<std::uint32_t>(tLastError); }

std::string PosixPlatform::ErrorText(std::uint32_t code) {
  locale_t current = uselocale(static_cast<locale_t>(0));
  return TrimSystemText(LocaleToUtf8(strerror_l(static_cast<int>(code), current)));
}

OpenFailure PosixPlatform::OpenFailureOf(std::uint32_t code) {
  // EBUSY is what OpenPort reports for a port another program has locked or holds in
  // exclusive mode.
  if (code == EBUSY) return OpenFailure::kInUse;
  if (code == EACCES || code == EPERM) return OpenFailure::kNoPermission;
  // A node with nothing behind it any more: the name is gone (ENOENT), or the node stayed
  // and its device went (ENXIO, ENODEV: a static /dev, or a USB serial port unplugged as
  // it was opened).
  if (code == ENOENT || code == ENXIO || code == ENODEV) return OpenFailure::kNotFound;
  // The name leads to something that is not a terminal (a file, another kind of device).
  if (code == ENOTTY) return OpenFailure::kNotSerial;
  return OpenFailure::kOther;
}

DateTime PosixPlatform::LocalTime() {
  const time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  return DateTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec};
}

bool PosixPlatform::WriteSystemLog(SystemLogSeverity severity, const std::string& /*sentence*/,
                                   const std::string& fields, std::string& reason) {
  return SendSystemLogEntry(severity, fields, reason);
}

}  // namespace platform
