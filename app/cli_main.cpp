// pinpadfix-cli: program start. Everything else is in app/cli.cpp, where tests reach it.
#include <clocale>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "app/cli.h"
#include "app/cli_stop.h"
#ifdef _WIN32
#include "platform/win32/win32_platform.h"
#include <io.h>
#else
#include <unistd.h>

#include "platform/posix/posix_platform.h"
#endif

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  app::cli_stop::Install();
#ifdef _WIN32
  platform::UseUtf8Console();
  platform::Win32Platform system;
  const bool errIsTerminal = _isatty(_fileno(stderr)) != 0;
#else
  platform::PosixPlatform system;
  const bool errIsTerminal = isatty(STDERR_FILENO) != 0;
#endif
  return app::RunCli(std::vector<std::string>(argv + 1, argv + argc), system,
                     app::CliStreams{std::cout, std::cerr, errIsTerminal});
}
