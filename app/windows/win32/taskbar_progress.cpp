#include "app/windows/win32/taskbar_progress.h"

#include <objbase.h>
#include <shobjidl.h>

namespace app::win32 {
namespace {

// The shell's taskbar list object and the interface with progress (Windows 7), written here:
// mingw-w64's libuuid holds them in one member with every other shell GUID, 40 kB of the
// executable for two of them.
constexpr CLSID kTaskbarList{0x56fdf344, 0xfd6d, 0x11d0, {0x95, 0x8a, 0x00, 0x60, 0x97, 0xc9, 0xa0, 0x90}};
constexpr IID kTaskbarList3{0xea1afb91, 0x9e28, 0x4b86, {0x90, 0xe9, 0x9e, 0x9f, 0x8a, 0x5e, 0xef, 0xaf}};

class ShellTaskbarProgress final : public TaskbarProgress {
 public:
  explicit ShellTaskbarProgress(HWND window) : window_(window) {}
  ~ShellTaskbarProgress() override {
    if (list_ != nullptr) list_->Release();
    if (comStarted_) CoUninitialize();
  }
  ShellTaskbarProgress(const ShellTaskbarProgress&) = delete;
  ShellTaskbarProgress& operator=(const ShellTaskbarProgress&) = delete;

  void Show(int percent) override {
    if (!Ready()) return;
    SetState(TBPF_NORMAL);
    list_->SetProgressValue(window_, static_cast<ULONGLONG>(percent), 100);
  }
  void Fail() override {
    if (Ready()) SetState(TBPF_ERROR);
  }
  void Clear() override {
    // Nothing to clear where no progress was ever shown.
    if (list_ != nullptr) SetState(TBPF_NOPROGRESS);
  }

 private:
  // The taskbar list is asked for at the first progress, not when the window opens: by then
  // the window has its taskbar button, and a run that never loads costs nothing.
  bool Ready() {
    if (list_ != nullptr) return true;
    if (tried_) return false;
    tried_ = true;
    // S_FALSE (already started on this thread) is balanced by CoUninitialize as S_OK is;
    // another apartment model on this thread still lets the object be created.
    comStarted_ = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    ITaskbarList3* list = nullptr;
    if (FAILED(CoCreateInstance(kTaskbarList, nullptr, CLSCTX_INPROC_SERVER, kTaskbarList3,
                                reinterpret_cast<void**>(&list))) ||
        list == nullptr) {
      return false;  // before Windows 7 the object lacks ITaskbarList3
    }
    if (FAILED(list->HrInit())) {
      list->Release();
      return false;
    }
    list_ = list;
    return true;
  }
  void SetState(TBPFLAG state) {
    if (state == state_) return;
    if (SUCCEEDED(list_->SetProgressState(window_, state))) state_ = state;
  }

  HWND window_;
  ITaskbarList3* list_ = nullptr;
  bool tried_ = false;
  bool comStarted_ = false;
  TBPFLAG state_ = TBPF_NOPROGRESS;
};

}  // namespace

std::unique_ptr<TaskbarProgress> MakeTaskbarProgress(HWND window) {
  return std::make_unique<ShellTaskbarProgress>(window);
}

}  // namespace app::win32
