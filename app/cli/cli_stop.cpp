#include "app/cli/cli_stop.h"

#include <atomic>
#include <cerrno>
#include <cstring>

#include "app/cli/cli.h"
#include "resources/texts.h"

#ifdef _WIN32
#include "platform/win32/win32_platform.h"
#include "platform/win32/windows_api.h"
#else
#include <signal.h>
#include <unistd.h>

#include "platform/posix/posix_platform.h"
#endif

namespace app::cli_stop {
namespace {

std::atomic<bool> gInLoad{false};
std::atomic<int> gStops{0};
// While the ports are watched, stops are only counted, apart from those of a single run.
std::atomic<bool> gCounting{false};
std::atomic<int> gWatchStops{0};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

void WriteError(const char* text) {
#ifdef _WIN32
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, static_cast<DWORD>(std::strlen(text)), &written, nullptr);
#else
  const ssize_t ignored = write(STDERR_FILENO, text, std::strlen(text));
  (void)ignored;
#endif
}

// Ends the program now, from the handler: only calls that are safe there.
[[noreturn]] void EndNow(bool inLoad) {
  WriteError("\n");
  WriteError(inLoad ? texts::kLoadStoppedTitle : texts::kStoppedTitle);
  WriteError(": ");
  WriteError(inLoad ? texts::kLoadStoppedText : texts::kStoppedBeforeLoadText);
  WriteError("\n");
#ifdef _WIN32
  platform::Win32Platform::ReleaseOpenPortsNow();
  ExitProcess(static_cast<UINT>(inLoad ? kExitLoadFailed : kExitStopped));
#else
  platform::PosixPlatform::ReleaseOpenPortsNow();
  _exit(inLoad ? kExitLoadFailed : kExitStopped);
#endif
}

// The first stop during the load only asks; any other ends the program. While the ports
// are watched, a stop that may ask is only counted.
bool AskOrEnd(bool mayAsk) {
  if (mayAsk && gCounting.load()) {
    gWatchStops.fetch_add(1);
    return true;
  }
  const bool inLoad = gInLoad.load();
  if (inLoad && mayAsk && gStops.fetch_add(1) == 0) {
    WriteError("\n");
    WriteError(texts::kStoppingLine);
    WriteError("\n");
    return true;
  }
  EndNow(inLoad);
}

#ifdef _WIN32
BOOL WINAPI OnConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT: return AskOrEnd(true) ? TRUE : FALSE;
    // The system ends the process a few seconds after a close, whatever the handler does:
    // there is no time to finish the load, only to release the ports.
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: return AskOrEnd(false) ? TRUE : FALSE;
    default: return FALSE;
  }
}
#else
void OnSignal(int) {
  const int saved = errno;
  AskOrEnd(true);
  errno = saved;
}
#endif

}  // namespace

void Install() {
#ifdef _WIN32
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
#else
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);
#endif
}

void EnterLoad() { gInLoad.store(true); }

bool Requested() { return gStops.load() > 0; }

const std::atomic<int>& CountStops() {
  gCounting.store(true);
  return gWatchStops;
}

}  // namespace app::cli_stop
