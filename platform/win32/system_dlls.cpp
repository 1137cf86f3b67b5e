#include "platform/win32/system_dlls.h"

#include "platform/win32/windows_api.h"

#include <commctrl.h>

namespace platform {
namespace {

// Casting a FARPROC to the function's real type goes through a generic function pointer:
// GCC warns on a direct cast between incompatible function types.
template <typename Function>
Function ProcAddress(HMODULE module, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

}  // namespace

bool RestrictDllSearch() {
  // kernel32 is loaded into every process before the program runs: asking for its handle
  // loads nothing.
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  using SetDefaultDllDirectoriesCall = BOOL(WINAPI*)(DWORD);
  const auto setDefault =
      kernel == nullptr ? nullptr : ProcAddress<SetDefaultDllDirectoriesCall>(kernel, "SetDefaultDllDirectories");
  const bool restricted = setDefault != nullptr && setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32) != FALSE;
  SetDllDirectoryW(L"");
  return restricted;
}

TimerPeriodApi LoadTimerPeriodApi(const wchar_t* dll) {
  // System32 only, whatever search order the process has: a planted copy beside the program
  // or in the current folder is never looked at.
  HMODULE module = LoadLibraryExW(dll, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr) return {};
  TimerPeriodApi api;
  api.begin = ProcAddress<TimerPeriodApi::Call>(module, "timeBeginPeriod");
  api.end = ProcAddress<TimerPeriodApi::Call>(module, "timeEndPeriod");
  if (!api.Available()) {
    FreeLibrary(module);
    return {};
  }
  return api;  // never freed: the calls may be made until the process ends
}

bool LoadCommonControls(unsigned long classes) {
  // The manifest's side-by-side redirection comes before the search order, so this finds
  // common controls 6 where the program asks for it, and System32's copy otherwise.
  HMODULE module = LoadLibraryExW(L"comctl32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr) return false;
  using InitCall = BOOL(WINAPI*)(const INITCOMMONCONTROLSEX*);
  const auto init = ProcAddress<InitCall>(module, "InitCommonControlsEx");
  if (init == nullptr) return false;
  const INITCOMMONCONTROLSEX request{sizeof(INITCOMMONCONTROLSEX), classes};
  return init(&request) != FALSE;  // comctl32 stays loaded: the controls live in it
}

const setupapi::Calls* SetupApi() {
  static const setupapi::Calls* const calls = []() -> const setupapi::Calls* {
    HMODULE module = LoadLibraryExW(L"setupapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) return nullptr;
    static setupapi::Calls loaded;
    loaded.getClassDevs = ProcAddress<setupapi::GetClassDevsCall>(module, "SetupDiGetClassDevsW");
    loaded.enumDeviceInfo = ProcAddress<setupapi::EnumDeviceInfoCall>(module, "SetupDiEnumDeviceInfo");
    loaded.getDeviceRegistryProperty =
        ProcAddress<setupapi::GetDeviceRegistryPropertyCall>(module, "SetupDiGetDeviceRegistryPropertyW");
    loaded.openDevRegKey = ProcAddress<setupapi::OpenDevRegKeyCall>(module, "SetupDiOpenDevRegKey");
    loaded.destroyDeviceInfoList =
        ProcAddress<setupapi::DestroyDeviceInfoListCall>(module, "SetupDiDestroyDeviceInfoList");
    if (loaded.getClassDevs == nullptr || loaded.enumDeviceInfo == nullptr ||
        loaded.getDeviceRegistryProperty == nullptr || loaded.openDevRegKey == nullptr ||
        loaded.destroyDeviceInfoList == nullptr) {
      FreeLibrary(module);
      return nullptr;
    }
    return &loaded;  // the module stays loaded: the calls may be made until the process ends
  }();
  return calls;
}

}  // namespace platform
