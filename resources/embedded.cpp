#include "platform/embedded.h"

extern "C" const unsigned char pinpadfix_package_start[];
extern "C" const unsigned char pinpadfix_package_end[];

namespace platform {

ResourceView LookupEmbeddedResource(const std::string& name) {
  if (name != "ZURODUR430A") return {};
  return ResourceView{pinpadfix_package_start,
                      static_cast<std::size_t>(pinpadfix_package_end - pinpadfix_package_start)};
}

}  // namespace platform
