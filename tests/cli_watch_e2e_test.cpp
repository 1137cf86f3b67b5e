// pinpadfix-cli --watch against pinpad-sim on a real pseudo-terminal: a pinpad plugged in
// while it watches is corrected, leaves the port list while it restarts, comes back
// corrected and is verified, once; Ctrl+C ends the watch, and a second one ends it at once
// naming the pinpad left mid-load.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "resources/texts.h"
#include "tests/build_paths.h"
#include "tests/child_process.h"
#include "tests/pty_helpers.h"

namespace {

using testing_process::Child;
using testing_process::Clock;
using testing_process::kHangGuard;
namespace fs = std::filesystem;

class CliWatch : public ::testing::Test {
 protected:
  CliWatch() {
    dir_ = fs::temp_directory_path() / ("pinpadfix-watch-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    ::setenv("PINPAD_SYS_CLASS_TTY", "/nonexistent", 1);  // leave the machine's own ports alone
    ::setenv("PINPAD_PORTS", Link().c_str(), 1);
  }
  ~CliWatch() override { fs::remove_all(dir_); }

  std::string Link() const { return (dir_ / "pinpad").string(); }

  fs::path dir_;
};

TEST_F(CliWatch, APinpadPluggedInIsCorrectedVerifiedAndRecordedOnce) {
  const fs::path record = dir_ / "corrections.jsonl";
  Child cli({PINPADFIX_CLI, "--watch", "--record", record.string()}, true);
  ASSERT_TRUE(cli.ReadUntil(Clock::now() + kHangGuard,
                            [&] { return cli.out.find("Aguardando pinpads") != std::string::npos; }));
  // Plugged in after the watch has looked at the port list at least once.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const fs::path simRecord = dir_ / "sim.json";
  Child sim({PINPAD_SIM, "--link", Link(), "--reboot-after-load", "1500", "--record", simRecord.string()}, false);
  ASSERT_TRUE(sim.Started());

  const std::string verified = "[" + Link() + "] verificado: v4.30z\n";
  ASSERT_TRUE(cli.ReadUntil(Clock::now() + kHangGuard, [&] { return cli.out.find(verified) != std::string::npos; }))
      << cli.out << cli.err;
  // Two more looks at the port list: the pinpad that came back is not corrected again.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  cli.Signal(SIGINT);
  ASSERT_TRUE(cli.ReadUntil(Clock::now() + kHangGuard)) << "the watch did not end on Ctrl+C";
  EXPECT_EQ(cli.Wait(), 0) << cli.out << cli.err;
  EXPECT_EQ(cli.out.find("Pinpad detectado"), cli.out.rfind("Pinpad detectado")) << cli.out;

  std::ifstream in(record);
  std::vector<nlohmann::json> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].at("porta"), Link());
  EXPECT_EQ(lines[0].at("resultado"), "corrigido");
  EXPECT_EQ(lines[0].at("versao"), "v4.30y");
  EXPECT_EQ(lines[0].at("verificacao"), "verificado: v4.30z");

  sim.Signal(SIGTERM);
  ASSERT_TRUE(sim.ReadUntil(Clock::now() + kHangGuard));
  sim.Wait();
  std::ifstream simIn(simRecord);
  const nlohmann::json received = nlohmann::json::parse(simIn);
  EXPECT_EQ(received.at("packageReceived"), true);
  EXPECT_EQ(received.at("eots"), 1);
  EXPECT_EQ(received.at("reboots"), 1);
}

// A pinpad on a port another program holds (by its lock, or in exclusive mode only, which
// the system does not enforce against root) is said busy once and left alone; once the
// other program lets the port go, the next look finds the pinpad and corrects it.
TEST_F(CliWatch, APinpadOnABusyPortIsCorrectedOnceThePortIsFree) {
  for (const testing_pty::Hold hold : {testing_pty::Hold::kLock, testing_pty::Hold::kExclusive}) {
    SCOPED_TRACE(hold == testing_pty::Hold::kLock ? "locked" : "exclusive");
    const fs::path record = dir_ / "corrections.jsonl";
    fs::remove(record);
    Child sim({PINPAD_SIM, "--link", Link(), "--reboot-after-load", "500"}, false);
    ASSERT_TRUE(sim.ReadUntil(Clock::now() + kHangGuard, [&] { return sim.out.find('\n') != std::string::npos; }));
    std::optional<testing_pty::ChildPortHolder> holder(std::in_place, Link(), "segura-porta", hold);
    Child cli({PINPADFIX_CLI, "--watch", "--record", record.string()}, true);
    const std::string busy = "[" + Link() + "] " + texts::kOpenErrorTitle + ": ";
    ASSERT_TRUE(cli.ReadUntil(Clock::now() + kHangGuard, [&] { return cli.err.find(busy) != std::string::npos; }))
        << cli.out << cli.err;
    // A lock names who took it; exclusive mode, only who has the port open (here the
    // simulator has it too).
    if (hold == testing_pty::Hold::kLock) {
      EXPECT_NE(cli.err.find("segura-porta (PID " + std::to_string(holder->Pid()) + ")"), std::string::npos) << cli.err;
    }
    // Two more looks while it is held: nothing more is said, nothing is sent.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_EQ(cli.err.find(busy), cli.err.rfind(busy)) << cli.err;
    EXPECT_EQ(cli.out.find("Pinpad detectado"), std::string::npos) << cli.out;
    if (hold == testing_pty::Hold::kExclusive) {
      EXPECT_TRUE(testing_pty::ChildPortHolder::Exclusive(Link()));
    }

    holder.reset();
    const std::string verified = "[" + Link() + "] verificado: v4.30z\n";
    ASSERT_TRUE(cli.ReadUntil(Clock::now() + kHangGuard, [&] { return cli.out.find(verified) != std::string::npos; }))
        << "the pinpad was not corrected once its port was free\n"
        << cli.out << cli.err;
    cli.Signal(SIGINT);
    ASSERT_TRUE(cli.ReadUntil(Clock::now() + kHangGuard)) << "the watch did not end on Ctrl+C";
    EXPECT_EQ(cli.Wait(), 0) << cli.out << cli.err;
    std::ifstream in(record);
    std::string line;
    ASSERT_TRUE(std::getline(in, line)) << "no record line";
    EXPECT_EQ(nlohmann::json::parse(line).at("resultado"), "corrigido");
    EXPECT_FALSE(std::getline(in, line)) << line;
    sim.Signal(SIGTERM);
    ASSERT_TRUE(sim.ReadUntil(Clock::now() + kHangGuard));
    sim.Wait();
  }
}

// The first Ctrl+C with no load under way ends the watch at once: a pinpad being checked
// after its load (here it stays away for a minute; the check would wait 120 s) keeps its
// outcome and its record line says the check was interrupted; a pinpad still being
// identified (its answers take 8 s each) is left untouched.
TEST_F(CliWatch, AFirstCtrlCWithNoLoadUnderWayEndsAtOnce) {
  struct Case {
    const char* what;
    std::vector<std::string> simOptions;
    std::string waitFor;  // on the program's standard output, before the signal
    int exitCode;
    std::string outcome;
    std::optional<std::string> verification;
    bool switched;
  };
  const std::string port = "[" + Link() + "] ";
  const Case cases[] = {
      {"during the check after the load",
       {"--reboot-after-load", "60000"},
       port + texts::kCorrectedTitle + ": " + texts::kSuccessText,
       0,
       "corrigido",
       texts::kVerifyInterrupted,
       true},
      {"during the identification",
       {"--notifications", "1:8000"},
       port + texts::kDetectedLine + Link(),
       3,
       "interrompido",
       std::nullopt,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path record = dir_ / "corrections.jsonl";
    fs::remove(record);
    std::vector<std::string> simArgs{PINPAD_SIM, "--link", Link()};
    simArgs.insert(simArgs.end(), c.simOptions.begin(), c.simOptions.end());
    Child sim(simArgs, false);
    ASSERT_TRUE(sim.ReadUntil(Clock::now() + kHangGuard, [&] { return sim.out.find('\n') != std::string::npos; }));
    Child cli({PINPADFIX_CLI, "--watch", "--record", record.string()}, true);
    ASSERT_TRUE(cli.ReadUntil(Clock::now() + kHangGuard, [&] { return cli.out.find(c.waitFor) != std::string::npos; }))
        << cli.out << cli.err;
    cli.Signal(SIGINT);
    ASSERT_TRUE(cli.ReadUntil(Clock::now() + kHangGuard)) << "the watch did not end on the first Ctrl+C";
    EXPECT_EQ(cli.Wait(), c.exitCode) << cli.out << cli.err;
    EXPECT_EQ(cli.out.find("aguardando as cargas"), std::string::npos) << "no load was under way\n" << cli.out;

    std::ifstream in(record);
    std::string line;
    ASSERT_TRUE(std::getline(in, line)) << "no record line";
    const nlohmann::json written = nlohmann::json::parse(line);
    EXPECT_EQ(written.at("resultado"), c.outcome);
    EXPECT_EQ(written.contains("verificacao"), c.verification.has_value());
    if (c.verification) {
      EXPECT_EQ(written.at("verificacao"), *c.verification);
    }

    sim.Signal(SIGTERM);
    ASSERT_TRUE(sim.ReadUntil(Clock::now() + kHangGuard));
    sim.Wait();
    EXPECT_NE(sim.out.find(std::string("download-mode packet: ") + (c.switched ? "yes" : "no")), std::string::npos)
        << sim.out;
  }
}

TEST_F(CliWatch, ASecondCtrlCEndsAtOnceNamingThePinpadMidLoad) {
  Child sim({PINPAD_SIM, "--link", Link(), "--pace"}, false);
  ASSERT_TRUE(sim.Started());
  ASSERT_TRUE(sim.ReadUntil(Clock::now() + kHangGuard, [&] { return sim.out.find('\n') != std::string::npos; }));
  Child cli({PINPADFIX_CLI, "--watch", "--record", (dir_ / "corrections.jsonl").string()}, true);
  ASSERT_TRUE(cli.ReadUntil(Clock::now() + kHangGuard,
                            [&] { return cli.err.find("[" + Link() + "] Carga: 10%") != std::string::npos; }))
      << cli.out << cli.err;
  cli.Signal(SIGINT);
  ASSERT_TRUE(cli.ReadUntil(Clock::now() + kHangGuard, [&] {
    return cli.out.find("aguardando as cargas em andamento") != std::string::npos;
  })) << cli.out;
  cli.Signal(SIGINT);
  ASSERT_TRUE(cli.ReadUntil(Clock::now() + kHangGuard));
  EXPECT_EQ(cli.Wait(), 4);
  EXPECT_NE(cli.err.find("Saindo já; pinpads no meio da carga: " + Link() + "\n"), std::string::npos) << cli.err;
}

}  // namespace
