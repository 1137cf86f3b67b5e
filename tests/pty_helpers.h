// Real pseudo-terminals for tests that must see the system's own behaviour.
#pragma once

#include <string>

namespace testing_pty {

// A pseudo-terminal pair: the test plays the device on the master end, the code under test
// opens the device path.
class Pty {
 public:
  Pty();
  ~Pty();
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  const std::string& Path() const { return path_; }
  int Master() const { return master_; }
  void Send(const std::string& bytes);
  // Everything the host has written so far, waiting up to waitMs for at least one byte.
  std::string Receive(int waitMs = 200);
  // Closes the device's end, as a device that goes away does: the host's end hangs up.
  // The test's own hold on the host end goes too, or the line would stay up.
  void HangUp();
  // Hangs up the host's end while the device end stays (TIOCVHANGUP, which needs
  // CAP_SYS_ADMIN): every descriptor of the host's end is cut off, and the tty itself lives
  // on. False when the system refused.
  bool HangUpHostEnd();

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
};

// Holds an exclusive flock on a path, as another program holding the port would.
class PortHolder {
 public:
  explicit PortHolder(const std::string& path);
  ~PortHolder();

 private:
  int fd_ = -1;
};

// Another program holding the port: a child process named `name` that opens the path and
// locks it (kLock: flock) or sets exclusive mode on it (kExclusive: TIOCEXCL, which bars
// every process but one with CAP_SYS_ADMIN), until this object goes (the child is ended,
// lifting the exclusive mode it set).
enum class Hold { kLock, kExclusive };
class ChildPortHolder {
 public:
  ChildPortHolder(const std::string& path, const std::string& name, Hold hold = Hold::kLock);
  ~ChildPortHolder();
  ChildPortHolder(const ChildPortHolder&) = delete;
  ChildPortHolder& operator=(const ChildPortHolder&) = delete;

  int Pid() const { return pid_; }
  // Whether the port is in exclusive mode: asked through a descriptor of its own, or told by
  // the system's refusal to open it; false when it cannot be told.
  static bool Exclusive(const std::string& path);

 private:
  int pid_ = -1;
};

}  // namespace testing_pty
