// pinpadfix.exe: the shop operator's program on Windows. One window, one button; no command
// line, no configuration; each run leaves its run log and record line in the user's folder.
#include "app/windows/win32/form1.h"
#include "platform/win32/system_dlls.h"
#include "platform/win32/win32_platform.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  // Before anything can load a DLL: the program may run from a Downloads folder.
  platform::RestrictDllSearch();
  platform::Win32Platform os;
  app::win32::TForm1 form(os, instance);
  if (!form.Create()) return 1;
  return form.Run();
}
