// A stop during --report: the report touches no pinpad and has nothing to finish, so it
// ends at once, whatever it was doing.
#include <cstring>

#include "app/cli/report/report.h"
#include "app/cli/terminal/exit_codes.h"
#include "resources/texts.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

namespace app {
namespace {

// Only calls that are safe in a signal handler.
[[noreturn]] void EndNow() {
  static constexpr char kEnd[] = "\n";
#ifdef _WIN32
  DWORD written = 0;
  const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  WriteFile(err, kEnd, 1, &written, nullptr);
  WriteFile(err, texts::kReportStopped, static_cast<DWORD>(std::strlen(texts::kReportStopped)), &written, nullptr);
  WriteFile(err, kEnd, 1, &written, nullptr);
  ExitProcess(static_cast<UINT>(kExitReportStopped));
#else
  ssize_t ignored = write(STDERR_FILENO, kEnd, 1);
  ignored = write(STDERR_FILENO, texts::kReportStopped, std::strlen(texts::kReportStopped));
  ignored = write(STDERR_FILENO, kEnd, 1);
  (void)ignored;
  _exit(kExitReportStopped);
#endif
}

#ifdef _WIN32
BOOL WINAPI OnConsoleEvent(DWORD) { EndNow(); }
#else
void OnSignal(int) { EndNow(); }
#endif

}  // namespace

void EndReportAtStop() {
#ifdef _WIN32
  // The last handler added is asked first.
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
#else
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
#endif
}

}  // namespace app
