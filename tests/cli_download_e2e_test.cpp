// A whole correction as a technician runs it: pinpadfix-cli finds pinpad-sim on a real
// pseudo-terminal by detection and loads the embedded package into it.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "resources/embedded.h"
#include "resources/texts.h"
#include "tests/build_paths.h"
#include "tests/child_process.h"
#include "tests/stand_in.h"
#include "tests/zip_writer.h"

namespace {

using testing_process::Child;
using testing_process::Clock;
using testing_process::kHangGuard;

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class CliDownload : public ::testing::Test {
 protected:
  CliDownload() {
    dir_ = std::filesystem::temp_directory_path() / ("pinpadfix-e2e-" + std::to_string(::getpid()) + "-" +
                                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    // The package the program carries, as the simulator's yardstick.
    const std::span<const unsigned char> view = resources::FindEmbedded("ZURODUR430A");
    std::ofstream(Package(), std::ios::binary)
        .write(reinterpret_cast<const char*>(view.data()), static_cast<std::streamsize>(view.size()));
  }
  ~CliDownload() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path Package() const { return dir_ / "expected.zip"; }
  std::filesystem::path Record() const { return dir_ / "record.json"; }

  // Starts pinpad-sim and returns its device path.
  std::string StartSim(std::vector<std::string> options) {
    options.insert(options.begin(), {PINPAD_SIM, "--record", Record().string()});
    sim_ = std::make_unique<Child>(options, false);
    EXPECT_TRUE(sim_->Started());
    EXPECT_TRUE(sim_->ReadUntil(Clock::now() + kHangGuard, [&] { return sim_->out.find('\n') != std::string::npos; }));
    return sim_->out.substr(0, sim_->out.find('\n'));
  }

  std::filesystem::path dir_;
  std::unique_ptr<Child> sim_;
};

TEST_F(CliDownload, DetectsTheSimulatorAndLoadsThePackageByteForByte) {
  const std::string port = StartSim({"--exit-after-eot", "--expect", Package().string()});
  ASSERT_FALSE(port.empty());
  // Found by detection among the ports of the system, like a real pinpad.
  ::setenv("PINPAD_SYS_CLASS_TTY", "/nonexistent", 1);  // leave the machine's own ports alone
  ::setenv("PINPAD_PORTS", port.c_str(), 1);
  Child cli({PINPADFIX_CLI}, true);
  ASSERT_TRUE(cli.ReadUntil(Clock::now() + kHangGuard)) << "pinpadfix-cli did not finish";
  EXPECT_EQ(cli.Wait(), 0) << cli.err;
  EXPECT_EQ(cli.out, testing_standin::StandInFirstLine() + "Procurando o pinpad nas portas: " + port +
                         "\nPinpad detectado na porta " + port +
                         "\nPinpad VERIFONE VX810;\nVersão v4.30y\n"
                         "Baixando software para o pinpad, aguarde...\nOperação concluida\n"
                         "Pinpad Corrigido: Correção aplicada com sucesso, seu pinpad está pronto para uso\n");
  // Progress goes to standard error, one line per tenth when it is not a terminal.
  EXPECT_NE(cli.err.find("Carga: 100% 365.537 de 365.537 bytes"), std::string::npos) << cli.err;

  // The simulator ends by itself after the EOT, with its verdict.
  ASSERT_TRUE(sim_->ReadUntil(Clock::now() + kHangGuard));
  EXPECT_EQ(sim_->Wait(), 0);
  EXPECT_NE(sim_->out.find("package: received byte for byte (365537 bytes"), std::string::npos) << sim_->out;

  const std::string record = ReadFile(Record());
  for (const char* expected : {
           "\"commands\": [\"OPN\", \"GIN\"]",
           "\"downloadModePacket\": true",
           "\"wrongSpeedBytes\": 0",
           "\"dataPackets\": 366",
           "{\"name\": \"*GO\", \"value\": \"F:ZIZODEV.OUT\"}, {\"name\": \"*UNZIP\", \"value\": \"F:DL_ZIP.ZIP\"}",
           "\"finishes\": 1",
           "\"eots\": 1",
           "\"packageMatches\": true",
       }) {
    EXPECT_NE(record.find(expected), std::string::npos) << expected << "\n" << record;
  }
  // The progress texts come right after data packets 1, 37, 74 ... 366, then the closing text.
  const int marks[] = {1, 37, 74, 110, 147, 183, 220, 256, 293, 329, 366};
  std::string texts;
  for (std::size_t step = 0; step <= 10; ++step) {
    texts += std::string(step ? ", " : "") + "{\"text\": \"" + std::string(step, '*') + std::string(10 - step, ' ') +
             "\", \"afterDataPacket\": " + std::to_string(marks[step]) + "}";
  }
  texts += ", {\"text\": \"DOWNLOAD DONE\", \"afterDataPacket\": 366}";
  EXPECT_NE(record.find("\"texts\": [" + texts + "]"), std::string::npos) << record;
}

TEST_F(CliDownload, AlreadyCorrectedPinpadIsLeftAlone) {
  const std::string port = StartSim({"--version", "v4.30z"});
  Child cli({PINPADFIX_CLI, "--port", port}, true);
  ASSERT_TRUE(cli.ReadUntil(Clock::now() + kHangGuard));
  EXPECT_EQ(cli.Wait(), 2);
  sim_.reset();  // SIGTERM: the simulator writes its record and ends
  const std::string record = ReadFile(Record());
  EXPECT_NE(record.find("\"commands\": [\"OPN\", \"GIN\"]"), std::string::npos) << record;
  EXPECT_NE(record.find("\"downloadModePacket\": false"), std::string::npos) << record;
  EXPECT_NE(record.find("\"handshakes\": 0"), std::string::npos) << record;
}

TEST_F(CliDownload, PackageFromAFileIsLoadedInsteadOfTheEmbeddedOne) {
  // Another archive: its own size and packet count (2,500 bytes: 3 data packets).
  const std::filesystem::path other = dir_ / "other.zip";
  std::string data(2500 - 2 * 8 - 98, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + 3);
  const std::string bytes = testzip::Write({{"F1/X.out", data}}).bytes;
  ASSERT_EQ(bytes.size(), 2500u);
  std::ofstream(other, std::ios::binary) << bytes;
  const std::string port = StartSim({"--exit-after-eot", "--expect", other.string()});
  Child cli({PINPADFIX_CLI, "--port", port, "--package", other.string()}, true);
  ASSERT_TRUE(cli.ReadUntil(Clock::now() + kHangGuard));
  EXPECT_EQ(cli.Wait(), 0) << cli.err;
  ASSERT_TRUE(sim_->ReadUntil(Clock::now() + kHangGuard));
  EXPECT_EQ(sim_->Wait(), 0) << sim_->out;
  const std::string record = ReadFile(Record());
  EXPECT_NE(record.find("\"sizeField\": \"000009C4\""), std::string::npos) << record;
  EXPECT_NE(record.find("\"dataPackets\": 3"), std::string::npos) << record;
}

// One fault at each step before the load, over a real pseudo-terminal: the search's EOT
// spoilt, the identity's answer cut short, the switch packet not taken. Each is asked for
// again at once, and the package arrives whole.
TEST_F(CliDownload, OneFaultAtEveryStepBeforeTheLoadIsRecoveredAndThePackageLoaded) {
  const std::string port = StartSim({"--exit-after-eot", "--expect", Package().string(), "--can-fault", "1",
                                     "--answer-fault", "GIN:cut", "--switch-fault", "1"});
  ASSERT_FALSE(port.empty());
  ::setenv("PINPAD_SYS_CLASS_TTY", "/nonexistent", 1);
  ::setenv("PINPAD_PORTS", port.c_str(), 1);
  const auto start = Clock::now();
  Child cli({PINPADFIX_CLI}, true);
  ASSERT_TRUE(cli.ReadUntil(Clock::now() + kHangGuard)) << "pinpadfix-cli did not finish";
  EXPECT_EQ(cli.Wait(), 0) << cli.err;
  RecordProperty("cli_ms",
                 static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count()));
  EXPECT_NE(cli.out.find("Pinpad detectado na porta " + port), std::string::npos) << cli.out;
  EXPECT_NE(cli.out.find("Pinpad Corrigido: Correção aplicada com sucesso"), std::string::npos) << cli.out;
  ASSERT_TRUE(sim_->ReadUntil(Clock::now() + kHangGuard));
  EXPECT_EQ(sim_->Wait(), 0) << sim_->out;
  EXPECT_NE(sim_->out.find("package: received byte for byte"), std::string::npos) << sim_->out;
  const std::string record = ReadFile(Record());
  for (const char* expected : {"\"commands\": [\"OPN\", \"GIN\", \"OPN\", \"GIN\"]", "\"downloadModePacket\": true",
                               "\"downloadModePacketsNotTaken\": 1", "\"packageMatches\": true"})
    EXPECT_NE(record.find(expected), std::string::npos) << expected << "\n" << record;
}

// The line of a noisy cable, reproduced by the simulator: the pinpad refuses data packet 189
// (its packet 200), damaged on the line, and a noise byte 0x06 comes right in front of its
// NAK. The 0x06 cannot be told from an ACK when it comes, but the NAK behind it puts it in
// doubt, and the block goes again: the package arrives whole.
TEST_F(CliDownload, NoiseAckInFrontOfTheRefusalOfADamagedPacketLeavesNoHole) {
  const std::string port = StartSim(
      {"--exit-after-eot", "--expect", Package().string(), "--damage-packet", "200", "--noise-before-reply", "200:06"});
  Child cli({PINPADFIX_CLI, "--port", port}, true);
  ASSERT_TRUE(cli.ReadUntil(Clock::now() + kHangGuard));
  EXPECT_EQ(cli.Wait(), 0) << cli.err;
  EXPECT_NE(cli.out.find("Pinpad Corrigido"), std::string::npos) << cli.out;
  ASSERT_TRUE(sim_->ReadUntil(Clock::now() + kHangGuard));
  EXPECT_EQ(sim_->Wait(), 0) << sim_->out;
  EXPECT_NE(sim_->out.find("package: received byte for byte"), std::string::npos) << sim_->out;
  const std::string record = ReadFile(Record());
  EXPECT_NE(record.find("\"badCrc\": 1,"), std::string::npos) << record;
  // The job's 387 packets, and the refused block once more.
  EXPECT_NE(record.find("\"packets\": 388,"), std::string::npos) << record;
}

// A stray ACK right behind the handshake's reply, and a pinpad that refuses the first
// packet: the ACK came before the packet was written and answers nothing, so the header of
// setgroup.1 goes again until the pinpad itself takes it.
TEST_F(CliDownload, StrayAckBehindTheHandshakeDoesNotTakeTheRefusedFirstPacket) {
  const std::string port = StartSim(
      {"--exit-after-eot", "--expect", Package().string(), "--stray-after-handshake", "ack", "--refuse-packets", "1"});
  Child cli({PINPADFIX_CLI, "--port", port}, true);
  ASSERT_TRUE(cli.ReadUntil(Clock::now() + kHangGuard));
  EXPECT_EQ(cli.Wait(), 0) << cli.err;
  ASSERT_TRUE(sim_->ReadUntil(Clock::now() + kHangGuard));
  EXPECT_EQ(sim_->Wait(), 0) << sim_->out;
  EXPECT_NE(sim_->out.find("file setgroup.1: header size 00000000, 0 bytes, whole"), std::string::npos) << sim_->out;
  const std::string record = ReadFile(Record());
  EXPECT_NE(record.find("\"sequence\": \"OCOCOW"), std::string::npos) << record;
}

// A pinpad unplugged in the middle of the load (the simulator killed, its end of the line
// hung up): the run ends at the next look at the line, with the notice that says so, where
// the pinpad may stand and what to do, never as done and never after sitting out the waits.
TEST_F(CliDownload, PinpadThatVanishesDuringTheLoadEndsWithTheDisconnectionNotice) {
  const std::string port = StartSim({"--pace"});
  Child cli({PINPADFIX_CLI, "--port", port}, true);
  ASSERT_TRUE(cli.ReadUntil(Clock::now() + kHangGuard, [&] { return cli.err.find("Carga: 10%") != std::string::npos; }))
      << cli.err;
  const auto hungUp = Clock::now();
  sim_->Signal(SIGKILL);
  const std::string notice = std::string(texts::kDeviceGoneTitle) + ": " + texts::kDeviceGoneText + " (porta " + port +
                             texts::kDeviceGoneDuringLoad;
  ASSERT_TRUE(cli.ReadUntil(Clock::now() + kHangGuard, [&] { return cli.err.find(notice) != std::string::npos; }))
      << cli.err;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - hungUp).count();
  RecordProperty("hang_up_to_notice_ms", static_cast<int>(ms));
  std::printf("[ figures  ] %lld ms from the hang-up to the notice\n", static_cast<long long>(ms));
  ASSERT_TRUE(cli.ReadUntil(Clock::now() + kHangGuard)) << "pinpadfix-cli hung on a vanished port";
  EXPECT_EQ(cli.Wait(), 4);
  EXPECT_EQ(cli.err.find(texts::kUpdateFailedText), std::string::npos) << cli.err;
  EXPECT_EQ(cli.out.find("Operação concluida"), std::string::npos);
}

}  // namespace
