// pinpadfix-cli: the correction in a terminal, for technicians, scripts and headless
// point-of-sale machines. The same flow as the window: the log goes to standard output,
// each message box as its title and text (errors on standard error), and the outcome
// becomes the exit code.
#pragma once

#include <atomic>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "app/cli/terminal/exit_codes.h"
#include "platform/platform.h"

namespace app {

struct CliStreams {
  std::ostream& out;
  std::ostream& err;
  // Standard error is a terminal: the progress bar redraws one line instead of printing
  // a line per step.
  bool errIsTerminal = false;
  // ... and that terminal acts on ESC[K. A Windows console without virtual-terminal
  // processing prints it literally: the bar is then redrawn with a carriage return and
  // spaces over what a longer previous line left.
  bool errUnderstandsEscapes = true;
  // The width of the terminal on standard error, asked each time a bar is redrawn: what the
  // system says, else COLUMNS, else 80 (TerminalColumns). Empty: COLUMNS, else 80.
  std::function<std::size_t()> errColumns = {};
  // Standard output is a terminal too: its lines are broken at blanks to the same width.
  // (Standard error's lines are, when it is one.)
  bool outIsTerminal = false;
};

// Starts counting the operator's interrupts (Ctrl+C) instead of letting the first one end the
// program, and returns the count. --watch calls it when it begins.
using CatchInterrupts = std::function<const std::atomic<int>&()>;

// Runs the program with its arguments (without the program name) and returns the exit code.
// Without catchInterrupts nothing can interrupt a --watch.
int RunCli(const std::vector<std::string>& args, platform::Platform& os, CliStreams streams,
           const CatchInterrupts& catchInterrupts = {});

}  // namespace app
