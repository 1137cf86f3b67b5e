// pinpadfix-cli's entry in the system's log as syslog(3) really sends it: each run happens in
// a mount namespace of its own where /dev/log is a Unix datagram socket of the test (or is
// missing, or refuses), and the test reads the datagrams the program sent there.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <regex>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "resources/texts.h"
#include "tests/build_paths.h"
#include "tests/child_process.h"

namespace {

namespace fs = std::filesystem;
using testing_process::Child;
using testing_process::Clock;
using testing_process::kHangGuard;

// Runs the rest of its arguments with the machine's /dev replaced by a copy that holds only
// the devices a run needs, the pseudo-terminals, and $2 as /dev/log ("none": no log at all).
// The mounts belong to the namespace of `unshare -m` and end with it.
constexpr const char* kInNamespace = R"(set -e
dir=$1 log=$2
shift 2
mkdir -p "$dir/dev"
mount --rbind /dev "$dir/dev"
mount -t tmpfs -o mode=755 pinpadfix-test-dev /dev
for name in null zero full random urandom tty ptmx; do
  if [ -e "$dir/dev/$name" ]; then : >"/dev/$name"; mount --bind "$dir/dev/$name" "/dev/$name"; fi
done
mkdir /dev/pts
mount --rbind "$dir/dev/pts" /dev/pts
if [ "$log" != none ]; then : >/dev/log; mount --bind "$log" /dev/log; fi
exec "$@"
)";

constexpr const char* kUnshare = "/usr/bin/unshare";

class SystemLogSocket : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("pinpadfix-syslog-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    // Only root may mount, even in a namespace of its own.
    Child probe({kUnshare, "-m", "/bin/sh", "-c", "mount -t tmpfs none /mnt"}, true);
    if (!probe.Started() || !probe.ReadUntil(Clock::now() + kHangGuard) || probe.Wait() != 0)
      GTEST_SKIP() << "no mount namespace to run in (needs root and unshare): " << probe.err;
  }
  void TearDown() override {
    if (socket_ >= 0) ::close(socket_);
    fs::remove_all(dir_);
  }

  // A datagram socket at dir/name, as journald's /dev/log is; closed again at once when
  // refusing (a log service that is gone: its socket file is left, nobody reads it).
  fs::path Socket(const std::string& name, bool refusing = false) {
    const fs::path path = dir_ / name;
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    EXPECT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    EXPECT_LT(path.string().size(), sizeof address.sun_path);
    path.string().copy(address.sun_path, sizeof address.sun_path - 1);
    EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << path;
    if (refusing) {
      ::close(fd);
    } else {
      socket_ = fd;
    }
    return path;
  }
  // Every datagram that arrived.
  std::vector<std::string> Received() {
    std::vector<std::string> datagrams;
    char buffer[8192];
    for (;;) {
      const ssize_t n = ::recv(socket_, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n < 0) break;
      datagrams.emplace_back(buffer, static_cast<std::size_t>(n));
    }
    return datagrams;
  }

  struct Run {
    int code;
    std::string out;
    std::string err;
  };
  // Sends datagrams to the socket at path until its queue is full: a log service that stopped
  // reading. The number sent.
  int Fill(const fs::path& path) {
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.string().copy(address.sun_path, sizeof address.sun_path - 1);
    EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    const std::string datagram(512, 'x');
    int sent = 0;
    while (sent < 100000 && ::send(fd, datagram.data(), datagram.size(), MSG_DONTWAIT) >= 0) ++sent;
    ::close(fd);
    return sent;
  }

  // pinpadfix-cli with these arguments, /dev/log being log ("none" for no log); before them,
  // the run's own (--no-run-log unless the run is given one), and env's settings.
  Run Cli(const std::string& log, std::vector<std::string> args, std::vector<std::string> env = {}) {
    std::vector<std::string> command = {kUnshare, "-m",          "/bin/sh", "-c",          kInNamespace,
                                        "sh",     dir_.string(), log,       "/usr/bin/env"};
    command.insert(command.end(), env.begin(), env.end());
    command.push_back(PINPADFIX_CLI);
    if (std::find(args.begin(), args.end(), "--run-log") == args.end()) command.push_back("--no-run-log");
    command.insert(command.end(), args.begin(), args.end());
    Child cli(command, true);
    EXPECT_TRUE(cli.ReadUntil(Clock::now() + kHangGuard)) << "pinpadfix-cli did not finish";
    const int code = cli.Wait();
    return Run{code, cli.out, cli.err};
  }
  // A pinpad-sim with these options; its device path.
  std::string StartSim(std::vector<std::string> options) {
    options.insert(options.begin(), PINPAD_SIM);
    sims_.push_back(std::make_unique<Child>(options, false));
    Child& sim = *sims_.back();
    EXPECT_TRUE(sim.ReadUntil(Clock::now() + kHangGuard, [&] { return sim.out.find('\n') != std::string::npos; }));
    return sim.out.substr(0, sim.out.find('\n'));
  }

  fs::path dir_;
  int socket_ = -1;
  std::vector<std::unique_ptr<Child>> sims_;
};

// Whether datagram is one entry of a LOG_USER (facility 1, so 8 + severity) from pinpadfix in
// the RFC 3164 form both rsyslog and journald keep, "<PRI>Mmm dd hh:mm:ss pinpadfix[PID]:
// @cee:" and one JSON object of ASCII only whose "msg", its first member, is text.
bool IsEntry(const std::string& datagram, int severity, const std::string& text) {
  static const std::regex kHead(
      R"(<(\d+)>(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ 1-3]\d \d\d:\d\d:\d\d pinpadfix\[\d+\]: @cee:)");
  std::smatch head;
  if (!std::regex_search(datagram, head, kHead, std::regex_constants::match_continuous)) return false;
  if (head[1] != std::to_string(8 + severity)) return false;
  const std::string json = datagram.substr(static_cast<std::size_t>(head.length(0)));
  if (std::any_of(json.begin(), json.end(), [](char c) { return c < 0x20 || c > 0x7E; })) return false;
  const nlohmann::ordered_json fields = nlohmann::ordered_json::parse(json, nullptr, false);
  return fields.is_object() && !fields.empty() && fields.begin().key() == "msg" && fields.begin().value() == text;
}

TEST_F(SystemLogSocket, ACorrectionAndAFailureEachSendOneEntryOfTheirSeverityWithOutsideTextEscaped) {
  const fs::path log = Socket("log");
  const std::string port = StartSim({"--exit-after-eot"});
  ASSERT_FALSE(port.empty());
  const Run corrected = Cli(log.string(), {"--port", port});
  EXPECT_EQ(corrected.code, 0) << corrected.err;
  std::vector<std::string> entries = Received();
  ASSERT_EQ(entries.size(), 1u);
  const std::string tail = std::string(texts::kSystemLogRunLog) + texts::kSystemLogNoRunLog;
  EXPECT_TRUE(IsEntry(entries[0], 6, "corrigido | porta " + port + " | modelo VX810; | versão v4.30y | " + tail))
      << entries[0];

  // A port name from outside with an escape sequence in it: escaped in the entry.
  const Run failed = Cli(log.string(), {"--port", "/dev/pinpad\x1b[2J"});
  EXPECT_NE(failed.code, 0);
  entries = Received();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_TRUE(IsEntry(
      entries[0], 3,
      "interrompido (erro na porta) | porta /dev/pinpad\\x1B[2J | modelo (não lido) | versão (não lido) | " + tail))
      << entries[0];
}

TEST_F(SystemLogSocket, NoLogServiceOrARefusingOneChangesNothingOfTheRun) {
  const fs::path log = Socket("log");
  const fs::path gone = Socket("gone", true);
  // A pinpad that is already corrected stays up for every run: the same port each time.
  const std::string port = StartSim({"--version", "v4.30z"});
  ASSERT_FALSE(port.empty());
  const Run heard = Cli(log.string(), {"--port", port});
  EXPECT_EQ(heard.code, 2) << heard.err;
  EXPECT_EQ(Received().size(), 1u);
  for (const std::string& where : {std::string("none"), gone.string()}) {
    const Run run = Cli(where, {"--port", port});
    EXPECT_EQ(run.code, heard.code) << where;
    EXPECT_EQ(run.out, heard.out) << where;
    EXPECT_EQ(run.err, heard.err) << where;
  }
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A log service that stopped reading (its queue full, never read) holds no run: a single
// run and both workers of --all end corrected at once, each with its record line, and the run
// log says the entries were lost.
TEST_F(SystemLogSocket, AStalledLogServiceLosesTheEntryAloneAndHoldsNoRun) {
  const fs::path log = Socket("log");
  ASSERT_GT(Fill(log), 0);
  const fs::path record = dir_ / "corrections.jsonl";
  const fs::path runs = dir_ / "runs";
  struct Case {
    const char* name;
    int pinpads;
  };
  for (const Case& c : {Case{"single run", 1}, Case{"--all, two pinpads", 2}}) {
    fs::remove(record);
    fs::remove_all(runs);
    std::vector<std::string> ports;
    for (int i = 0; i < c.pinpads; ++i) ports.push_back(StartSim({"--exit-after-eot"}));
    std::vector<std::string> args = {"--record", record.string(), "--run-log", runs.string()};
    std::vector<std::string> env;
    if (c.pinpads == 1) {
      args.insert(args.begin(), {"--port", ports[0]});
    } else {
      args.insert(args.begin(), "--all");
      env.push_back("PINPAD_PORTS=" + ports[0] + ":" + ports[1]);
    }
    const auto started = Clock::now();
    const Run run = Cli(log.string(), args, env);
    const auto seconds = std::chrono::duration<double>(Clock::now() - started).count();
    EXPECT_EQ(run.code, 0) << c.name << ": " << run.err;
    const std::string lines = ReadFile(record);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), c.pinpads) << c.name << ": " << lines;
    ASSERT_TRUE(fs::is_directory(runs)) << c.name;
    const std::string runLog = ReadFile(fs::directory_iterator(runs)->path());
    std::size_t lost = 0;
    for (std::size_t at = runLog.find(texts::kSystemLogLost); at != std::string::npos;
         at = runLog.find(texts::kSystemLogLost, at + 1))
      ++lost;
    EXPECT_EQ(lost, static_cast<std::size_t>(c.pinpads)) << c.name << ": " << runLog;
    std::printf("%s: ended in %.2f s with the log stalled\n", c.name, seconds);
  }
}

}  // namespace
