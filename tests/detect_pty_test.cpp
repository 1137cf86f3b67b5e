// Detection over real pseudo-terminals: a port that never answers, a port another program
// holds, and pinpad-sim behind them, found through PINPAD_PORTS as a user would.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <vector>

#include "pinpad/pinpad.h"
#include "platform/posix/posix_platform.h"
#include "resources/texts.h"
#include "tests/run_log_line.h"
#include "tests/build_paths.h"
#include "tests/child_process.h"
#include "tests/pty_helpers.h"
#include "tests/stand_in.h"

namespace {

using testing_process::Child;
using testing_process::Clock;
using testing_process::kHangGuard;

std::string StartSim(std::unique_ptr<Child>& sim) {
  sim = std::make_unique<Child>(std::vector<std::string>{PINPAD_SIM}, false);
  EXPECT_TRUE(sim->ReadUntil(Clock::now() + kHangGuard, [&] { return sim->out.find('\n') != std::string::npos; }));
  return sim->out.substr(0, sim->out.find('\n'));
}

TEST(DetectPty, SkipsSilentAndHeldPortsAndFindsThePinpad) {
  testing_pty::Pty silent;
  testing_pty::Pty held;
  testing_pty::PortHolder holder(held.Path());
  std::unique_ptr<Child> sim;
  const std::string pinpad = StartSim(sim);
  ASSERT_FALSE(pinpad.empty());
  ::setenv("PINPAD_SYS_CLASS_TTY", "/nonexistent", 1);  // leave the machine's own ports alone
  ::setenv("PINPAD_PORTS", (silent.Path() + ":" + held.Path() + ":" + pinpad).c_str(), 1);

  platform::PosixPlatform os;
  std::vector<std::string> ports;
  TPortaSerial::ListPorts(os, ports);
  ASSERT_EQ(ports, (std::vector<std::string>{silent.Path(), held.Path(), pinpad}));

  std::string found;
  std::vector<TPinpadSerialProtocol::Unopened> unopened;
  TPinpadSerialProtocol::DetectPort(os, ports, found, unopened);
  EXPECT_EQ(found, pinpad);
  EXPECT_EQ(silent.Receive(), "\x18") << "the silent port was probed";
  EXPECT_EQ(held.Receive(50), "") << "the held port must not be written to";

  // Every probed port opens again at once.
  for (const std::string& path : {silent.Path(), pinpad}) {
    const platform::PortHandle handle = os.OpenPort(path);
    EXPECT_NE(handle, platform::kInvalidHandle) << path;
    os.ClosePort(handle);
  }
}

TEST(DetectPty, CliWithOnlyASilentPortReportsNoPinpadAfterTheProbe) {
  testing_pty::Pty silent;
  ::setenv("PINPAD_SYS_CLASS_TTY", "/nonexistent", 1);  // leave the machine's own ports alone
  ::setenv("PINPAD_PORTS", silent.Path().c_str(), 1);
  const auto start = Clock::now();
  Child cli({PINPADFIX_CLI}, true);
  ASSERT_TRUE(cli.ReadUntil(start + kHangGuard));
  EXPECT_EQ(cli.Wait(), 3);
  testing_run_log::ExpectRunLogLine(cli.err);
  // The search names the port it tries, and what the port did.
  EXPECT_EQ(cli.out, testing_standin::StandInFirstLine() + "Procurando o pinpad nas portas: " + silent.Path() +
                         "\nA porta " + silent.Path() + " não respondeu\n");
  // The box's line does not name the port again: the line above it just did.
  EXPECT_EQ(cli.err,
            "Pinpad Não Localizado: Pinpad não foi encontrado. Por favor, verifique se ele está ligado e feche "
            "qualquer outro programa que possa estar interferindo\n");
  // The probe polls for 2,000 ms; this only checks that it did not end early.
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(2000));
}

}  // namespace

namespace {

// A pinpad's port held by another program is named in the not-found notice, not only when
// the port is given with --port, and so is the program that holds it.
TEST(DetectPty, CliSaysWhichPortsCouldNotBeOpenedAndWhoHoldsThem) {
  testing_pty::Pty held;
  testing_pty::ChildPortHolder holder(held.Path(), "segura-porta");
  ::setenv("PINPAD_SYS_CLASS_TTY", "/nonexistent", 1);
  ::setenv("PINPAD_PORTS", held.Path().c_str(), 1);
  Child cli({PINPADFIX_CLI}, true);
  ASSERT_TRUE(cli.ReadUntil(Clock::now() + kHangGuard));
  EXPECT_EQ(cli.Wait(), 3);
  testing_run_log::ExpectRunLogLine(cli.err);
  const std::string line =
      "A porta " + held.Path() + " está em uso por segura-porta (PID " + std::to_string(holder.Pid()) + ")";
  // Named once, in the log's line; the box's line keeps what to do about it.
  EXPECT_NE(cli.out.find(line + "\n"), std::string::npos) << cli.out;
  EXPECT_EQ(cli.err, std::string("Pinpad Não Localizado: ") + texts::kNotFoundText + "\n" + texts::kInUseHint + "\n");
}

// The holder of a busy port is the process whose lock refused it (the terminal program's
// tests above also show it is not the test, which merely has the port open); one that ended
// holds nothing.
TEST(DetectPty, TheHolderOfABusyPortIsTheProcessThatLockedIt) {
  testing_pty::Pty held;
  platform::PosixPlatform os;
  std::optional<testing_pty::ChildPortHolder> holder(std::in_place, held.Path(), "segura-porta");
  EXPECT_EQ(os.OpenPort(held.Path()), platform::kInvalidHandle);
  EXPECT_EQ(os.OpenFailureOf(os.LastError()), platform::OpenFailure::kInUse);
  const std::optional<platform::PortHolder> named = os.HolderOf(held.Path());
  ASSERT_TRUE(named.has_value());
  EXPECT_EQ(named->program, "segura-porta");
  EXPECT_EQ(named->pid, static_cast<std::uint32_t>(holder->Pid()));
  holder.reset();
  // Only this process has it open now, and a program is never named as its own holder.
  EXPECT_FALSE(os.HolderOf(held.Path()).has_value());
  EXPECT_FALSE(os.HolderOf("/nonexistent/port").has_value());
  // A process may give itself a name with a line feed in it: the whole name, not its first line.
  holder.emplace(held.Path(), "seg\nfalso");
  const std::optional<platform::PortHolder> forged = os.HolderOf(held.Path());
  ASSERT_TRUE(forged.has_value());
  EXPECT_EQ(forged->program, "seg\nfalso");
}

// A second devpts instance (a container's or a chroot's) numbers its terminals from 0 again:
// its pts/N has the device number of this system's pts/N. A process that holds the host's
// terminal must not be named as the holder of the other instance's terminal of the same number.
TEST(DetectPty, AHolderOfTheSameNumberInAnotherDevptsIsNoHolder) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a devpts instance needs root";
  testing_pty::Pty host;  // held open by this process, the "outside" holder
  const std::string hostName = host.Path();
  const int number = std::stoi(hostName.substr(hostName.rfind('/') + 1));
  char folder[] = "/tmp/pinpadfix-devpts-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // 77: the instance cannot be made here; 0: not named; 1: the outside process named.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("devpts", folder, "devpts", 0, "newinstance,ptmxmode=0666") != 0)
      _exit(77);
    const std::string ptmx = std::string(folder) + "/ptmx";
    std::vector<int> masters;
    for (int i = 0; i <= number; ++i) {
      const int master = open(ptmx.c_str(), O_RDWR | O_NOCTTY);
      if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) _exit(77);
      masters.push_back(master);
    }
    const std::string inside = std::string(folder) + "/" + std::to_string(number);
    struct stat a {
    }, b{};
    if (stat(inside.c_str(), &a) != 0 || stat(hostName.c_str(), &b) != 0 || a.st_rdev != b.st_rdev) _exit(77);
    platform::PosixPlatform os;
    _exit(os.HolderOf(inside).has_value() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  rmdir(folder);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no devpts instance of its own here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "this process, holding " << hostName << ", was named";
}

// A port another program holds in exclusive mode and nothing else: the system lets this
// program (root, as CI runs) open it all the same. It is busy, named by its holder, and left
// as it was found: nothing is written to its line, and it stays exclusive, for a probe, a
// second probe and an open alike.
TEST(DetectPty, APortHeldInExclusiveModeIsBusyAndStaysExclusive) {
  testing_pty::Pty held;
  testing_pty::ChildPortHolder holder(held.Path(), "segura-excl", testing_pty::Hold::kExclusive);
  ASSERT_TRUE(testing_pty::ChildPortHolder::Exclusive(held.Path()));
  platform::PosixPlatform os;

  std::string found;
  std::vector<TPinpadSerialProtocol::Unopened> unopened;
  TPinpadSerialProtocol::DetectPort(os, {held.Path()}, found, unopened);
  EXPECT_EQ(found, "");
  ASSERT_EQ(unopened.size(), 1u);
  EXPECT_EQ(os.OpenFailureOf(unopened[0].error), platform::OpenFailure::kInUse);
  EXPECT_EQ(held.Receive(50), "") << "the held port must not be written to";
  EXPECT_TRUE(testing_pty::ChildPortHolder::Exclusive(held.Path())) << "the probe lifted the holder's exclusive mode";

  EXPECT_EQ(os.OpenPort(held.Path()), platform::kInvalidHandle);
  EXPECT_EQ(os.OpenFailureOf(os.LastError()), platform::OpenFailure::kInUse);
  EXPECT_TRUE(testing_pty::ChildPortHolder::Exclusive(held.Path()));
  const std::optional<platform::PortHolder> named = os.HolderOf(held.Path());
  ASSERT_TRUE(named.has_value());
  EXPECT_EQ(named->program, "segura-excl");
  EXPECT_EQ(named->pid, static_cast<std::uint32_t>(holder.Pid()));
}

// The lock names the process that took it, which may have ended while a child it forked
// holds the port on: the holder named is the one alive with the port open, whether the
// locker is a zombie nobody has reaped or gone altogether.
TEST(DetectPty, TheHolderNamedIsAliveWhenTheLockerHasEnded) {
  for (const bool reaped : {false, true}) {
    SCOPED_TRACE(reaped ? "the locker reaped" : "the locker a zombie");
    testing_pty::Pty held;
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t locker = fork();
    ASSERT_GE(locker, 0);
    if (locker == 0) {
      // Only calls that are safe in the child of a process with threads.
      close(ready[0]);
      prctl(PR_SET_NAME, "trancou");
      const int fd = open(held.Path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
      if (fd < 0 || flock(fd, LOCK_EX | LOCK_NB) != 0) _exit(1);
      const pid_t child = fork();
      if (child == 0) {
        prctl(PR_SET_NAME, "herdou");
        const pid_t me = getpid();
        if (write(ready[1], &me, sizeof me) != sizeof me) _exit(1);
        close(ready[1]);
        for (;;) pause();
      }
      _exit(child > 0 ? 0 : 1);
    }
    close(ready[1]);
    pid_t heir = -1;
    ASSERT_EQ(read(ready[0], &heir, sizeof heir), static_cast<ssize_t>(sizeof heir));
    close(ready[0]);
    // The locker has ended once it can be waited for; WNOWAIT leaves it a zombie.
    siginfo_t info{};
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(locker), &info, WEXITED | (reaped ? 0 : WNOWAIT)), 0);

    platform::PosixPlatform os;
    EXPECT_EQ(os.OpenPort(held.Path()), platform::kInvalidHandle);
    const std::optional<platform::PortHolder> named = os.HolderOf(held.Path());
    kill(heir, SIGKILL);
    if (!reaped) waitpid(locker, nullptr, 0);
    ASSERT_TRUE(named.has_value());
    EXPECT_EQ(named->pid, static_cast<std::uint32_t>(heir));
    EXPECT_EQ(named->program, "herdou");
  }
}

TEST(DetectPty, OpenErrorsAnOperatorCanActOn) {
  platform::PosixPlatform os;
  EXPECT_EQ(os.OpenFailureOf(EBUSY), platform::OpenFailure::kInUse);
  EXPECT_EQ(os.OpenFailureOf(EACCES), platform::OpenFailure::kNoPermission);
  EXPECT_EQ(os.OpenFailureOf(EPERM), platform::OpenFailure::kNoPermission);
  EXPECT_EQ(os.OpenFailureOf(ENOENT), platform::OpenFailure::kNotFound);
  EXPECT_EQ(os.OpenFailureOf(EIO), platform::OpenFailure::kOther);
  // What real drivers give for a node whose device went, and for a name that is no terminal.
  EXPECT_EQ(os.OpenFailureOf(ENXIO), platform::OpenFailure::kNotFound);
  EXPECT_EQ(os.OpenFailureOf(ENODEV), platform::OpenFailure::kNotFound);
  EXPECT_EQ(os.OpenFailureOf(ENOTTY), platform::OpenFailure::kNotSerial);
}

}  // namespace
