// A file appended to under an exclusive lock. Several programs may append to one record at
// once: two runs on one PC, or a chain's PCs writing to one folder on a network share. Each
// takes the lock around each line, so lines never mix and none lands over another. The lock
// is that of a lock file beside the record (its name and kLockSuffix), made 0600 by its
// owner: a user who may only read the record cannot open it, so cannot hold the writers off
// (a lock on the record itself anyone who may read it can take). It is the kind a network
// share passes to its server: a POSIX record lock (fcntl), which NFS and SMB clients
// forward, and LockFileEx on Windows.
//
// The file is the user's evidence, so it is never reached through a link at its name, never
// a FIFO or a device that would hang the run, and never waited for without end: another
// program's lock is awaited at most kLockWaitMs, with one line saying so.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/state_file.h"

namespace app {

// The lock file of the record at path.
std::string LockFileName(const std::string& path);

class LockedAppend {
 public:
  static constexpr std::uint32_t kLockWaitMs = 10000;
  static constexpr const char* kLockSuffix = ".lock";
  // Said once, with the line to show, when another program holds the lock at the open.
  using Awaiting = std::function<void(const std::string& line)>;
  // How many stops were asked for so far: a wait ends at the first one asked during it.
  using StopCount = std::function<int()>;

  // Opens the file for appending (creating it, 0600, when missing), checks that it is a
  // regular file, opens its lock file the same way and checks it is this user's alone, and
  // waits for its lock at most waitMs, or until a stop is asked for (stops grows). Null when either file cannot
  // be opened, is a link or no regular file, a folder on the way is refused, the lock file is
  // not private, or it stays locked, with the reason in error.
  static std::unique_ptr<LockedAppend> Open(const std::string& path, std::string& error, const Awaiting& awaiting = {},
                                            std::uint32_t waitMs = kLockWaitMs, const StopCount& stops = {});
  // Lets the lock go and closes the file, if Close was not called.
  ~LockedAppend();
  LockedAppend(const LockedAppend&) = delete;
  LockedAppend& operator=(const LockedAppend&) = delete;

  // Appends bytes (a line with its newline) in one write at the file's end as it is now
  // (others may have appended since the open). A file whose last line has no newline gets
  // one first, in the same write. A write the system took only in part, or not at all (a
  // full disk), is taken back: the file is cut to its size before it, and Reason() says why.
  bool Write(std::string_view bytes);
  // Lets the lock go and closes the file; false when a write failed or the close reported
  // one (a network share may report a failed write only then).
  bool Close();
  // Why the last write or the close failed.
  const std::string& Reason() const { return reason_; }

 private:
  LockedAppend(platform::StateFile file, platform::StateFile lock) : file_(std::move(file)), lock_(std::move(lock)) {}
  platform::StateFile file_;
  platform::StateFile lock_;
  bool failed_ = false;
  std::string reason_;
};

}  // namespace app
