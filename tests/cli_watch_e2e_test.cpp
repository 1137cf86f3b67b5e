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
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "tests/build_paths.h"
#include "tests/child_process.h"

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
  ASSERT_TRUE(cli.ReadUntil(Clock::now() + kHangGuard, [&] { return cli.out.find("Aguardando pinpads") != std::string::npos; }));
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

TEST_F(CliWatch, ASecondCtrlCEndsAtOnceNamingThePinpadMidLoad) {
  Child sim({PINPAD_SIM, "--link", Link(), "--pace"}, false);
  ASSERT_TRUE(sim.Started());
  ASSERT_TRUE(sim.ReadUntil(Clock::now() + kHangGuard, [&] { return sim.out.find('\n') != std::string::npos; }));
  Child cli({PINPADFIX_CLI, "--watch", "--record", (dir_ / "corrections.jsonl").string()}, true);
  ASSERT_TRUE(cli.ReadUntil(Clock::now() + kHangGuard,
                            [&] { return cli.err.find("[" + Link() + "] Carga: 10%") != std::string::npos; }))
      << cli.out << cli.err;
  cli.Signal(SIGINT);
  ASSERT_TRUE(cli.ReadUntil(Clock::now() + kHangGuard,
                            [&] { return cli.out.find("aguardando as cargas em andamento") != std::string::npos; }))
      << cli.out;
  cli.Signal(SIGINT);
  ASSERT_TRUE(cli.ReadUntil(Clock::now() + kHangGuard));
  EXPECT_EQ(cli.Wait(), 4);
  EXPECT_NE(cli.err.find("Saindo já; pinpads no meio da carga: " + Link() + "\n"), std::string::npos) << cli.err;
}

}  // namespace
