// Child processes for end-to-end tests: pinpad-sim and pinpadfix-cli run as a user runs
// them, their output captured through pipes.
#pragma once

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

extern char** environ;

namespace testing_process {

using Clock = std::chrono::steady_clock;

// A safety net so that a hang fails the test instead of stalling the whole run; it is far
// above anything an end-to-end run takes and is not a measure of their speed.
constexpr auto kHangGuard = std::chrono::seconds(60);

// A child process with its standard output (and optionally error) on pipes.
class Child {
 public:
  Child(const std::vector<std::string>& args, bool captureErr) {
    int outPipe[2] = {-1, -1};
    int errPipe[2] = {-1, -1};
    if (pipe(outPipe) != 0 || (captureErr && pipe(errPipe) != 0)) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, outPipe[0]);
    if (captureErr) {
      posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
      posix_spawn_file_actions_addclose(&actions, errPipe[0]);
    }
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(outPipe[1]);
    out_ = outPipe[0];
    if (captureErr) {
      close(errPipe[1]);
      err_ = errPipe[0];
    }
  }
  ~Child() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
    if (err_ >= 0) close(err_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool Started() const { return pid_ > 0; }
  void Signal(int signal) const {
    if (pid_ > 0 && !reaped_) kill(pid_, signal);
  }

  // Reads both pipes until the child closes them or the deadline passes; false on the
  // deadline.
  bool ReadUntil(Clock::time_point deadline, const std::function<bool()>& enough = nullptr) {
    while (Clock::now() < deadline) {
      if (enough && enough()) return true;
      std::vector<pollfd> fds;
      if (out_ >= 0) fds.push_back({out_, POLLIN, 0});
      if (err_ >= 0) fds.push_back({err_, POLLIN, 0});
      if (fds.empty()) return true;
      if (poll(fds.data(), fds.size(), 100) <= 0) continue;
      for (const pollfd& p : fds) {
        if (p.revents == 0) continue;
        char buffer[4096];
        const ssize_t n = read(p.fd, buffer, sizeof buffer);
        std::string& sink = p.fd == out_ ? out : err;
        if (n > 0) {
          sink.append(buffer, static_cast<std::size_t>(n));
        } else {
          close(p.fd);
          (p.fd == out_ ? out_ : err_) = -1;
        }
      }
    }
    return false;
  }
  // Waits for the child to end; its exit code, or -1 when it did not exit normally.
  int Wait() {
    int status = 0;
    if (waitpid(pid_, &status, 0) != pid_) return -1;
    reaped_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string out;
  std::string err;

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  bool reaped_ = false;
};

}  // namespace testing_process
