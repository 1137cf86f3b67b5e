// The package a technician names with --package, read once into memory and checked.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace app {

// A package file is a few hundred kilobytes; anything this large is not one.
inline constexpr std::uint64_t kMaxPackageFileBytes = 16u * 1024 * 1024;

struct PackageFile {
  std::string bytes;
  std::string reason;  // empty when the file was read and passed the package check
  bool Valid() const { return reason.empty(); }
};

// Reads the package a technician names, once, into memory, and checks it. Only a regular
// file is read: its type is looked up before it is opened (a FIFO with no writer would
// block the open) and again on the open file (it may have been swapped in between); it is
// opened without blocking; anything over kMaxPackageFileBytes is refused before a byte is
// read, and a file whose size changes while it is read is refused. The reason is
// Portuguese: the system's text for a failed call, or the package check's.
PackageFile LoadPackageArgument(const std::string& path, platform::Platform& os);

}  // namespace app
