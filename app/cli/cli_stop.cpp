#include "app/cli/cli_stop.h"

#include <atomic>
#include <cerrno>
#include <cstring>

#include "app/cli/cli.h"
#include "platform/platform.h"
#include "resources/texts.h"

#ifdef _WIN32
#include "platform/win32/windows_api.h"
#else
#include <signal.h>
#include <unistd.h>
#endif

namespace app::cli_stop {
namespace {

// Where the single run is: before the load, in it, or after a load that succeeded.
enum Phase : int { kBeforeLoad, kInLoad, kAfterLoad };
std::atomic<int> gPhase{kBeforeLoad};
std::atomic<int> gStops{0};
// While the ports are watched, stops are only counted, apart from those of a single run.
std::atomic<bool> gCounting{false};
std::atomic<int> gWatchStops{0};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

int ExitCodeAt(int phase) {
  switch (phase) {
    case kInLoad: return kExitLoadFailed;
    case kAfterLoad: return kExitCorrected;
    default: return kExitStopped;
  }
}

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
[[noreturn]] void EndNow(int phase) {
  WriteError("\n");
  if (phase == kAfterLoad) {
    // The pinpad got its whole package; only the check after it is cut short.
    WriteError(texts::kVerifyInterrupted);
  } else {
    const bool inLoad = phase == kInLoad;
    WriteError(inLoad ? texts::kLoadStoppedTitle : texts::kStoppedTitle);
    WriteError(": ");
    WriteError(inLoad ? texts::kLoadStoppedText : texts::kStoppedBeforeLoadText);
  }
  WriteError("\n");
  platform::ReleaseOpenPortsNow();
#ifdef _WIN32
  ExitProcess(static_cast<UINT>(ExitCodeAt(phase)));
#else
  _exit(ExitCodeAt(phase));
#endif
}

// The first stop only asks, wherever the run is: before the load the run ends by itself
// within moments (the search, the waits for the pinpad's answers and the switch all ask),
// with its record line and its log ended; any other stop ends the program. While the ports
// are watched, a stop that may ask is only counted.
bool AskOrEnd(bool mayAsk) {
  if (mayAsk && gCounting.load()) {
    gWatchStops.fetch_add(1);
    return true;
  }
  const int phase = gPhase.load();
  if (mayAsk && gStops.fetch_add(1) == 0) {
    // After the load nothing is left to end gently but the check, which says so itself.
    if (phase == kInLoad) {
      WriteError("\n");
      WriteError(texts::kStoppingLine);
      WriteError("\n");
    }
    return true;
  }
  EndNow(phase);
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

void EnterLoad() { gPhase.store(kInLoad); }

void LeaveLoad() { gPhase.store(kAfterLoad); }

bool Requested() { return gStops.load() > 0; }

int StopCount() { return gStops.load() + gWatchStops.load(); }

const std::atomic<int>& CountStops() {
  gCounting.store(true);
  return gWatchStops;
}

}  // namespace app::cli_stop
