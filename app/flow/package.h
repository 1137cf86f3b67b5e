// The package a correction loads, as the front ends and the flow see it: the embedded one,
// its digest and whether it is the stand-in. A file the technician names instead is read by
// the terminal program (app/cli/package_file.h) and reaches the flow as bytes.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace app {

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

}  // namespace app
