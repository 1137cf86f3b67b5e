#include "download/stream.h"

#include <cerrno>
#include <cstring>
#include <limits>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace download {

std::uint32_t MemoryStream::Read(void* buffer, std::uint32_t count) {
  const auto size = static_cast<std::int64_t>(view_.size());
  if (position_ >= size || count == 0) return 0;
  const std::int64_t left = size - position_;
  const auto n = static_cast<std::uint32_t>(left < count ? left : count);
  std::memcpy(buffer, view_.data() + position_, n);
  position_ += n;
  return n;
}

std::int64_t MemoryStream::Seek(std::int64_t offset, SeekOrigin origin) {
  std::int64_t base = 0;
  if (origin == SeekOrigin::kCurrent) base = position_;
  if (origin == SeekOrigin::kEnd) base = static_cast<std::int64_t>(view_.size());
  // Refuse rather than overflow: the position stays where it was.
  if (offset > 0 && base > std::numeric_limits<std::int64_t>::max() - offset) return -1;
  const std::int64_t target = base + offset;
  if (target < 0) return -1;
  position_ = target;
  return position_;
}

std::unique_ptr<FileStream> FileStream::Open(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return nullptr;
#ifndef _WIN32
  // A directory opens for reading here and then measures as 0 bytes or some huge size:
  // an empty package would go out and count as a success. Refuse it as Windows does.
  struct stat info {};
  if (fstat(fileno(file), &info) == 0 && S_ISDIR(info.st_mode)) {
    std::fclose(file);
    errno = EISDIR;
    return nullptr;
  }
#endif
  return std::unique_ptr<FileStream>(new FileStream(file));
}

FileStream::~FileStream() { std::fclose(file_); }

std::uint32_t FileStream::Read(void* buffer, std::uint32_t count) {
  return static_cast<std::uint32_t>(std::fread(buffer, 1, count, file_));
}

std::int64_t FileStream::Seek(std::int64_t offset, SeekOrigin origin) {
  const int whence = origin == SeekOrigin::kBegin ? SEEK_SET
                     : origin == SeekOrigin::kCurrent ? SEEK_CUR
                                                      : SEEK_END;
  // The 64-bit calls, so that positions past 2 GiB are right on every system.
#ifdef _WIN32
  if (_fseeki64(file_, offset, whence) != 0) return -1;
  return _ftelli64(file_);
#else
  if (fseeko(file_, static_cast<off_t>(offset), whence) != 0) return -1;
  return static_cast<std::int64_t>(ftello(file_));
#endif
}

}  // namespace download
