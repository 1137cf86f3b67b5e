// Byte streams the download job reads file content from. A file entry is read block by
// block as it goes out, never loaded whole, so the same job sends the embedded package
// (straight from the program image) and a package file of any size.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>


namespace download {

enum class SeekOrigin { kBegin, kCurrent, kEnd };

class Stream {
 public:
  virtual ~Stream() = default;
  // Copies up to count bytes from the current position and moves past them; returns how
  // many came, 0 at the end of the stream or when reading failed.
  virtual std::uint32_t Read(void* buffer, std::uint32_t count) = 0;
  // Moves to offset counted from origin and returns the new position from the start, or
  // -1 (position unchanged) when the stream cannot go there, such as before its start.
  virtual std::int64_t Seek(std::int64_t offset, SeekOrigin origin) = 0;
};

// Read-only view of bytes that live elsewhere, such as an embedded resource; nothing is
// copied, so the bytes must outlive the stream.
class MemoryStream final : public Stream {
 public:
  explicit MemoryStream(std::span<const unsigned char> view) : view_(view) {}

  std::uint32_t Read(void* buffer, std::uint32_t count) override;
  std::int64_t Seek(std::int64_t offset, SeekOrigin origin) override;

 private:
  std::span<const unsigned char> view_;
  std::int64_t position_ = 0;  // may stand past the end; reads there give nothing
};

// A file opened for reading in binary mode.
class FileStream final : public Stream {
 public:
  // Null when the file cannot be opened; errno then holds the reason.
  static std::unique_ptr<FileStream> Open(const std::string& path);
  ~FileStream() override;
  FileStream(const FileStream&) = delete;
  FileStream& operator=(const FileStream&) = delete;

  std::uint32_t Read(void* buffer, std::uint32_t count) override;
  std::int64_t Seek(std::int64_t offset, SeekOrigin origin) override;

 private:
  explicit FileStream(std::FILE* file) : file_(file) {}
  std::FILE* file_;
};

}  // namespace download
