// Feeds arbitrary bytes to the package check: the ZIP directory walk, the local headers and
// the inflating of each entry. Beyond what the sanitizers catch, it stops on any broken
// rule below, and libFuzzer's -timeout catches a loop or a walk that does not stay bounded.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "package/package_check.h"

namespace {

void Check(bool rule) {
  if (!rule) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const package::Verdict verdict = package::Check(bytes);
  // A valid package has at least one entry and a whole end record (22 bytes) after it.
  if (verdict.Valid()) Check(verdict.entries > 0 && size >= 22 + 30 + 46);
  // The same bytes, the same answer: no state is kept between checks.
  Check(package::Check(bytes).reason == verdict.reason);
  // Only archives whose end record carries the stand-in's marked comment are the stand-in
  // here (its digest is not hit by chance), and both walks find the same end record.
  Check(!package::IsStandIn(bytes) || verdict.comment.rfind(package::kStandInCommentPrefix, 0) == 0);
  return 0;
}
