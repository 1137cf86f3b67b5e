// Byte streams the download job reads file content from. A file entry is read block by
// block as it goes out, never loaded whole: the embedded package goes straight from the
// program image, and a package file is read into memory once, before any port is opened.
#pragma once

#include <cstdint>
#include <span>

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

}  // namespace download
