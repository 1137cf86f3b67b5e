// The check every package passes before a byte of it reaches a pinpad: is it a whole,
// readable ZIP archive that a download header can announce? Nothing here does I/O: bytes
// in, a verdict out, so the same code runs in the programs, in the build (on the package
// it embeds) and under the fuzzer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace package {

// A download header announces a file's size as a 32-bit signed count.
inline constexpr std::uint64_t kMaxPackageBytes = 0x7FFFFFFF;

struct Verdict {
  // Empty when the package is valid; otherwise why not, in Portuguese, for the person who
  // supplied it (it may name an entry of the archive).
  std::string reason;
  // The archive's comment (from its end record), when the end record was found.
  std::string comment;
  // Entries in the central directory, when the walk got that far.
  std::size_t entries = 0;

  bool Valid() const { return reason.empty(); }
};

// Valid means: not empty and at most kMaxPackageBytes; a ZIP end record that closes the
// file exactly (its comment runs to the last byte); one disk, no ZIP64; a central
// directory inside the file, before the end record, holding exactly the entries the end
// record counts, at least one; every entry stored or deflated, not encrypted, its local
// header matching the central one (name, method, flags, and CRC and sizes unless they
// follow in a data descriptor), its data inside the file before the central directory;
// and every entry's data, inflated where deflated, has its CRC-32 and size.
// Work is bounded by the input: inflating stops at the declared size of each entry.
Verdict Check(std::string_view bytes);

// The stand-in package that a build carries unless it is given the real one: filler with
// the real package's size and layout, recognised by its archive comment or its SHA-256.
inline constexpr std::string_view kStandInCommentPrefix = "Stand-in for the pinpad package";
inline constexpr std::string_view kStandInSha256 = "3c1247f948f5b808e1ab5b0f53140fe447bdf93007b1c6f9ecfc0194b36fae92";

// True when the bytes are the stand-in (by digest) or any archive that carries its marked
// comment (a regenerated or edited stand-in is still filler).
bool IsStandIn(std::string_view bytes);

}  // namespace package
