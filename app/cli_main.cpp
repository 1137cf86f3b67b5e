// pinpadfix-cli: program start. Everything else is in app/cli.cpp, where tests reach it.
#include <atomic>
#include <clocale>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "app/cli.h"
#include "app/cli_stop.h"
#ifdef _WIN32
#include "platform/win32/console.h"
#include "platform/win32/system_dlls.h"
#include "platform/win32/win32_platform.h"
#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>

#include "platform/posix/posix_platform.h"
#endif

namespace {

std::atomic<int> gInterrupts{0};

#ifdef _WIN32
BOOL WINAPI OnConsoleControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  ++gInterrupts;
  return TRUE;
}
#else
void OnInterrupt(int) { ++gInterrupts; }
#endif

// From here on Ctrl+C is counted instead of ending the program.
const std::atomic<int>& CatchInterrupts() {
#ifdef _WIN32
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
#else
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
#endif
  return gInterrupts;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  // Before anything can load a DLL: the program may run from a Downloads folder.
  platform::RestrictDllSearch();
#endif
  std::setlocale(LC_ALL, "");
  app::cli_stop::Install();
#ifdef _WIN32
  // Declared before the platform: its end, which puts the console back, comes last.
  platform::ConsoleOutput console;
  platform::Win32Platform system;
  return app::RunCli(std::vector<std::string>(argv + 1, argv + argc), system,
                     app::CliStreams{console.Out(), console.Err(), console.ErrIsConsole(),
                                     console.ErrUnderstandsEscapes()},
                     CatchInterrupts);
#else
  platform::PosixPlatform system;
  const bool errIsTerminal = isatty(STDERR_FILENO) != 0;
  return app::RunCli(std::vector<std::string>(argv + 1, argv + argc), system,
                     app::CliStreams{std::cout, std::cerr, errIsTerminal}, CatchInterrupts);
#endif
}
