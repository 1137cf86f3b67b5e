// Drives pinpadfix.exe as an operator would, for the end-to-end test under Wine: starts it,
// waits for its window, presses the button, answers every message box with OK, and prints
// what it saw, one line each, in UTF-8:
//   window <caption>
//   box <title> | <text> | owned   (or "not owned" when the box has another owner)
//   idle                            (the button is back after a run; the window is then closed)
//   exit <code>
// Usage: window_driver.exe PROGRAM [LIMIT_SECONDS]
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "platform/win32/windows_api.h"
#include "resources/win32_ids.h"

namespace {

std::string Utf8FromWindows1252(const std::string& text) {
  if (text.empty()) return {};
  std::wstring wide(text.size(), L'\0');
  const int n = MultiByteToWideChar(1252, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                                    static_cast<int>(wide.size()));
  std::string out(static_cast<std::size_t>(n) * 3, '\0');
  const int m =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), n, out.data(), static_cast<int>(out.size()), nullptr, nullptr);
  out.resize(static_cast<std::size_t>(m));
  return out;
}

std::string Text(HWND window) {
  char buffer[1024];
  const int n = GetWindowTextA(window, buffer, sizeof buffer);
  return Utf8FromWindows1252(std::string(buffer, static_cast<std::size_t>(n > 0 ? n : 0)));
}

std::string ClassOf(HWND window) {
  char name[64];
  const int n = GetClassNameA(window, name, sizeof name);
  return std::string(name, static_cast<std::size_t>(n > 0 ? n : 0));
}

struct DialogSearch {
  DWORD process;
  std::vector<HWND> found;
};

// A named callback: on i686 the system calls it with the stdcall convention, which a lambda
// does not convert to.
BOOL CALLBACK CollectDialog(HWND window, LPARAM data) {
  auto* search = reinterpret_cast<DialogSearch*>(data);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner == search->process && IsWindowVisible(window) && ClassOf(window) == "#32770") {
    search->found.push_back(window);
  }
  return TRUE;
}

// The visible dialog windows of one process.
std::vector<HWND> Dialogs(DWORD process) {
  DialogSearch search{process, {}};
  EnumWindows(&CollectDialog, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

}  // namespace

// How long a program whose button came back may take to end by itself.
constexpr DWORD kEndGraceMs = 2000;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: window_driver PROGRAM [LIMIT_SECONDS]\n");
    return 64;
  }
  const DWORD limitMs = (argc > 2 ? static_cast<DWORD>(std::atoi(argv[2])) : 120) * 1000;
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  std::string commandLine = std::string("\"") + argv[1] + "\"";
  if (!CreateProcessA(argv[1], commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
    std::printf("cannot start %s: error %lu\n", argv[1], GetLastError());
    return 1;
  }
  const DWORD start = GetTickCount();
  auto timeLeft = [&] { return GetTickCount() - start < limitMs; };

  HWND main = nullptr;
  while (main == nullptr && timeLeft()) {
    for (HWND w : Dialogs(info.dwProcessId))
      if (GetDlgItem(w, PINPADFIX_IDC_PROSSEGUIR) != nullptr) main = w;
    if (main == nullptr) Sleep(50);
  }
  if (main == nullptr) {
    std::printf("no window\n");
    TerminateProcess(info.hProcess, 1);
    return 1;
  }
  std::printf("window %s\n", Text(main).c_str());
  std::fflush(stdout);

  HWND button = GetDlgItem(main, PINPADFIX_IDC_PROSSEGUIR);
  PostMessageA(button, BM_CLICK, 0, 0);
  bool running = false;
  std::set<HWND> answered;
  while (timeLeft()) {
    if (WaitForSingleObject(info.hProcess, 20) == WAIT_OBJECT_0) break;
    for (HWND box : Dialogs(info.dwProcessId)) {
      if (box == main || answered.count(box) != 0) continue;
      answered.insert(box);
      const bool owned = GetWindow(box, GW_OWNER) == main;
      char text[1024];
      const UINT n = GetDlgItemTextA(box, 0xFFFF, text, sizeof text);  // the box's message
      std::printf("box %s | %s | %s\n", Text(box).c_str(), Utf8FromWindows1252(std::string(text, n)).c_str(),
                  owned ? "owned" : "not owned");
      std::fflush(stdout);
      PostMessageA(box, WM_COMMAND, IDOK, 0);
    }
    if (!IsWindow(button)) continue;
    const bool visible = IsWindowVisible(button) != FALSE;
    if (!visible) running = true;
    if (running && visible) {
      // The button comes back just before a program that ends by itself ends: give the end
      // its time on a busy machine before calling the window idle.
      if (WaitForSingleObject(info.hProcess, kEndGraceMs) == WAIT_OBJECT_0) break;
      std::printf("idle\n");
      std::fflush(stdout);
      running = false;
      PostMessageA(main, WM_CLOSE, 0, 0);
    }
  }
  if (WaitForSingleObject(info.hProcess, 0) != WAIT_OBJECT_0) {
    std::printf("still running after %lu s\n", limitMs / 1000);
    TerminateProcess(info.hProcess, 1);
    return 1;
  }
  DWORD code = 0;
  GetExitCodeProcess(info.hProcess, &code);
  std::printf("exit %lu\n", code);
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return 0;
}
