// Loading DLLs safely. A program run from a Downloads folder must not pick up a DLL that a
// web page left beside it: Windows looks for a static import in the program's own folder
// first, except for the system's known DLLs. So the executables import known DLLs only
// (scripts/check-imports.sh keeps it so), and every other system DLL is loaded at run time
// from System32 by full search rule, never by the default search order.
//
// The header is free of <windows.h>, like the platform's own.
#pragma once

namespace platform {

// First thing in every program, before anything else can load a DLL: the default search
// order becomes System32 only (SetDefaultDllDirectories, looked up at run time because a
// Windows 7 without its 2011 update lacks it) and the current folder leaves the search
// (SetDllDirectoryW(L"")). Returns false when SetDefaultDllDirectories was not available or
// refused; the search order is then the system's safe default minus the current folder.
bool RestrictDllSearch();

// The multimedia timer's period calls (timeBeginPeriod/timeEndPeriod of winmm.dll, which
// is not a known DLL). Both are set or neither is.
struct TimerPeriodApi {
#if defined(__i386__)
  using Call = unsigned(__stdcall*)(unsigned periodMs);
#else
  using Call = unsigned (*)(unsigned periodMs);
#endif
  Call begin = nullptr;
  Call end = nullptr;
  bool Available() const { return begin != nullptr && end != nullptr; }
};

// The timer-period calls from System32's copy of `dll` (winmm.dll), which stays loaded
// for the life of the process. Empty when the DLL or either function is missing: the caller
// then does without, and a 1 ms sleep may last a timer tick (up to 15.6 ms) instead.
TimerPeriodApi LoadTimerPeriodApi(const wchar_t* dll = L"winmm.dll");

// Registers the common controls' window classes in `classes` (ICC_* of InitCommonControlsEx)
// from comctl32.dll, which is not a known DLL either: the copy the manifest names (common
// controls 6) or System32's, loaded at run time. False when it could not be loaded or
// refused; windows of those classes then cannot be created.
bool LoadCommonControls(unsigned long classes);

namespace setupapi {
struct Calls;
}
// SetupAPI's device calls (windows_api.h's setupapi::Calls), for the descriptions of the
// ports, from System32's setupapi.dll, which is no known DLL: loaded on first use and kept
// for the life of the process. Null when the DLL or any of the calls is missing; the ports
// are then described by nothing.
const setupapi::Calls* SetupApi();

}  // namespace platform
