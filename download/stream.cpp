/*
 * Serves reads from a borrowed byte view through one position: Seek moves it, even past the end,
 * and Read clamps each copy to what is left.
 */
#include "download/stream.h"

#include <cstring>
#include <limits>

namespace download {

std::uint32_t MemoryStream::Read(void* buffer, std::uint32_t count) {
  const auto size = static_cast<std::int64_t>(view_.size());
  if (position_ >= size || count == 0) return 0;
  const std::int64_t left = size - position_;
  // Compared in 64 bits, so narrowing loses nothing: size 10, position 8, count 5 gives 2.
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
  // A negative offset cannot overflow here, since base is never below zero.
  const std::int64_t target = base + offset;
  if (target < 0) return -1;
  position_ = target;
  return position_;
}

}  // namespace download
