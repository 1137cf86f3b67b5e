#include "app/win32/taskbar_progress.h"

#include <objbase.h>
#include <shobjidl.h>

namespace app::win32 {
namespace {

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
    if (FAILED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList3,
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
