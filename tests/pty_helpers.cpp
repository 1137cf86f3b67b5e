#include "tests/pty_helpers.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace testing_pty {

Pty::Pty() {
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) throw std::runtime_error("no pseudo-terminal");
  path_ = ptsname(master_);
  slave_ = open(path_.c_str(), O_RDWR | O_NOCTTY);
  termios tio{};
  tcgetattr(slave_, &tio);
  cfmakeraw(&tio);
  tcsetattr(slave_, TCSANOW, &tio);
}

Pty::~Pty() { HangUp(); }

void Pty::HangUp() {
  if (slave_ >= 0) close(slave_);
  if (master_ >= 0) close(master_);
  // With both at -1, the destructor after an explicit call closes nothing twice.
  slave_ = -1;
  master_ = -1;
}

bool Pty::HangUpHostEnd() { return ioctl(slave_, TIOCVHANGUP) == 0; }

void Pty::Send(const std::string& bytes) {
  if (write(master_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
    throw std::runtime_error("short write to pseudo-terminal");
  // Let the line discipline move the bytes to the other end before the test looks.
  pollfd p{slave_, POLLIN, 0};
  poll(&p, 1, 1000);
}

std::string Pty::Receive(int waitMs) {
  std::string out;
  pollfd p{master_, POLLIN, 0};
  if (poll(&p, 1, waitMs) <= 0) return out;
  char buffer[4096];
  // The master is non-blocking, so read returns -1 once drained and ends the loop.
  ssize_t n;
  while ((n = read(master_, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
  return out;
}

PortHolder::PortHolder(const std::string& path) {
  fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  // flock belongs to the open file description, so it conflicts even with another open in this
  // process.
  if (fd_ < 0 || flock(fd_, LOCK_EX | LOCK_NB) != 0) throw std::runtime_error("cannot hold " + path);
}

PortHolder::~PortHolder() { close(fd_); }

namespace {

// The exclusive holder's descriptor, for its end: on a pseudo-terminal whose device end
// stays open, exclusive mode would outlive the holder's close, where a real port's ends with
// its last close; a program that lets the port go lifts it, as this one does.
int gExclusiveFd = -1;
void LiftExclusiveAndEnd(int) {
  ioctl(gExclusiveFd, TIOCNXCL);
  _exit(0);
}

}  // namespace

ChildPortHolder::ChildPortHolder(const std::string& path, const std::string& name, Hold hold) {
  int ready[2];
  if (pipe(ready) != 0) throw std::runtime_error("no pipe");
  pid_ = fork();
  if (pid_ == 0) {
    // Only calls that are safe in the child of a process with threads.
    close(ready[0]);
    prctl(PR_SET_NAME, name.c_str());
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    const bool taken = hold == Hold::kLock ? flock(fd, LOCK_EX | LOCK_NB) == 0 : ioctl(fd, TIOCEXCL) == 0;
    const char held = fd >= 0 && taken ? 'y' : 'n';
    if (hold == Hold::kExclusive) {
      gExclusiveFd = fd;
      struct sigaction end {};
      end.sa_handler = LiftExclusiveAndEnd;
      sigaction(SIGTERM, &end, nullptr);
    }
    if (write(ready[1], &held, 1) != 1 || held != 'y') _exit(1);
    for (;;) pause();
  }
  close(ready[1]);
  char held = 'n';
  const bool told = pid_ > 0 && read(ready[0], &held, 1) == 1;
  close(ready[0]);
  if (!told || held != 'y') {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    throw std::runtime_error("the child could not hold " + path);
  }
}

bool ChildPortHolder::Exclusive(const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0 && errno == EBUSY) return true;  // refused for it, to a process without CAP_SYS_ADMIN
  int exclusive = 0;
  const bool asked = fd >= 0 && ioctl(fd, TIOCGEXCL, &exclusive) == 0;
  if (fd >= 0) close(fd);
  return asked && exclusive != 0;
}

ChildPortHolder::~ChildPortHolder() {
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
}

}  // namespace testing_pty
