// <windows.h> for this program's Win32 sources. The system header turns FindResource and
// MessageBox into macros (FindResourceA/W, MessageBoxA/W), which would rename any member of
// ours with those names wherever the header is seen; this program calls the ANSI functions
// by their own names, so the macros go.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#undef FindResource
#undef MessageBox

// SetupAPI (setupapi.dll), which is no known DLL: the program loads it at run time from
// System32 (system_dlls.h) and needs only these few of its declarations, written here in
// the system's own types.
namespace platform {
namespace setupapi {

using DeviceInfoSet = void*;  // HDEVINFO; INVALID_HANDLE_VALUE when it could not be made

// SP_DEVINFO_DATA: one device of a set.
struct DeviceInfoData {
  DWORD cbSize;
  GUID classGuid;
  DWORD devInst;
  ULONG_PTR reserved;
};

inline constexpr DWORD kPresentOnly = 0x00000002;   // DIGCF_PRESENT
inline constexpr DWORD kHardwareId = 0x00000001;    // SPDRP_HARDWAREID (REG_MULTI_SZ)
inline constexpr DWORD kFriendlyName = 0x0000000C;  // SPDRP_FRIENDLYNAME (REG_SZ)
inline constexpr DWORD kGlobalScope = 0x00000001;   // DICS_FLAG_GLOBAL
inline constexpr DWORD kDeviceKey = 0x00000001;     // DIREG_DEV: the device's own key ("PortName")
// The device setup class "Ports (COM & LPT)", {4D36E978-E325-11CE-BFC1-08002BE10318}.
inline constexpr GUID kPortsClass = {0x4d36e978, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};

using GetClassDevsCall = DeviceInfoSet(WINAPI*)(const GUID* classGuid, const wchar_t* enumerator, HWND parent,
                                                DWORD flags);
using EnumDeviceInfoCall = BOOL(WINAPI*)(DeviceInfoSet set, DWORD index, DeviceInfoData* device);
using GetDeviceRegistryPropertyCall = BOOL(WINAPI*)(DeviceInfoSet set, DeviceInfoData* device, DWORD property,
                                                    DWORD* type, BYTE* buffer, DWORD size, DWORD* required);
using OpenDevRegKeyCall = HKEY(WINAPI*)(DeviceInfoSet set, DeviceInfoData* device, DWORD scope, DWORD profile,
                                        DWORD keyType, REGSAM access);
using DestroyDeviceInfoListCall = BOOL(WINAPI*)(DeviceInfoSet set);

// The calls the port descriptions use (SetupDiGetClassDevsW, SetupDiEnumDeviceInfo,
// SetupDiGetDeviceRegistryPropertyW, SetupDiOpenDevRegKey, SetupDiDestroyDeviceInfoList).
struct Calls {
  GetClassDevsCall getClassDevs = nullptr;
  EnumDeviceInfoCall enumDeviceInfo = nullptr;
  GetDeviceRegistryPropertyCall getDeviceRegistryProperty = nullptr;
  OpenDevRegKeyCall openDevRegKey = nullptr;
  DestroyDeviceInfoListCall destroyDeviceInfoList = nullptr;
};

}  // namespace setupapi
}  // namespace platform
