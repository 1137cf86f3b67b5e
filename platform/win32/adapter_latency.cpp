#include "platform/win32/adapter_latency.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "platform/win32/windows_api.h"

namespace platform {
namespace {

// An open registry key, closed with this object.
class Key {
 public:
  Key(HKEY parent, const std::string& path, REGSAM access) {
    if (RegOpenKeyExA(parent, path.c_str(), 0, access, &key_) != ERROR_SUCCESS) key_ = nullptr;
  }
  ~Key() {
    if (key_ != nullptr) RegCloseKey(key_);
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  explicit operator bool() const { return key_ != nullptr; }
  HKEY get() const { return key_; }

  // The names of the subkeys, in the registry's order.
  std::vector<std::string> Subkeys() const {
    std::vector<std::string> names;
    char name[256];  // a key name has at most 255 characters
    for (DWORD index = 0;; ++index) {
      DWORD length = sizeof name;
      if (RegEnumKeyExA(key_, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
      names.emplace_back(name, length);
    }
    return names;
  }

 private:
  HKEY key_ = nullptr;
};

std::string Upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

// "COM5" of "COM5", "com5" or "\\.\COM5".
std::string BarePortName(const std::string& port) {
  const std::string prefix = "\\\\.\\";
  return Upper(port.rfind(prefix, 0) == 0 ? port.substr(prefix.size()) : port);
}

std::optional<std::string> StringValue(HKEY key, const char* name) {
  char data[256];
  DWORD length = sizeof data;
  DWORD type = 0;
  if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &length) != ERROR_SUCCESS ||
      type != REG_SZ) {
    return std::nullopt;
  }
  std::string text(data, length);
  // Stored with its terminating zero, or without one.
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

std::optional<std::uint32_t> DwordValue(HKEY key, const char* name) {
  DWORD value = 0;
  DWORD length = sizeof value;
  DWORD type = 0;
  if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &length) != ERROR_SUCCESS ||
      type != REG_DWORD || length != sizeof value) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace

std::optional<std::uint32_t> FtdiLatencyTimerMs(const std::string& busKey, const std::string& port) {
  const std::string wanted = BarePortName(port);
  // Only the rights each step needs: these keys are readable by every user.
  const Key bus(HKEY_LOCAL_MACHINE, busKey, KEY_ENUMERATE_SUB_KEYS);
  if (!bus) return std::nullopt;  // no FTDI device was ever installed
  for (const std::string& device : bus.Subkeys()) {
    const Key deviceKey(bus.get(), device, KEY_ENUMERATE_SUB_KEYS);
    if (!deviceKey) continue;
    for (const std::string& instance : deviceKey.Subkeys()) {
      const Key parameters(deviceKey.get(), instance + "\\Device Parameters", KEY_QUERY_VALUE);
      if (!parameters) continue;
      const std::optional<std::string> portName = StringValue(parameters.get(), "PortName");
      if (portName && Upper(*portName) == wanted) return DwordValue(parameters.get(), "LatencyTimer");
    }
  }
  return std::nullopt;
}

}  // namespace platform
