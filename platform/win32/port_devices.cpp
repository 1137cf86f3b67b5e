#include "platform/win32/port_devices.h"

#include <cwctype>
#include <vector>

#include "platform/win32/system_dlls.h"
#include "platform/win32/windows_api.h"

namespace platform {
namespace {

std::string Utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int length = static_cast<int>(text.size());
  // The first call only measures. With an explicit length no terminating zero is counted, so the
  // string gets exactly the text's bytes.
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return {};
  std::string out(static_cast<std::size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), length, out.data(), bytes, nullptr, nullptr);
  return out;
}

// ASCII port names, compared without case.
std::wstring UpperWide(const std::string& text) {
  std::wstring out;
  for (const char c : text) out.push_back(static_cast<wchar_t>(std::towupper(static_cast<unsigned char>(c))));
  return out;
}

std::wstring Upper(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
  return text;
}

// A string up to its first terminating zero: the first string of a REG_MULTI_SZ, or a REG_SZ
// stored with or without its zero.
std::wstring FirstString(const std::vector<wchar_t>& buffer, DWORD bytes) {
  // The count is in bytes: "COM5" stored with its zero is 10 bytes, 5 characters, cut to 4 below.
  const std::size_t chars = bytes / sizeof(wchar_t);
  std::wstring text(buffer.data(), chars < buffer.size() ? chars : buffer.size());
  const std::size_t end = text.find(L'\0');
  if (end != std::wstring::npos) text.resize(end);
  return text;
}

std::wstring Property(const setupapi::Calls& api, setupapi::DeviceInfoSet set, setupapi::DeviceInfoData& device,
                      DWORD property) {
  std::vector<wchar_t> buffer(256);
  DWORD type = 0;
  DWORD required = 0;
  // Captures by reference, so the second call sees the enlarged buffer and its new size.
  auto get = [&] {
    return api.getDeviceRegistryProperty(set, &device, property, &type, reinterpret_cast<BYTE*>(buffer.data()),
                                         static_cast<DWORD>(buffer.size() * sizeof(wchar_t)), &required);
  };
  if (!get()) {
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || required == 0) return {};
    // One character beyond the reported size: 700 bytes give 351 characters, the last a spare
    // zero.
    buffer.assign(required / sizeof(wchar_t) + 1, L'\0');
    if (!get()) return {};
  }
  if (type != REG_SZ && type != REG_MULTI_SZ) return {};
  // The size the call reports, or the whole buffer where it reports none: the text ends at
  // its zero either way.
  return FirstString(buffer, required != 0 ? required : static_cast<DWORD>(buffer.size() * sizeof(wchar_t)));
}

std::wstring PortNameOf(const setupapi::Calls& api, setupapi::DeviceInfoSet set, setupapi::DeviceInfoData& device) {
  HKEY key = api.openDevRegKey(set, &device, setupapi::kGlobalScope, 0, setupapi::kDeviceKey, KEY_QUERY_VALUE);
  if (key == nullptr || key == INVALID_HANDLE_VALUE) return {};
  std::vector<wchar_t> buffer(64);
  DWORD bytes = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
  DWORD type = 0;
  const LSTATUS rc = RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &bytes);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS || type != REG_SZ) return {};
  return FirstString(buffer, bytes);
}

}  // namespace

PortDescription DescribeComPort(const std::string& port) {
  PortDescription description;
  const setupapi::Calls* api = SetupApi();
  if (api == nullptr) return description;
  const std::string prefix = "\\\\.\\";
  // rfind from position 0 matches the prefix at the start only: "\\.\com5" becomes "COM5".
  const std::wstring wanted = UpperWide(port.rfind(prefix, 0) == 0 ? port.substr(prefix.size()) : port);
  setupapi::DeviceInfoSet set = api->getClassDevs(&setupapi::kPortsClass, nullptr, nullptr, setupapi::kPresentOnly);
  if (set == INVALID_HANDLE_VALUE) return description;
  setupapi::DeviceInfoData device{};
  // SetupAPI rejects the structure unless its size is set before the call.
  device.cbSize = sizeof device;
  for (DWORD index = 0; api->enumDeviceInfo(set, index, &device); ++index) {
    if (Upper(PortNameOf(*api, set, device)) != wanted) continue;
    description.friendlyName = Utf8(Property(*api, set, device, setupapi::kFriendlyName));
    description.hardwareId = Utf8(Property(*api, set, device, setupapi::kHardwareId));
    // Leaves the loop rather than returning, so that the set is still destroyed below.
    break;
  }
  api->destroyDeviceInfoList(set);
  return description;
}

}  // namespace platform
