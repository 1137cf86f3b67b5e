// Ctrl+C and friends in pinpadfix-cli against pinpad-sim over a real pseudo-terminal: a
// stop during the load still ends the terminal's download session, a second one ends the
// program at once, a stop before the switch leaves the pinpad alone, a closed standard
// output does not cut a load; in every case the port is left free for the next run.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "resources/texts.h"
#include "tests/build_paths.h"
#include "tests/case_name.h"
#include "tests/child_process.h"

namespace {

using testing_process::Child;
using testing_process::Clock;
using testing_process::kHangGuard;


// The port as the next run finds it: not in exclusive mode, and its lock free.
void ExpectPortFree(const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(fd, 0) << path;
  int exclusive = -1;
  ASSERT_EQ(ioctl(fd, TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 0) << "TIOCEXCL left set on " << path;
  EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0) << "lock left held on " << path;
  close(fd);
}

struct StopCase {
  const char* what;
  std::vector<std::string> simOptions;
  std::string waitFor;  // in the program's standard error or output, before the signals
  std::vector<int> signals;
  int exitCode;
  std::string message;
  bool finished;  // the simulator saw the finish packet and EOT
};
void PrintTo(const StopCase& c, std::ostream* os) { *os << c.what; }

class CliStop : public ::testing::TestWithParam<StopCase> {};

TEST_P(CliStop, EndsAsItShouldAndLeavesThePortFree) {
  const StopCase& c = GetParam();
  const std::filesystem::path record = std::filesystem::temp_directory_path() /
                                       ("pinpadfix-stop-" + std::to_string(::getpid()) + ".json");
  std::vector<std::string> simArgs{PINPAD_SIM, "--record", record.string()};
  simArgs.insert(simArgs.end(), c.simOptions.begin(), c.simOptions.end());

  Child sim(simArgs, false);
  ASSERT_TRUE(sim.Started());
  ASSERT_TRUE(sim.ReadUntil(Clock::now() + kHangGuard, [&] { return sim.out.find('\n') != std::string::npos; }));
  const std::string port = sim.out.substr(0, sim.out.find('\n'));

  Child cli({PINPADFIX_CLI, "--port", port}, true);
  ASSERT_TRUE(cli.Started());
  ASSERT_TRUE(cli.ReadUntil(Clock::now() + kHangGuard, [&] {
    return cli.err.find(c.waitFor) != std::string::npos || cli.out.find(c.waitFor) != std::string::npos;
  })) << cli.out << cli.err;
  auto signalled = Clock::now();
  for (std::size_t i = 0; i < c.signals.size(); ++i) {
    // A second signal is sent once the first has been taken, or the two would merge.
    if (i > 0) {
      ASSERT_TRUE(cli.ReadUntil(Clock::now() + kHangGuard,
                                [&] { return cli.err.find(texts::kStoppingLine) != std::string::npos; }));
    }
    signalled = Clock::now();
    cli.Signal(c.signals[i]);
  }
  ASSERT_TRUE(cli.ReadUntil(Clock::now() + kHangGuard)) << "pinpadfix-cli did not end";
  const int exitCode = cli.Wait();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - signalled).count();
  RecordProperty("signal_to_exit_ms", static_cast<int>(ms));
  std::printf("[ figures  ] %s: %lld ms from the signal to the exit\n", c.what, static_cast<long long>(ms));

  EXPECT_EQ(exitCode, c.exitCode);
  EXPECT_NE(cli.err.find(c.message), std::string::npos) << cli.err;
  ExpectPortFree(port);

  sim.Signal(SIGTERM);
  ASSERT_TRUE(sim.ReadUntil(Clock::now() + kHangGuard));
  sim.Wait();
  std::filesystem::remove(record);
  EXPECT_EQ(sim.out.find("finish: 1, EOT: 1") != std::string::npos, c.finished) << sim.out;
  if (c.finished) {
    EXPECT_NE(sim.out.find("INCOMPLETE"), std::string::npos) << sim.out;
  }
}

const std::string kLoadStopped = std::string(texts::kLoadStoppedTitle) + ": " + texts::kLoadStoppedText + "\n";
const std::string kStoppedBefore = std::string(texts::kStoppedTitle) + ": " + texts::kStoppedBeforeLoadText + "\n";

INSTANTIATE_TEST_SUITE_P(
    Signals, CliStop,
    ::testing::Values(
        StopCase{"SIGINT during the load finishes the session", {"--pace"}, "Carga: 10%", {SIGINT}, 4, kLoadStopped,
                 true},
        StopCase{"SIGTERM during the load finishes the session", {"--pace"}, "Carga: 10%", {SIGTERM}, 4,
                 kLoadStopped, true},
        // Each ACK takes 1.5 s: the first stop would wait for it, the second does not.
        StopCase{"a second SIGINT ends at once", {"--pace", "--ack-delay", "1500"}, "Baixando software",
                 {SIGINT, SIGINT}, 4, kLoadStopped, false},
        StopCase{"SIGINT while waiting for the pinpad, before the switch", {"--silent-from", "OPN"},
                 "Pinpad detectado", {SIGINT}, 3, kStoppedBefore, false}),
    testing_names::ByWhat());

// A stop after a load that succeeded, while --verify waits for the pinpad to come back (here
// it stays away for a minute, and the check would wait 120 s): the check ends at once, the
// correction stands (exit 0) and its record line is written with the check marked
// interrupted. Nothing says the load was stopped: it was not.
TEST(CliStopVerify, ACtrlCDuringTheCheckEndsItAndTheCorrectionStands) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("pinpadfix-stop-verify-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::filesystem::path record = dir / "corrections.jsonl";
  Child sim({PINPAD_SIM, "--reboot-after-load", "60000"}, false);
  ASSERT_TRUE(sim.ReadUntil(Clock::now() + kHangGuard, [&] { return sim.out.find('\n') != std::string::npos; }));
  const std::string port = sim.out.substr(0, sim.out.find('\n'));

  Child cli({PINPADFIX_CLI, "--port", port, "--verify", "--record", record.string()}, true);
  ASSERT_TRUE(cli.ReadUntil(Clock::now() + kHangGuard, [&] {
    return cli.out.find(std::string(texts::kCorrectedTitle) + ": " + texts::kSuccessText) != std::string::npos;
  })) << cli.out << cli.err;
  const auto signalled = Clock::now();
  cli.Signal(SIGINT);
  ASSERT_TRUE(cli.ReadUntil(Clock::now() + kHangGuard)) << "the check was not ended by the stop";
  EXPECT_EQ(cli.Wait(), 0) << cli.err;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - signalled).count();
  std::printf("[ figures  ] %lld ms from the signal to the exit, during the check\n", static_cast<long long>(ms));

  EXPECT_NE(cli.err.find(std::string(texts::kVerifyInterrupted) + "\n"), std::string::npos) << cli.err;
  EXPECT_EQ(cli.err.find(texts::kStoppingLine), std::string::npos) << cli.err;
  EXPECT_EQ(cli.err.find(texts::kLoadStoppedTitle), std::string::npos) << cli.err;
  std::ifstream in(record);
  std::string line;
  ASSERT_TRUE(std::getline(in, line)) << "no record line";
  const nlohmann::json written = nlohmann::json::parse(line);
  EXPECT_EQ(written.at("resultado"), "corrigido");
  EXPECT_EQ(written.at("verificacao"), texts::kVerifyInterrupted);
  in.close();
  ExpectPortFree(port);
  std::filesystem::remove_all(dir);
}

// A closed standard output (a pager quit early) must not cut the load: the program keeps
// loading and ends with the outcome of the load.
TEST(CliStopPipe, AClosedStandardOutputDoesNotCutTheLoad) {
  Child sim({PINPAD_SIM, "--exit-after-eot"}, false);
  ASSERT_TRUE(sim.ReadUntil(Clock::now() + kHangGuard, [&] { return sim.out.find('\n') != std::string::npos; }));
  const std::string port = sim.out.substr(0, sim.out.find('\n'));
  Child shell({"/bin/bash", "-c", "set -o pipefail; \"$0\" --port \"$1\" | head -c 1 >/dev/null", PINPADFIX_CLI, port},
              true);
  ASSERT_TRUE(shell.ReadUntil(Clock::now() + kHangGuard));
  EXPECT_EQ(shell.Wait(), 0) << shell.err;
  ASSERT_TRUE(sim.ReadUntil(Clock::now() + kHangGuard));
  EXPECT_NE(sim.out.find("finish: 1, EOT: 1"), std::string::npos) << sim.out;
  EXPECT_NE(sim.out.find(", whole"), std::string::npos) << sim.out;
}

}  // namespace
