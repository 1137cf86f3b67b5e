// The package a correction loads, as the front ends and the flow see it: the embedded one
// or a file the technician names, its check, its digest and whether it is the stand-in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace app {

// A package file is a few hundred kilobytes; anything this large is not one.
inline constexpr std::uint64_t kMaxPackageFileBytes = 16u * 1024 * 1024;

// The environment variable that lets a stand-in package reach a pinpad (tests, demos).
inline constexpr const char* kAllowStandInVariable = "PINPADFIX_ALLOW_STAND_IN";

// True when the environment holds PINPADFIX_ALLOW_STAND_IN=1.
bool StandInAllowedByEnvironment();

// An embedded file's bytes as a byte string view.
std::string_view AsBytes(std::span<const unsigned char> bytes);
// The package embedded in this program; empty when the image holds none.
std::string_view EmbeddedPackage();

// The window's caption for a program carrying that package: with " (demonstração)" at its
// end for the stand-in, so no one mistakes the program for one that corrects pinpads.
std::string CaptionFor(std::string_view bytes);
// The caption for this program's own package.
std::string WindowCaption();

struct PackageSummary {
  std::size_t size = 0;
  std::string sha256;  // 64 lower-case hex digits
  bool standIn = false;
};
PackageSummary Summarise(std::string_view bytes);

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
