// The package a technician names with --package: read once into memory and checked. Apart
// from the embedded package's helpers (package.cpp), so that a program that never reads a
// package file (the window) links no file-system library: on Windows, std::filesystem pulls
// the C++ library's whole stream and locale machinery into a static executable.
#include "app/cli/package_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "package/package_check.h"
#include "resources/texts.h"

namespace app {
namespace {

// The system's text for a C library error code: through the platform on POSIX, where
// errno is the system's code; from the C library on Windows, where it is not.
std::string ErrnoText(int error, platform::Platform& os) {
#ifdef _WIN32
  (void)os;
  return std::strerror(error);
#else
  return os.ErrorText(static_cast<std::uint32_t>(error));
#endif
}

PackageFile Refused(std::string reason) { return PackageFile{{}, std::move(reason)}; }

#ifndef _WIN32
// Reads a regular file of at most kMaxPackageFileBytes whole, or says why not.
PackageFile ReadRegularFile(const std::string& path, platform::Platform& os) {
  struct stat before {};
  if (::stat(path.c_str(), &before) != 0) return Refused(ErrnoText(errno, os));
  if (!S_ISREG(before.st_mode)) return Refused(texts::kPackageNotRegular);
  if (static_cast<std::uint64_t>(before.st_size) > kMaxPackageFileBytes) return Refused(texts::kPackageFileTooLarge);

  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return Refused(ErrnoText(errno, os));
  const std::unique_ptr<int, void (*)(int*)> closer(new int(fd), [](int* f) {
    ::close(*f);
    delete f;
  });
  struct stat opened {};
  if (::fstat(fd, &opened) != 0) return Refused(ErrnoText(errno, os));
  if (!S_ISREG(opened.st_mode)) return Refused(texts::kPackageNotRegular);
  if (static_cast<std::uint64_t>(opened.st_size) > kMaxPackageFileBytes) return Refused(texts::kPackageFileTooLarge);

  // The buffer is the file's size: one sized to the limit would stay resident, many times
  // the package, for the whole run. One byte of room past the size tells a file that grew
  // while it was read from one that did not.
  PackageFile file;
  file.bytes.resize(static_cast<std::size_t>(opened.st_size) + 1);
  std::size_t got = 0;
  while (got < file.bytes.size()) {
    const ssize_t n = ::read(fd, file.bytes.data() + got, file.bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Refused(ErrnoText(errno, os));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > kMaxPackageFileBytes) return Refused(texts::kPackageFileTooLarge);
  if (got != static_cast<std::size_t>(opened.st_size)) return Refused(texts::kPackageFileChanged);
  file.bytes.resize(got);
  return file;
}
#else
PackageFile ReadRegularFile(const std::string& path, platform::Platform& os) {
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(path, error);
  if (error) return Refused(error.message());
  if (!std::filesystem::is_regular_file(status)) return Refused(texts::kPackageNotRegular);
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error) return Refused(error.message());
  if (size > kMaxPackageFileBytes) return Refused(texts::kPackageFileTooLarge);

  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return Refused(ErrnoText(errno, os));
  // Sized to the file, as on POSIX, with one byte of room to see it grow.
  PackageFile file;
  file.bytes.resize(static_cast<std::size_t>(size) + 1);
  const std::size_t got = std::fread(file.bytes.data(), 1, file.bytes.size(), f);
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) return Refused(ErrnoText(EIO, os));
  if (got > kMaxPackageFileBytes) return Refused(texts::kPackageFileTooLarge);
  if (got != size) return Refused(texts::kPackageFileChanged);
  file.bytes.resize(got);
  return file;
}
#endif

}  // namespace

PackageFile LoadPackageArgument(const std::string& path, platform::Platform& os) {
  PackageFile file = ReadRegularFile(path, os);
  if (!file.Valid()) return file;
  const package::Verdict verdict = package::Check(file.bytes);
  if (!verdict.Valid()) return Refused(verdict.reason);
  return file;
}

}  // namespace app
