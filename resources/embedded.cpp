#include "resources/embedded.h"

extern "C" const unsigned char pinpadfix_package_start[];
extern "C" const unsigned char pinpadfix_package_end[];

namespace resources {

std::span<const unsigned char> FindEmbedded(const std::string& name) {
  if (name != "ZURODUR430A") return {};
  return {pinpadfix_package_start, static_cast<std::size_t>(pinpadfix_package_end - pinpadfix_package_start)};
}

}  // namespace resources
