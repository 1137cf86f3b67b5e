// The window's button on the Windows taskbar shows the load too (Windows 7 and later): its
// progress while the package goes out, red where the load failed, nothing once the run has
// ended. An operator who minimised the window or moved another one over it still sees how
// the load goes. The window talks to it through this seam; tests put a recorder in its place.
#pragma once

#include <memory>

#include "platform/win32/windows_api.h"

namespace app::win32 {

class TaskbarProgress {
 public:
  virtual ~TaskbarProgress() = default;
  // The load is at `percent` (0 to 100): the button's normal, green progress.
  virtual void Show(int percent) = 0;
  // The load failed: the button's error state, at the value it had reached.
  virtual void Fail() = 0;
  // No load going on: the plain button.
  virtual void Clear() = 0;
};

// The taskbar button of `window`, through the shell's ITaskbarList3. Where there is none (no
// COM, a Windows before 7, a desktop without a taskbar) every call does nothing.
std::unique_ptr<TaskbarProgress> MakeTaskbarProgress(HWND window);

}  // namespace app::win32
