// pinpadfix-cli's entry in the system's log as syslog(3) really sends it: each run happens in
// a mount namespace of its own where /dev/log is a Unix datagram socket of the test (or is
// missing, or refuses), and the test reads the datagrams the program sent there.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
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
    dir_ = fs::temp_directory_path() /
           ("pinpadfix-syslog-" + std::to_string(::getpid()) + "-" +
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
  // pinpadfix-cli with these arguments, /dev/log being log ("none" for no log).
  Run Cli(const std::string& log, std::vector<std::string> args) {
    std::vector<std::string> command = {kUnshare, "-m", "/bin/sh", "-c", kInNamespace, "sh", dir_.string(), log,
                                        PINPADFIX_CLI, "--no-run-log"};
    command.insert(command.end(), args.begin(), args.end());
    Child cli(command, true);
    EXPECT_TRUE(cli.ReadUntil(Clock::now() + kHangGuard)) << "pinpadfix-cli did not finish";
    const int code = cli.Wait();
    return Run{code, cli.out, cli.err};
  }
  // A pinpad-sim with these options; its device path.
  std::string StartSim(std::vector<std::string> options) {
    options.insert(options.begin(), PINPAD_SIM);
    sim_ = std::make_unique<Child>(options, false);
    EXPECT_TRUE(sim_->ReadUntil(Clock::now() + kHangGuard, [&] { return sim_->out.find('\n') != std::string::npos; }));
    return sim_->out.substr(0, sim_->out.find('\n'));
  }

  fs::path dir_;
  int socket_ = -1;
  std::unique_ptr<Child> sim_;
};

// The syslog header of a LOG_USER entry (facility 1, so 8 + severity) from pinpadfix.
bool IsEntry(const std::string& datagram, int severity, const std::string& text) {
  return datagram.rfind("<" + std::to_string(8 + severity) + ">", 0) == 0 &&
         datagram.find(" pinpadfix[") != std::string::npos &&
         datagram.size() >= text.size() && datagram.compare(datagram.size() - text.size(), text.size(), text) == 0;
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
  EXPECT_TRUE(IsEntry(entries[0], 3,
                      "interrompido (erro na porta) | porta /dev/pinpad\\x1B[2J | modelo (não lido) | versão (não lido) | " +
                          tail))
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

}  // namespace
