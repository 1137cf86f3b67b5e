#include "platform/state_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/platform.h"

namespace platform {

namespace {

namespace fs = std::filesystem;

int Fd(std::intptr_t handle) { return static_cast<int>(handle); }

// A descriptor closed on every way out.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  Descriptor& operator=(Descriptor&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  int fd() const { return fd_; }

 private:
  int fd_;
};

// What a folder on the way must be: one of this user's or root's that no other user may
// write in, unless sticky (there nobody removes or renames what another made), the way
// careful daemons check the folders of their configuration.
PathRefusal::Kind FolderRefusal(const struct stat& info) {
  if (!S_ISDIR(info.st_mode)) return PathRefusal::Kind::kNotFolder;
  if (info.st_uid != ::geteuid() && info.st_uid != 0) return PathRefusal::Kind::kOtherOwner;
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (info.st_mode & S_ISVTX) == 0)
    return PathRefusal::Kind::kWritableByOthers;
  return PathRefusal::Kind::kNone;
}

// Whether the open folder at fd (named reached) is one to go on through or into; false with
// error or refused set.
bool FolderPasses(int fd, const fs::path& reached, std::uint32_t& error, PathRefusal& refused) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    error = static_cast<std::uint32_t>(errno);
    return false;
  }
  const PathRefusal::Kind kind = FolderRefusal(info);
  if (kind != PathRefusal::Kind::kNone) refused = PathRefusal{kind, reached.string()};
  return kind == PathRefusal::Kind::kNone;
}

// The folder, reached from the root one name at a time with O_NOFOLLOW, so no link in any
// of its names is followed (openat2's RESOLVE_NO_SYMLINKS does no more, and the walk also
// checks each folder it passes), each missing one made 0700 when make says so. An open
// descriptor of it, or -1 with error or refused set.
int OpenFolder(const fs::path& folder, bool make, std::uint32_t& error, PathRefusal& refused) {
  std::error_code unknown;
  // The working folder as the system names it has no link in it; ".." after a name that is
  // no link is that name's parent, so the path can be made plain by its text alone.
  const fs::path whole = (folder.is_absolute() ? folder : fs::current_path(unknown) / folder).lexically_normal();
  if (unknown) {
    error = static_cast<std::uint32_t>(unknown.value());
    return -1;
  }
  Descriptor at(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  fs::path reached = "/";
  for (const fs::path& part : whole.relative_path()) {
    if (part.empty() || part == ".") continue;
    if (!FolderPasses(at.fd(), reached, error, refused)) return -1;
    reached /= part;
    int next = ::openat(at.fd(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0 && errno == ENOENT && make) {
      if (::mkdirat(at.fd(), part.c_str(), 0700) != 0 && errno != EEXIST) {
        error = static_cast<std::uint32_t>(errno);
        return -1;
      }
      next = ::openat(at.fd(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (next < 0) {
      const int reason = errno;
      struct stat name {};
      if (::fstatat(at.fd(), part.c_str(), &name, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(name.st_mode)) {
          refused = PathRefusal{PathRefusal::Kind::kLink, reached.string()};
          return -1;
        }
        if (!S_ISDIR(name.st_mode)) {
          error = ENOTDIR;
          return -1;
        }
      }
      error = static_cast<std::uint32_t>(reason);
      return -1;
    }
    at = Descriptor(next);
  }
  if (!FolderPasses(at.fd(), reached, error, refused)) return -1;
  const int fd = ::dup(at.fd());
  if (fd < 0) error = static_cast<std::uint32_t>(errno);
  return fd;
}

// The file at path opened with flags in its folder, reached as OpenFolder does; -1 with
// error or refused set.
int OpenInFolder(const fs::path& path, int flags, std::uint32_t& error, PathRefusal& refused) {
  const fs::path parent = path.has_parent_path() ? path.parent_path() : fs::path(".");
  const Descriptor folder(OpenFolder(parent, false, error, refused));
  if (folder.fd() < 0) return -1;
  const int fd = ::openat(folder.fd(), path.filename().c_str(), flags | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
  if (fd < 0) error = static_cast<std::uint32_t>(errno);
  return fd;
}

// The kernel's own file systems, whose "regular" files are no files to keep a record in.
bool IsKernelFileSystem(long type) {
  switch (static_cast<unsigned long>(type)) {
    case 0x9fa0:      // procfs
    case 0x62656572:  // sysfs
    case 0x64626720:  // debugfs
    case 0x74726163:  // tracefs
    case 0x73636673:  // securityfs
    case 0x27e0eb:    // cgroup
    case 0x63677270:  // cgroup2
    case 0x1cd1:      // devpts
    case 0xcafe4a11:  // bpf
    case 0x62656570:  // configfs
    case 0xde5e81e4:  // efivarfs
    case 0x6165676c:  // pstore
    case 0x65735543:  // fusectl
    case 0x42494e4d:  // binfmt_misc
      return true;
    default: return false;
  }
}

}  // namespace

StateFile StateFile::CreateNew(const std::filesystem::path& path) {
  std::uint32_t error = 0;
  PathRefusal refused;
  const int fd = OpenInFolder(path, O_RDWR | O_CREAT | O_EXCL, error, refused);
  return StateFile(fd, fd < 0 ? error : 0, refused);
}

StateFile StateFile::OpenForAppend(const std::filesystem::path& path) {
  // Read too: the last byte tells whether the file ends its last line.
  std::uint32_t error = 0;
  PathRefusal refused;
  const int fd = OpenInFolder(path, O_RDWR | O_APPEND | O_CREAT | O_NONBLOCK, error, refused);
  return StateFile(fd, fd < 0 ? error : 0, refused);
}

bool StateFile::NameTaken() const { return error_ == EEXIST; }

bool StateFile::IsLink() const { return error_ == ELOOP; }

bool StateFile::IsRegularFile() {
  struct stat info {};
  if (fstat(Fd(handle_), &info) != 0) {
    error_ = static_cast<std::uint32_t>(errno);
    return false;
  }
  if (!S_ISREG(info.st_mode)) return false;
  struct statfs system {};
  if (fstatfs(Fd(handle_), &system) != 0) {
    error_ = static_cast<std::uint32_t>(errno);
    return false;
  }
  return !IsKernelFileSystem(static_cast<long>(system.f_type));
}

bool StateFile::IsPrivate() {
  struct stat info {};
  if (fstat(Fd(handle_), &info) != 0) {
    error_ = static_cast<std::uint32_t>(errno);
    return false;
  }
  return info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

bool StateFile::WriteAt(std::uint64_t offset, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::pwrite(Fd(handle_), bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error_ = n < 0 ? static_cast<std::uint32_t>(errno) : EIO;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
  return true;
}

std::optional<std::string> StateFile::ReadAt(std::uint64_t offset, std::size_t size) {
  std::string bytes(size, '\0');
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::pread(Fd(handle_), bytes.data() + got, size - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error_ = static_cast<std::uint32_t>(errno);
      return std::nullopt;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  return bytes;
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

bool MakePrivateFolders(const std::filesystem::path& folder, std::uint32_t& error, PathRefusal* refused) {
  PathRefusal found;
  const Descriptor made(OpenFolder(folder, true, error, found));
  if (refused != nullptr) *refused = found;
  return made.fd() >= 0;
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
