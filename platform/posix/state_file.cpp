#include "platform/state_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/platform.h"

namespace platform {

namespace {

int Fd(std::intptr_t handle) { return static_cast<int>(handle); }

}  // namespace

StateFile StateFile::CreateNew(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
  return StateFile(fd, fd < 0 ? static_cast<std::uint32_t>(errno) : 0);
}

StateFile StateFile::OpenForAppend(const std::filesystem::path& path) {
  // Read too: the last byte tells whether the file ends its last line.
  const int fd =
      ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
  return StateFile(fd, fd < 0 ? static_cast<std::uint32_t>(errno) : 0);
}

bool StateFile::NameTaken() const { return error_ == EEXIST; }

bool StateFile::IsLink() const { return error_ == ELOOP; }

bool StateFile::IsRegularFile() {
  struct stat info {};
  if (fstat(Fd(handle_), &info) != 0) {
    error_ = static_cast<std::uint32_t>(errno);
    return false;
  }
  return S_ISREG(info.st_mode);
}

StateFile::Lock StateFile::TryLockWhole() {
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  whole.l_start = 0;
  whole.l_len = 0;  // to any end the file may grow to
  for (;;) {
    if (fcntl(Fd(handle_), F_SETLK, &whole) == 0) return Lock::kTaken;
    if (errno == EINTR) continue;
    error_ = static_cast<std::uint32_t>(errno);
    return errno == EACCES || errno == EAGAIN ? Lock::kHeldByOther : Lock::kFailed;
  }
}

std::optional<std::uint64_t> StateFile::Size() {
  struct stat info {};
  if (fstat(Fd(handle_), &info) != 0) {
    error_ = static_cast<std::uint32_t>(errno);
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(info.st_size);
}

std::optional<char> StateFile::ByteAt(std::uint64_t offset) {
  char byte = 0;
  for (;;) {
    const ssize_t n = pread(Fd(handle_), &byte, 1, static_cast<off_t>(offset));
    if (n == 1) return byte;
    if (n < 0 && errno == EINTR) continue;
    error_ = n < 0 ? static_cast<std::uint32_t>(errno) : EIO;
    return std::nullopt;
  }
}

std::int64_t StateFile::WriteOnce(std::string_view bytes) {
  for (;;) {
    const ssize_t n = ::write(Fd(handle_), bytes.data(), bytes.size());
    if (n >= 0) return n;
    // Interrupted before a byte went: nothing is on the disk yet.
    if (errno == EINTR) continue;
    error_ = static_cast<std::uint32_t>(errno);
    return -1;
  }
}

bool StateFile::CutTo(std::uint64_t size) {
  while (ftruncate(Fd(handle_), static_cast<off_t>(size)) != 0) {
    if (errno == EINTR) continue;
    error_ = static_cast<std::uint32_t>(errno);
    return false;
  }
  return true;
}

bool StateFile::Close() {
  if (handle_ == kNone) return true;
  // The record lock goes with the close.
  const bool closed = ::close(Fd(handle_)) == 0;
  if (!closed) error_ = static_cast<std::uint32_t>(errno);
  handle_ = kNone;
  return closed;
}

std::string StateFile::ReopenName() const {
  if (handle_ == kNone) return {};
#ifdef __linux__
  const std::string name = "/proc/self/fd/" + std::to_string(Fd(handle_));
  // Without /proc mounted there is no such name.
  if (::access(name.c_str(), F_OK) == 0) return name;
#endif
  return {};
}

bool MakePrivateFolders(const std::filesystem::path& folder, std::uint32_t& error) {
  std::filesystem::path made;
  for (const std::filesystem::path& part : folder) {
    made /= part;
    if (::mkdir(made.c_str(), 0700) == 0) continue;
    if (errno != EEXIST) {
      error = static_cast<std::uint32_t>(errno);
      return false;
    }
  }
  // Something else under the name (a file, a link to a file) is no folder to write in.
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) {
    error = static_cast<std::uint32_t>(errno);
    return false;
  }
  if (!S_ISDIR(info.st_mode)) {
    error = ENOTDIR;
    return false;
  }
  return true;
}

bool KeepFolderPrivate(const std::filesystem::path& folder) {
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) return false;
  if ((info.st_mode & 077) == 0) return true;
  return ::chmod(folder.c_str(), info.st_mode & 0700) == 0;
}

std::string FileErrorText(std::uint32_t code) {
  return TrimSystemText(std::generic_category().message(static_cast<int>(code)));
}

}  // namespace platform
