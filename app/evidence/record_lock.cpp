#include "app/evidence/record_lock.h"

#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include "platform/win32/windows_api.h"
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace app {

#ifdef _WIN32

struct LockedAppend::Handle {
  HANDLE file = INVALID_HANDLE_VALUE;
};

namespace {

// The whole file, and any length it may grow to.
constexpr DWORD kWholeFile = MAXDWORD;

std::string SystemText(DWORD code) {
  char buffer[256];
  const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                                      buffer, sizeof buffer, nullptr);
  std::string text(buffer, length);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.')) text.pop_back();
  return text.empty() ? "erro " + std::to_string(code) : text;
}

}  // namespace

std::unique_ptr<LockedAppend> LockedAppend::Open(const std::string& path, std::string& error) {
  // Shared for reading and writing: other runs append too, and a technician may read the
  // file meanwhile.
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = SystemText(GetLastError());
    return nullptr;
  }
  OVERLAPPED whole{};
  if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, kWholeFile, kWholeFile, &whole)) {
    error = SystemText(GetLastError());
    CloseHandle(file);
    return nullptr;
  }
  auto handle = std::make_unique<Handle>();
  handle->file = file;
  return std::unique_ptr<LockedAppend>(new LockedAppend(std::move(handle)));
}

bool LockedAppend::Write(std::string_view bytes) {
  LARGE_INTEGER end{};
  if (handle_->file == INVALID_HANDLE_VALUE || !SetFilePointerEx(handle_->file, LARGE_INTEGER{}, &end, FILE_END)) {
    failed_ = true;
    return false;
  }
  while (!bytes.empty()) {
    DWORD written = 0;
    const DWORD chunk = bytes.size() > 0x10000000 ? 0x10000000 : static_cast<DWORD>(bytes.size());
    if (!WriteFile(handle_->file, bytes.data(), chunk, &written, nullptr) || written == 0) {
      failed_ = true;
      return false;
    }
    bytes.remove_prefix(written);
  }
  return true;
}

bool LockedAppend::Close() {
  if (handle_->file == INVALID_HANDLE_VALUE) return !failed_;
  // Windows lets a closed handle's locks go only when it gets round to it: the next run
  // waiting for the file is let in now.
  OVERLAPPED whole{};
  UnlockFileEx(handle_->file, 0, kWholeFile, kWholeFile, &whole);
  const bool closed = CloseHandle(handle_->file) != 0;
  handle_->file = INVALID_HANDLE_VALUE;
  return closed && !failed_;
}

#else

struct LockedAppend::Handle {
  int fd = -1;
};

namespace {

// F_SETLKW on the whole file: a zero length reaches any end the file may grow to.
bool LockWholeFile(int fd, short type) {
  struct flock whole {};
  whole.l_type = type;
  whole.l_whence = SEEK_SET;
  whole.l_start = 0;
  whole.l_len = 0;
  while (fcntl(fd, F_SETLKW, &whole) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

}  // namespace

std::unique_ptr<LockedAppend> LockedAppend::Open(const std::string& path, std::string& error) {
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = std::strerror(errno);
    return nullptr;
  }
  if (!LockWholeFile(fd, F_WRLCK)) {
    error = std::strerror(errno);
    close(fd);
    return nullptr;
  }
  auto handle = std::make_unique<Handle>();
  handle->fd = fd;
  return std::unique_ptr<LockedAppend>(new LockedAppend(std::move(handle)));
}

bool LockedAppend::Write(std::string_view bytes) {
  // O_APPEND: every write lands at the end as it is then.
  while (!bytes.empty() && handle_->fd >= 0) {
    const ssize_t n = write(handle_->fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (!bytes.empty()) failed_ = true;
  return bytes.empty();
}

bool LockedAppend::Close() {
  if (handle_->fd < 0) return !failed_;
  // The record lock goes with the close.
  const bool closed = close(handle_->fd) == 0;
  handle_->fd = -1;
  return closed && !failed_;
}

#endif

LockedAppend::LockedAppend(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}

LockedAppend::~LockedAppend() { Close(); }

}  // namespace app
