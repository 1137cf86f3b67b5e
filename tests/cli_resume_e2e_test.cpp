// A pinpad left in download mode by an interrupted load, on a real pseudo-terminal:
// pinpad-sim --start-in-download-mode answers no CAN, pinpadfix-cli finds it by the ENQ probe
// and loads it only with --resume; the bench reports it beside the pinpads it corrects.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "resources/texts.h"
#include "tests/run_log_line.h"
#include "tests/build_paths.h"
#include "tests/case_name.h"
#include "tests/child_process.h"
#include "tests/sim_bench.h"
#include "tests/stand_in.h"

namespace {

using testing_process::Child;
using testing_process::Clock;
using testing_process::kHangGuard;
namespace fs = std::filesystem;

class CliResume : public testing_process::SimBench {
 protected:
  CliResume() : SimBench("pinpadfix-resume-") {}

  // Starts a pinpad-sim judging the package it receives; returns its device path.
  std::string StartJudgingSim(std::vector<std::string> options) {
    options.insert(options.begin(), {"--expect", Package().string()});
    return StartSim(std::move(options));
  }
  // Stops a simulator that is still running (SIGTERM) and returns its summary.
  std::string SimSummary(std::size_t index) {
    Child& sim = *sims_[index];
    sim.Signal(SIGTERM);
    EXPECT_TRUE(sim.ReadUntil(Clock::now() + kHangGuard));
    sim.Wait();
    return sim.out;
  }
};

std::string Question(const std::string& port) {
  return std::string(texts::kInterruptedLoadTitle) + ": " + texts::kInterruptedLoadPrefix + port +
         texts::kInterruptedLoadSuffix;
}

constexpr const char* kWhole = "package: received byte for byte (365537 bytes";

TEST_F(CliResume, WithoutResumeItSaysSoAndExitsThree) {
  const std::string port = StartJudgingSim({"--start-in-download-mode"});
  ::setenv("PINPAD_PORTS", port.c_str(), 1);
  Child cli({PINPADFIX_CLI}, true);
  ASSERT_TRUE(cli.ReadUntil(Clock::now() + kHangGuard)) << "pinpadfix-cli did not finish";
  EXPECT_EQ(cli.Wait(), 3) << cli.err;
  EXPECT_EQ(cli.out, testing_standin::StandInFirstLine() + texts::kSearchLine + port + "\n" +
                         texts::kInterruptedLoadLine + port + "\n" + Question(port) + "\n" +
                         texts::kResumeDeclinedLine + "\n");
  testing_run_log::ExpectRunLogLine(cli.err);
  EXPECT_EQ(cli.err, std::string(texts::kResumeHint) + "\n");
  const std::string summary = SimSummary(0);
  EXPECT_EQ(summary.find(kWhole), std::string::npos) << summary;
  EXPECT_NE(summary.find("handshakes: 1"), std::string::npos) << "the probe's one ENQ\n" << summary;
}

TEST_F(CliResume, WithResumeTheInterruptedLoadIsFinished) {
  const std::string port = StartJudgingSim({"--start-in-download-mode", "--exit-after-eot"});
  ::setenv("PINPAD_PORTS", port.c_str(), 1);
  Child cli({PINPADFIX_CLI, "--resume"}, true);
  ASSERT_TRUE(cli.ReadUntil(Clock::now() + kHangGuard)) << "pinpadfix-cli did not finish";
  EXPECT_EQ(cli.Wait(), 0) << cli.err;
  EXPECT_EQ(cli.out, testing_standin::StandInFirstLine() + texts::kSearchLine + port + "\n" +
                         texts::kInterruptedLoadLine + port + "\n" + Question(port) +
                         "\nSim (--resume)\nBaixando software para o pinpad, aguarde...\nOperação concluida\n"
                         "Pinpad Corrigido: Correção aplicada com sucesso, seu pinpad está pronto para uso\n");
  ASSERT_TRUE(sims_[0]->ReadUntil(Clock::now() + kHangGuard));
  EXPECT_EQ(sims_[0]->Wait(), 0) << sims_[0]->out;
  EXPECT_NE(sims_[0]->out.find(kWhole), std::string::npos) << sims_[0]->out;
}

// A port named with --port skips detection: the pinpad's silence to the first command is
// what shows download mode there, and the port is then probed and loaded as after detection.
TEST_F(CliResume, OnANamedPortTheLoadIsResumedOnceTheCommandGoesUnanswered) {
  const std::string port = StartJudgingSim({"--start-in-download-mode", "--exit-after-eot"});
  Child cli({PINPADFIX_CLI, "--port", port, "--resume"}, true);
  ASSERT_TRUE(cli.ReadUntil(Clock::now() + kHangGuard)) << "pinpadfix-cli did not finish";
  EXPECT_EQ(cli.Wait(), 0) << cli.err;
  EXPECT_EQ(cli.out, testing_standin::StandInFirstLine() + texts::kDetectedLine + port + "\n" +
                         texts::kInterruptedLoadLine + port + "\n" + Question(port) +
                         "\nSim (--resume)\nBaixando software para o pinpad, aguarde...\nOperação concluida\n"
                         "Pinpad Corrigido: Correção aplicada com sucesso, seu pinpad está pronto para uso\n");
  ASSERT_TRUE(sims_[0]->ReadUntil(Clock::now() + kHangGuard));
  EXPECT_EQ(sims_[0]->Wait(), 0) << sims_[0]->out;
  EXPECT_NE(sims_[0]->out.find(kWhole), std::string::npos) << sims_[0]->out;
}

// The bench finds the pinpad left in download mode beside one that answers, reports it
// with its hint, and loads it too with --resume.
struct BenchCase {
  const char* what;
  bool resume;
  int exitCode;
};
void PrintTo(const BenchCase& c, std::ostream* os) { *os << c.what; }

class CliResumeBench : public CliResume, public ::testing::WithParamInterface<BenchCase> {};

TEST_P(CliResumeBench, ReportsThePinpadAndLoadsItOnlyWithResume) {
  const BenchCase& c = GetParam();
  const std::string normal = StartJudgingSim({"--exit-after-eot"});
  const std::string left = StartJudgingSim({"--start-in-download-mode"});
  ::setenv("PINPAD_PORTS", (normal + ":" + left).c_str(), 1);
  std::vector<std::string> args{PINPADFIX_CLI, "--all", "--record", (dir_ / "record.jsonl").string()};
  if (c.resume) args.push_back("--resume");
  Child cli(args, true);
  ASSERT_TRUE(cli.ReadUntil(Clock::now() + kHangGuard)) << "pinpadfix-cli did not finish";
  EXPECT_EQ(cli.Wait(), c.exitCode) << cli.out << cli.err;
  EXPECT_NE(cli.out.find("[" + left + "] " + Question(left)), std::string::npos) << cli.out;
  EXPECT_EQ(cli.err.find("[" + left + "] " + texts::kResumeHint) != std::string::npos, !c.resume) << cli.err;

  ASSERT_TRUE(sims_[0]->ReadUntil(Clock::now() + kHangGuard));
  EXPECT_NE(sims_[0]->out.find(kWhole), std::string::npos) << sims_[0]->out;
  const std::string summary = SimSummary(1);
  EXPECT_EQ(summary.find(kWhole) != std::string::npos, c.resume) << summary;

  std::ifstream record(dir_ / "record.jsonl");
  std::string lines((std::istreambuf_iterator<char>(record)), std::istreambuf_iterator<char>());
  EXPECT_NE(lines.find("\"porta\":\"" + left + "\""), std::string::npos) << lines;
}

INSTANTIATE_TEST_SUITE_P(Bench, CliResumeBench,
                         ::testing::Values(BenchCase{"without resume", false, 3}, BenchCase{"with resume", true, 0}),
                         testing_names::ByWhat());

}  // namespace
