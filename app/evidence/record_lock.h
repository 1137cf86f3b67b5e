// A file appended to under an exclusive lock of the whole file. Several programs may append
// to one record at once: two runs on one PC, or a chain's PCs writing to one folder on a
// network share. Each takes the lock around each line, so lines never mix and none lands
// over another. The lock is the kind a network share passes to its server: a POSIX record
// lock (fcntl), which NFS and SMB clients forward, and LockFileEx on Windows.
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

class LockedAppend {
 public:
  static constexpr std::uint32_t kLockWaitMs = 10000;
  // Said once, with the line to show, when another program holds the lock at the open.
  using Awaiting = std::function<void(const std::string& line)>;

  // Opens the file for appending (creating it, 0600, when missing), checks that it is a
  // regular file and waits for its lock at most waitMs. Null when the file cannot be opened,
  // is a link or no regular file, or stays locked, with the reason in error.
  static std::unique_ptr<LockedAppend> Open(const std::string& path, std::string& error,
                                            const Awaiting& awaiting = {}, std::uint32_t waitMs = kLockWaitMs);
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
  explicit LockedAppend(platform::StateFile file) : file_(std::move(file)) {}
  platform::StateFile file_;
  bool failed_ = false;
  std::string reason_;
};

}  // namespace app
