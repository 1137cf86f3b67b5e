// pinpadfix-cli --all on a pseudo-terminal of 80 columns, as a technician's terminal is, against
// pinpad-sim processes: every row the bench draws fits, the bars are redrawn in place, and a
// pinpad that stops answering says so in its bar while it waits.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/sim_bench.h"
#include "tests/terminal_screen.h"

extern char** environ;

namespace {

using testing_process::Clock;
using testing_process::kHangGuard;

// Runs args with standard output and error on the slave end of a new pseudo-terminal of the
// given width; returns the exit code and what the terminal received.
int RunOnTerminal(const std::vector<std::string>& args, unsigned short columns, std::string& received) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return -1;
  const std::string slavePath = ptsname(master);
  const int slave = open(slavePath.c_str(), O_RDWR | O_NOCTTY);
  winsize size{};
  size.ws_col = columns;
  size.ws_row = 40;
  if (slave < 0 || ioctl(slave, TIOCSWINSZ, &size) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, slave, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, slave, STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, master);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(slave);
  if (spawned != 0) return -1;
  const auto deadline = Clock::now() + kHangGuard;
  for (;;) {
    if (Clock::now() > deadline) {
      kill(pid, SIGKILL);
      break;
    }
    pollfd fd{master, POLLIN, 0};
    if (poll(&fd, 1, 100) <= 0) continue;
    char buffer[4096];
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) break;  // every slave end closed: the program is done
    received.append(buffer, static_cast<std::size_t>(n));
  }
  close(master);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class CliWidth : public testing_process::SimBench {
 protected:
  CliWidth() : SimBench("pinpadfix-width-") {}
};

TEST_F(CliWidth, TheBenchFits80ColumnsAndASilentPinpadSaysSoInItsBar) {
  // Acknowledgements held a little, so that the bars are redrawn many times over.
  const std::string first = StartSim({"--ack-delay", "2", "--expect", Package().string()});
  const std::string second = StartSim({"--ack-delay", "2", "--expect", Package().string()});
  const std::string silent = StartSim({"--silent-from-packet", "120"});
  const std::string ports = first + ":" + second + ":" + silent;
  ::setenv("PINPAD_PORTS", ports.c_str(), 1);
  // The system's width must win over a COLUMNS that says otherwise.
  ::setenv("COLUMNS", "200", 1);
  std::string received;
  const int code = RunOnTerminal(
      {PINPADFIX_CLI, "--all", "--record", (dir_ / "record.jsonl").string(), "--run-log", dir_.string()}, 80, received);
  ::unsetenv("COLUMNS");
  EXPECT_EQ(code, 4);
  std::ofstream(dir_ / "screen.txt") << received;
  if (const char* keep = std::getenv("PINPADFIX_KEEP_SCREEN")) std::ofstream(keep, std::ios::binary) << received;

  testing_screen::Screen screen(80);
  screen.Feed(received);
  const std::vector<std::string> rows = screen.Rows();
  const std::string screenText = [&] {
    std::string text;
    for (const std::string& row : rows) text += row + "\n";
    return text;
  }();
  SCOPED_TRACE(screenText);
  // The log's own lines too are broken at blanks to the width: nothing wraps on its own.
  EXPECT_FALSE(screen.Wrapped());
  for (const std::string& row : rows) EXPECT_LE(testing_screen::Columns(row), 79u) << row;
  // The rows of bars: a port, then the bar, the percent, or the silence.
  std::vector<std::string> bars;
  for (const std::string& row : rows) {
    for (const std::string& port : {first, second, silent}) {
      const std::string lead = "[" + port + "] ";
      if (row.rfind(lead, 0) != 0 || row.size() == lead.size()) continue;
      const char c = row[lead.size()];
      if (c == '[' || std::isdigit(static_cast<unsigned char>(c)) || row.compare(lead.size(), 3, "sem") == 0)
        bars.push_back(row);
    }
  }
  // Three loads, each with its last bar left in the log; the silent one a second for its finish.
  EXPECT_EQ(bars.size(), 4u);
  // Redrawn in place: no bar stands on the screen twice, as a stale one left by a redraw would.
  std::map<std::string, int> seen;
  for (const std::string& row : bars) {
    ++seen[row];
    EXPECT_LE(testing_screen::Columns(row), 79u) << row;
  }
  for (const auto& [row, times] : seen) EXPECT_EQ(times, 1) << row;
  // The silent pinpad's bar said so while it waited, in place of the time left.
  const std::string silence = "%, sem resposta do pinpad há 4 s; tentando de novo";
  const std::size_t at = received.find(silence);
  ASSERT_NE(at, std::string::npos);
  EXPECT_NE(received.rfind("[" + silent + "] ", at), std::string::npos);
  // (its bar kept before it, which takes 22 columns)
  EXPECT_LT(at - received.rfind("[" + silent + "] ", at), ("[" + silent + "] [....................] 100").size());
  // And its finish was announced before its wait.
  EXPECT_NE(received.find("[" + silent + "] Encerrando a carga no pinpad; aguarde até 15 segundos"), std::string::npos);
}

}  // namespace
