// Another process holding a file's lock (a POSIX record lock of the whole file, as the
// record's own), for the tests of what waits for it. A lock held by this process would not
// keep this process out: POSIX record locks are per process.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

namespace testing_lock {

// Another process holding a lock of the whole file until told to let go (or it ends): a
// write lock (the file opened for writing, made when missing), or a read lock, which anyone
// who may read the file can take (the file opened for reading only).
class LockHolder {
 public:
  enum class Kind { kWrite, kRead };
  explicit LockHolder(const std::filesystem::path& file, Kind kind = Kind::kWrite) {
    int ready[2];
    int release[2];
    if (::pipe(ready) != 0 || ::pipe(release) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      // Only calls that are safe after a fork.
      ::close(ready[0]);
      ::close(release[1]);
      const bool write = kind == Kind::kWrite;
      const int fd = write ? ::open(file.c_str(), O_RDWR | O_CREAT, 0600) : ::open(file.c_str(), O_RDONLY);
      struct flock whole {};
      whole.l_type = write ? F_WRLCK : F_RDLCK;
      whole.l_whence = SEEK_SET;
      if (fd < 0 || ::fcntl(fd, F_SETLKW, &whole) != 0) ::_exit(1);
      const char byte = 'L';
      if (::write(ready[1], &byte, 1) != 1) ::_exit(1);
      char ignored;
      while (::read(release[0], &ignored, 1) < 0) {
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_ = release[1];
    char byte = 0;
    locked_ = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
  }
  ~LockHolder() { Release(); }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;
  bool Locked() const { return locked_; }
  void Release() {
    if (release_ >= 0) {
      ::close(release_);
      release_ = -1;
    }
    if (pid_ > 0) {
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool locked_ = false;
};

}  // namespace testing_lock
