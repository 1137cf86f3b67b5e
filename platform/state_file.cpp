// What a state file's handle does the same on every system; the calls themselves are in
// posix/ and win32/.
#include "platform/state_file.h"

namespace platform {

StateFile::~StateFile() { Close(); }

StateFile::StateFile(StateFile&& other) noexcept
    : handle_(other.handle_), error_(other.error_), refused_(std::move(other.refused_)) {
  other.handle_ = kNone;
}

StateFile& StateFile::operator=(StateFile&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = other.handle_;
    error_ = other.error_;
    refused_ = std::move(other.refused_);
    other.handle_ = kNone;
  }
  return *this;
}

}  // namespace platform
