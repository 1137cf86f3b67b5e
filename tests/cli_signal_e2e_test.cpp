// Ctrl+C and friends in pinpadfix-cli against pinpad-sim over a real pseudo-terminal: a
// stop during the load still ends the terminal's download session, a second one ends the
// program at once, a stop before the switch leaves the pinpad alone, a closed standard
// output does not cut a load; in every case the port is left free for the next run.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "resources/texts.h"
#include "tests/build_paths.h"
#include "tests/case_name.h"
#include "tests/child_process.h"
#include "tests/pty_helpers.h"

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
  const std::filesystem::path record =
      std::filesystem::temp_directory_path() / ("pinpadfix-stop-" + std::to_string(::getpid()) + ".json");
  std::vector<std::string> simArgs{PINPAD_SIM, "--record", record.string()};
  simArgs.insert(simArgs.end(), c.simOptions.begin(), c.simOptions.end());

  Child sim(simArgs, false);
  ASSERT_TRUE(sim.Started());
  ASSERT_TRUE(sim.ReadUntil(Clock::now() + kHangGuard, [&] { return sim.out.find('\n') != std::string::npos; }));
  const std::string port = sim.out.substr(0, sim.out.find('\n'));

  Child cli({PINPADFIX_CLI, "--port", port}, true);
  ASSERT_TRUE(cli.Started());
  ASSERT_TRUE(cli.ReadUntil(
      Clock::now() + kHangGuard,
      [&] { return cli.err.find(c.waitFor) != std::string::npos || cli.out.find(c.waitFor) != std::string::npos; }))
      << cli.out << cli.err;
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
        StopCase{
            "SIGINT during the load finishes the session", {"--pace"}, "Carga: 10%", {SIGINT}, 4, kLoadStopped, true},
        StopCase{
            "SIGTERM during the load finishes the session", {"--pace"}, "Carga: 10%", {SIGTERM}, 4, kLoadStopped, true},
        // Each ACK takes 1.5 s: the first stop would wait for it, the second does not.
        StopCase{"a second SIGINT ends at once",
                 {"--pace", "--ack-delay", "1500"},
                 "Baixando software",
                 {SIGINT, SIGINT},
                 4,
                 kLoadStopped,
                 false},
        StopCase{"SIGINT while waiting for the pinpad, before the switch",
                 {"--silent-from", "OPN"},
                 "Pinpad detectado",
                 {SIGINT},
                 3,
                 kStoppedBefore,
                 false}),
    testing_names::ByWhat());

// A stop after a load that succeeded, while --verify waits for the pinpad to come back (here
// it stays away for a minute, and the check would wait 120 s): the check ends at once, the
// correction stands (exit 0) and its record line is written with the check marked
// interrupted. Nothing says the load was stopped: it was not.
TEST(CliStopVerify, ACtrlCDuringTheCheckEndsItAndTheCorrectionStands) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("pinpadfix-stop-verify-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::filesystem::path record = dir / "corrections.jsonl";
  Child sim({PINPAD_SIM, "--reboot-after-load", "60000"}, false);
  ASSERT_TRUE(sim.ReadUntil(Clock::now() + kHangGuard, [&] { return sim.out.find('\n') != std::string::npos; }));
  const std::string port = sim.out.substr(0, sim.out.find('\n'));

  Child cli({PINPADFIX_CLI, "--port", port, "--verify", "--record", record.string()}, true);
  ASSERT_TRUE(cli.ReadUntil(Clock::now() + kHangGuard,
                            [&] {
                              return cli.out.find(std::string(texts::kCorrectedTitle) + ": " + texts::kSuccessText) !=
                                     std::string::npos;
                            }))
      << cli.out << cli.err;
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

// The evidence a stop leaves, at each moment a run can be stopped, in the single run, --all
// and --watch: the run ends by itself with its record line written ("interrompido" before
// the load) and its log ended whole (the outcome, the ports tried and the last line), and a
// pinpad stopped before the load is never switched.
struct EvidenceCase {
  const char* what;
  std::vector<std::string> mode;                // pinpadfix-cli's options beside --record and --run-log
  std::optional<std::vector<std::string>> sim;  // pinpad-sim's options, when there is one
  bool givenPort;                               // the simulator's port named with --port, not searched for
  bool silentPort;      // a port where nothing answers is searched too (the search waits for it)
  std::string waitFor;  // in the program's standard output or error, before the signal
  int exitCode;
  std::string result;  // of the one record line
  bool switched;       // the simulator saw the download-mode packet
  int signal = SIGINT;
  std::string absent = {};   // never in the program's standard error
  std::string present = {};  // in the program's standard error
};
void PrintTo(const EvidenceCase& c, std::ostream* os) { *os << c.what; }

class CliStopEvidence : public ::testing::TestWithParam<EvidenceCase> {};

TEST_P(CliStopEvidence, TheRecordLineAndTheWholeRunLogAreWritten) {
  const EvidenceCase& c = GetParam();
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("pinpadfix-stop-evidence-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir / "logs");
  const std::filesystem::path record = dir / "corrections.jsonl";

  std::optional<Child> sim;
  std::string simPort;
  if (c.sim) {
    std::vector<std::string> simArgs{PINPAD_SIM};
    simArgs.insert(simArgs.end(), c.sim->begin(), c.sim->end());
    sim.emplace(simArgs, false);
    ASSERT_TRUE(sim->ReadUntil(Clock::now() + kHangGuard, [&] { return sim->out.find('\n') != std::string::npos; }));
    simPort = sim->out.substr(0, sim->out.find('\n'));
  }
  testing_pty::Pty silent;
  std::string listed = c.silentPort ? silent.Path() : "";
  if (!simPort.empty() && !c.givenPort) listed = listed.empty() ? simPort : simPort + ":" + listed;
  ::setenv("PINPAD_SYS_CLASS_TTY", "/nonexistent", 1);  // leave the machine's own ports alone
  ::setenv("PINPAD_PORTS", listed.c_str(), 1);

  std::vector<std::string> args{PINPADFIX_CLI, "--record", record.string(), "--run-log", (dir / "logs").string()};
  args.insert(args.end(), c.mode.begin(), c.mode.end());
  if (c.givenPort) {
    args.push_back("--port");
    args.push_back(simPort);
  }
  Child cli(args, true);
  ASSERT_TRUE(cli.ReadUntil(
      Clock::now() + kHangGuard,
      [&] { return cli.err.find(c.waitFor) != std::string::npos || cli.out.find(c.waitFor) != std::string::npos; }))
      << cli.out << cli.err;
  const auto signalled = Clock::now();
  cli.Signal(c.signal);
  ASSERT_TRUE(cli.ReadUntil(Clock::now() + kHangGuard)) << "pinpadfix-cli did not end";
  EXPECT_EQ(cli.Wait(), c.exitCode) << cli.out << cli.err;
  EXPECT_TRUE(c.absent.empty() || cli.err.find(c.absent) == std::string::npos) << cli.err;
  EXPECT_TRUE(c.present.empty() || cli.err.find(c.present) != std::string::npos) << cli.err;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - signalled).count();
  std::printf("[ figures  ] %s: %lld ms from the signal to the exit\n", c.what, static_cast<long long>(ms));
  ::unsetenv("PINPAD_PORTS");
  ::unsetenv("PINPAD_SYS_CLASS_TTY");

  std::ifstream in(record);
  std::vector<nlohmann::json> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
  ASSERT_EQ(lines.size(), 1u) << cli.out << cli.err;
  EXPECT_EQ(lines[0].at("resultado"), c.result);

  std::vector<std::filesystem::path> logs;
  for (const auto& entry : std::filesystem::directory_iterator(dir / "logs")) logs.push_back(entry.path());
  ASSERT_EQ(logs.size(), 1u);
  std::ifstream logIn(logs[0]);
  std::vector<std::string> log;
  for (std::string line; std::getline(logIn, line);) log.push_back(line);
  ASSERT_FALSE(log.empty());
  const auto has = [&log](const std::string& text) {
    return std::any_of(log.begin(), log.end(),
                       [&text](const std::string& l) { return l.find(text) != std::string::npos; });
  };
  EXPECT_TRUE(has(texts::kRunLogOutcome + std::string(c.result))) << "no outcome in the run log";
  EXPECT_TRUE(has(texts::kRunLogPortsTried)) << "no ports tried in the run log";
  EXPECT_EQ(log.back().rfind(texts::kRunLogEnd, 0), 0u)
      << "the run log does not end with its last line: " << log.back();

  if (sim) {
    sim->Signal(SIGTERM);
    ASSERT_TRUE(sim->ReadUntil(Clock::now() + kHangGuard));
    sim->Wait();
    EXPECT_NE(sim->out.find(std::string("download-mode packet: ") + (c.switched ? "yes" : "no")), std::string::npos)
        << sim->out;
  }
  std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(
    Moments, CliStopEvidence,
    ::testing::Values(EvidenceCase{"single run, during the search",
                                   {},
                                   std::nullopt,
                                   false,
                                   true,
                                   texts::kSearchLine,
                                   3,
                                   "interrompido",
                                   false},
                      EvidenceCase{"single run, waiting for OPN",
                                   {},
                                   std::vector<std::string>{"--silent-from", "OPN"},
                                   true,
                                   false,
                                   texts::kDetectedLine,
                                   3,
                                   "interrompido",
                                   false},
                      EvidenceCase{"single run, a pinpad found and slow to answer",
                                   {},
                                   std::vector<std::string>{"--notifications", "1:8000"},
                                   false,
                                   false,
                                   texts::kDetectedLine,
                                   3,
                                   "interrompido",
                                   false},
                      EvidenceCase{"single run, during the load",
                                   {},
                                   std::vector<std::string>{"--pace"},
                                   true,
                                   false,
                                   "Carga: 10%",
                                   4,
                                   "falha na carga",
                                   true},
                      // The silent port holds the search for 2 s, whether or not the pinpad has answered
                      // by the signal: either way it is the one line, and the pinpad is left alone.
                      EvidenceCase{"--all, during the search",
                                   {"--all"},
                                   std::vector<std::string>{},
                                   false,
                                   true,
                                   "Registro das correções",
                                   3,
                                   "interrompido",
                                   false},
                      EvidenceCase{"--all, during the identification, by SIGTERM",
                                   {"--all"},
                                   std::vector<std::string>{"--notifications", "1:8000"},
                                   false,
                                   false,
                                   texts::kDetectedLine,
                                   3,
                                   "interrompido",
                                   false,
                                   SIGTERM},
                      EvidenceCase{"--watch, during the identification",
                                   {"--watch"},
                                   std::vector<std::string>{"--notifications", "1:8000"},
                                   false,
                                   false,
                                   texts::kDetectedLine,
                                   3,
                                   "interrompido",
                                   false},
                      // The silent port holds the search for 2 s while the pinpad that answered is loading:
                      // that pinpad is left half loaded, which neither the words nor the exit code may hide.
                      EvidenceCase{"--all, one pinpad loading while a silent port is still searched",
                                   {"--all"},
                                   std::vector<std::string>{"--pace"},
                                   false,
                                   true,
                                   texts::kDownloadingLine,
                                   4,
                                   "falha na carga",
                                   true,
                                   SIGINT,
                                   texts::kStoppedBeforeLoadText,
                                   texts::kStoppedSearchOthersText}),
    testing_names::ByWhat());

// A second stop still ends the program at once before the load, even when the first one's
// orderly end cannot finish: here another program holds the record's lock, so the record
// line waits for it.
TEST(CliStopTwice, ASecondStopBeforeTheLoadEndsAtOnce) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("pinpadfix-stop-twice-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::filesystem::path record = dir / "corrections.jsonl";
  Child sim({PINPAD_SIM, "--silent-from", "OPN"}, false);
  ASSERT_TRUE(sim.ReadUntil(Clock::now() + kHangGuard, [&] { return sim.out.find('\n') != std::string::npos; }));
  const std::string port = sim.out.substr(0, sim.out.find('\n'));
  Child cli({PINPADFIX_CLI, "--port", port, "--record", record.string(), "--no-run-log"}, true);
  ASSERT_TRUE(
      cli.ReadUntil(Clock::now() + kHangGuard, [&] { return cli.out.find(texts::kDetectedLine) != std::string::npos; }))
      << cli.out << cli.err;
  // Taken once the program has opened the record, whose lock file it locks as it opens it.
  const int held = open((record.string() + ".lock").c_str(), O_RDWR);
  ASSERT_GE(held, 0);
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  ASSERT_EQ(fcntl(held, F_SETLK, &whole), 0);

  cli.Signal(SIGINT);
  ASSERT_TRUE(
      cli.ReadUntil(Clock::now() + kHangGuard, [&] { return cli.err.find(kStoppedBefore) != std::string::npos; }))
      << cli.out << cli.err;
  // The first stop's end waits on the lock: the program is still there.
  EXPECT_FALSE(cli.ReadUntil(Clock::now() + std::chrono::milliseconds(300))) << "ended without the record line";
  cli.Signal(SIGINT);
  ASSERT_TRUE(cli.ReadUntil(Clock::now() + kHangGuard)) << "the second stop did not end the program";
  EXPECT_EQ(cli.Wait(), 3) << cli.err;
  close(held);
  ExpectPortFree(port);
  std::filesystem::remove_all(dir);
}

// The port's speed as the next run finds it.
speed_t PortSpeed(const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  termios settings{};
  const bool read = fd >= 0 && tcgetattr(fd, &settings) == 0;
  if (fd >= 0) close(fd);
  return read ? cfgetospeed(&settings) : B0;
}

// --watch ended by a second Ctrl+C during a load leaves the port as it found it (its speed,
// and no exclusive mode), as a single run and --all do.
TEST(CliStopWatch, ASecondStopDuringALoadGivesThePortBackAsItWas) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("pinpadfix-stop-watch-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  Child sim({PINPAD_SIM, "--pace", "--ack-delay", "300"}, false);
  ASSERT_TRUE(sim.ReadUntil(Clock::now() + kHangGuard, [&] { return sim.out.find('\n') != std::string::npos; }));
  const std::string port = sim.out.substr(0, sim.out.find('\n'));
  const speed_t before = PortSpeed(port);
  ::setenv("PINPAD_SYS_CLASS_TTY", "/nonexistent", 1);
  ::setenv("PINPAD_PORTS", port.c_str(), 1);
  Child cli({PINPADFIX_CLI, "--watch", "--record", (dir / "corrections.jsonl").string(), "--no-run-log"}, true);
  ::unsetenv("PINPAD_PORTS");
  ::unsetenv("PINPAD_SYS_CLASS_TTY");
  const auto said = [&cli](const std::string& text) {
    return cli.err.find(text) != std::string::npos || cli.out.find(text) != std::string::npos;
  };
  // Once the load's bytes flow: a load that has begun is one the watch waits for.
  ASSERT_TRUE(cli.ReadUntil(Clock::now() + kHangGuard, [&] { return said("] Carga: "); })) << cli.out << cli.err;
  cli.Signal(SIGINT);
  ASSERT_TRUE(cli.ReadUntil(Clock::now() + kHangGuard, [&] { return said("aguardando as cargas"); }))
      << cli.out << cli.err;
  cli.Signal(SIGINT);
  ASSERT_TRUE(cli.ReadUntil(Clock::now() + kHangGuard)) << "the second stop did not end the program";
  EXPECT_EQ(cli.Wait(), 4) << cli.out << cli.err;
  ExpectPortFree(port);
  EXPECT_EQ(PortSpeed(port), before) << "the port was left at the load's speed";
  std::filesystem::remove_all(dir);
}

// --watch stopped before any pinpad came: its run log still opens with a summary, which says
// the watch was stopped.
TEST(CliStopWatch, AStopWhileIdleWritesTheSummaryAndSaysItWasStopped) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("pinpadfix-stop-idle-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir / "logs");
  ::setenv("PINPAD_SYS_CLASS_TTY", "/nonexistent", 1);
  ::setenv("PINPAD_PORTS", "", 1);
  Child cli({PINPADFIX_CLI, "--watch", "--record", (dir / "corrections.jsonl").string(), "--run-log",
             (dir / "logs").string()},
            true);
  ::unsetenv("PINPAD_PORTS");
  ::unsetenv("PINPAD_SYS_CLASS_TTY");
  ASSERT_TRUE(
      cli.ReadUntil(Clock::now() + kHangGuard, [&] { return cli.out.find("Aguardando pinpads") != std::string::npos; }))
      << cli.out << cli.err;
  cli.Signal(SIGINT);
  ASSERT_TRUE(cli.ReadUntil(Clock::now() + kHangGuard)) << "pinpadfix-cli did not end";
  EXPECT_EQ(cli.Wait(), 3) << cli.out << cli.err;
  std::vector<std::filesystem::path> logs;
  for (const auto& entry : std::filesystem::directory_iterator(dir / "logs")) logs.push_back(entry.path());
  ASSERT_EQ(logs.size(), 1u);
  std::ifstream in(logs[0]);
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(log.rfind(texts::kSummaryTitle, 0), 0u) << log;
  const std::string stopped = std::string(texts::kWatchStoppedSummary) + texts::kWatchStoppedNone;
  EXPECT_LT(log.find(stopped), log.find("pinpadfix-cli ")) << "not in the summary: " << log;
  std::filesystem::remove_all(dir);
}

}  // namespace
