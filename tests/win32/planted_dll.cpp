// A DLL that a web page could leave beside the program in a Downloads folder, with the
// names of the timer-period calls the platform loads at run time. The tests check that the
// program never loads it by name.
#include "platform/win32/windows_api.h"

extern "C" __declspec(dllexport) UINT WINAPI timeBeginPeriod(UINT) { return 0x5151; }
extern "C" __declspec(dllexport) UINT WINAPI timeEndPeriod(UINT) { return 0x5151; }
