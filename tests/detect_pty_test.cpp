// Detection over real pseudo-terminals: a port that never answers, a port another program
// holds, and pinpad-sim behind them, found through PINPAD_PORTS as a user would.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <optional>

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
}

TEST(DetectPty, OpenErrorsAnOperatorCanActOn) {
  platform::PosixPlatform os;
  EXPECT_EQ(os.OpenFailureOf(EBUSY), platform::OpenFailure::kInUse);
  EXPECT_EQ(os.OpenFailureOf(EACCES), platform::OpenFailure::kNoPermission);
  EXPECT_EQ(os.OpenFailureOf(EPERM), platform::OpenFailure::kNoPermission);
  EXPECT_EQ(os.OpenFailureOf(ENOENT), platform::OpenFailure::kNotFound);
  EXPECT_EQ(os.OpenFailureOf(EIO), platform::OpenFailure::kOther);
}

}  // namespace
