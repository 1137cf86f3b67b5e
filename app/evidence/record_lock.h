// A file appended to under an exclusive lock of the whole file. Several programs may append
// to one record at once: two runs on one PC, or a chain's PCs writing to one folder on a
// network share. Each takes the lock around each line, so lines never mix and none lands
// over another. The lock is the kind a network share passes to its server: a POSIX record
// lock (fcntl), which NFS and SMB clients forward, and LockFileEx on Windows.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace app {

class LockedAppend {
 public:
  // Opens the file for appending (creating it when missing) and waits for its lock. Null
  // when the file cannot be opened or locked, with the system's reason in error.
  static std::unique_ptr<LockedAppend> Open(const std::string& path, std::string& error);
  // Lets the lock go and closes the file, if Close was not called.
  ~LockedAppend();
  LockedAppend(const LockedAppend&) = delete;
  LockedAppend& operator=(const LockedAppend&) = delete;

  // Writes bytes at the file's end as it is now (others may have appended since the open).
  bool Write(std::string_view bytes);
  // Lets the lock go and closes the file; false when a write failed or the close reported
  // one (a network share may report a failed write only then).
  bool Close();

 private:
  struct Handle;
  explicit LockedAppend(std::unique_ptr<Handle> handle);
  std::unique_ptr<Handle> handle_;
  bool failed_ = false;
};

}  // namespace app
