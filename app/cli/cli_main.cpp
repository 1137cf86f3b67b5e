// pinpadfix-cli: program start. Everything else is in app/cli.cpp, where tests reach it.
#include <clocale>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "app/cli/cli.h"
#include "app/cli/cli_stop.h"
#ifdef _WIN32
#include "platform/win32/console.h"
#include "platform/win32/system_dlls.h"
#include "platform/win32/win32_platform.h"
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/posix/posix_platform.h"
#endif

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
  return app::RunCli(
      std::vector<std::string>(argv + 1, argv + argc), system,
      app::CliStreams{console.Out(), console.Err(), console.ErrIsConsole(), console.ErrUnderstandsEscapes(),
                      [&console] { return console.ErrColumns(); }, console.ErrIsConsole()},
      app::cli_stop::CountStops);
#else
  platform::PosixPlatform system;
  const bool errIsTerminal = isatty(STDERR_FILENO) != 0;
  // The terminal's width now; 0 when standard error is no terminal or it will not tell.
  const auto columns = [] {
    winsize size{};
    return ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 ? static_cast<std::size_t>(size.ws_col) : std::size_t{0};
  };
  return app::RunCli(std::vector<std::string>(argv + 1, argv + argc), system,
                     app::CliStreams{std::cout, std::cerr, errIsTerminal, true, columns, isatty(STDOUT_FILENO) != 0},
                     app::cli_stop::CountStops);
#endif
}
