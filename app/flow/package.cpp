#include "app/flow/package.h"

#include <cstdlib>
#include <cstring>

#include "app/flow/correction.h"
#include "package/package_check.h"
#include "package/sha256.h"
#include "resources/embedded.h"
#include "resources/texts.h"

namespace app {

bool StandInAllowedByEnvironment() {
  const char* value = std::getenv(kAllowStandInVariable);
  // Only the exact text 1 counts: unset, empty, "true" and "01" all give false.
  return value != nullptr && std::strcmp(value, "1") == 0;
}

std::string_view AsBytes(std::span<const unsigned char> bytes) {
  // A null span becomes an empty view, so callers need only test for empty.
  if (bytes.data() == nullptr) return {};
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::string_view EmbeddedPackage() { return AsBytes(resources::FindEmbedded(Vx800Vx810Profile().packageResource)); }

std::string CaptionFor(std::string_view bytes) {
  std::string caption = texts::kCaption;
  if (package::IsStandIn(bytes)) caption += texts::kCaptionStandInSuffix;
  return caption;
}

std::string WindowCaption() { return CaptionFor(EmbeddedPackage()); }

PackageSummary Summarise(std::string_view bytes) {
  return PackageSummary{bytes.size(), package::Sha256Hex(bytes), package::IsStandIn(bytes)};
}

}  // namespace app
