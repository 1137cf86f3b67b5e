#include "resources/embedded.h"

#include "platform/win32/windows_api.h"

namespace resources {

// The package is an RCDATA resource of the executable itself (resources/pinpadfix.rc);
// LockResource hands out a pointer into the mapped image, so nothing is copied.
std::span<const unsigned char> FindEmbedded(const std::string& name) {
  HMODULE module = GetModuleHandleA(nullptr);
  HRSRC info = FindResourceA(module, name.c_str(), MAKEINTRESOURCEA(10) /* RT_RCDATA */);
  if (info == nullptr) return {};
  HGLOBAL loaded = LoadResource(module, info);
  if (loaded == nullptr) return {};
  const void* data = LockResource(loaded);
  if (data == nullptr) return {};
  return {static_cast<const unsigned char*>(data), SizeofResource(module, info)};
}

}  // namespace resources
