// Port detection in virtual time against simulated pinpads.
#include <gtest/gtest.h>

#include <memory>

#include "tests/case_name.h"
#include "pinpad/pinpad.h"
#include "sim/sim_platform.h"
#include "sim/pinpad_device.h"

namespace {

using sim::CanReply;

struct PortSetup {
  std::string name;
  bool device;  // a pinpad is connected
  CanReply reply;
  std::uint32_t delayMs;
  std::size_t noise;  // bytes before the EOT
  bool held;          // held by another program
};

struct DetectCase {
  const char* what;
  std::vector<PortSetup> ports;
  std::string expected;
  std::uint32_t expectedElapsedMs;  // virtual ms from the first CAN to the return
};

void PrintTo(const DetectCase& c, std::ostream* os) { *os << c.what; }

class DetectPortTest : public ::testing::TestWithParam<DetectCase> {};

// Simulated ports as a case sets them up.
struct Bench {
  explicit Bench(const std::vector<PortSetup>& ports) {
    for (const PortSetup& p : ports) {
      sim::PinpadDevice* device = nullptr;
      if (p.device) {
        sim::DeviceConfig config;
        config.command.canReply = p.reply;
        config.command.canDelayMs = p.delayMs;
        config.command.noiseBeforeEot.assign(p.noise, 'z');
        devices.push_back(std::make_unique<sim::PinpadDevice>(config));
        device = devices.back().get();
      }
      os.AddPort(p.name, device);
      os.SetHeldByOther(p.name, p.held);
    }
    TPortaSerial::ListPorts(os, names);
  }
  platform::SimPlatform os;
  std::vector<std::unique_ptr<sim::PinpadDevice>> devices;
  std::vector<std::string> names;
};

TEST_P(DetectPortTest, FindsTheRightPortAndClosesEveryProbe) {
  const DetectCase& c = GetParam();
  Bench bench(c.ports);
  platform::SimPlatform& os = bench.os;
  const std::vector<std::string>& names = bench.names;

  std::string found = "stale";
  const std::uint32_t start = os.TickCount();
  TPinpadSerialProtocol::DetectPort(os, names, found);

  EXPECT_EQ(found, c.expected);
  EXPECT_EQ(platform::ElapsedMs(start, os.TickCount()), c.expectedElapsedMs);
  EXPECT_EQ(os.OpenCount(), 0u);
  for (const PortSetup& p : c.ports) {
    if (p.held) {
      EXPECT_EQ(os.Written(p.name), "") << p.name;
      continue;
    }
    EXPECT_EQ(os.Written(p.name), "\x18") << p.name;
    EXPECT_EQ(os.BaudRate(p.name), 19200u);
    // Every probed port can be opened again at once.
    const platform::PortHandle h = os.OpenPort(p.name);
    EXPECT_NE(h, platform::kInvalidHandle) << p.name;
    os.ClosePort(h);
  }
}

// EOT that is waiting at the first pass is found there: one pass, one 1 ms sleep.
INSTANTIATE_TEST_SUITE_P(
    Cases, DetectPortTest,
    ::testing::Values(
        DetectCase{"single pinpad", {{"COM1", true, CanReply::kAtOnce, 0, 0, false}}, "COM1", 1},
        DetectCase{"earlier port wins in the same pass",
                   {{"COM1", true, CanReply::kAtOnce, 0, 0, false},
                    {"COM2", true, CanReply::kAtOnce, 0, 0, false}},
                   "COM1", 1},
        DetectCase{"a later answer on an earlier port loses to an earlier pass",
                   {{"COM1", true, CanReply::kAfterDelay, 50, 0, false},
                    {"COM2", true, CanReply::kAfterDelay, 10, 0, false}},
                   "COM2", 11},
        DetectCase{"stream of other bytes before EOT, one byte per pass",
                   {{"COM1", false, CanReply::kNever, 0, 0, false},
                    {"COM2", true, CanReply::kAfterNoise, 0, 500, false}},
                   "COM2", 501},
        DetectCase{"noise that outlasts the poll",
                   {{"COM1", true, CanReply::kAfterNoise, 0, 2500, false}}, "", 2000},
        DetectCase{"EOT just before the limit",
                   {{"COM1", true, CanReply::kAfterDelay, 1999, 0, false}}, "COM1", 2000},
        DetectCase{"EOT at the limit is too late",
                   {{"COM1", true, CanReply::kAfterDelay, 2000, 0, false}}, "", 2000},
        DetectCase{"held port skipped",
                   {{"COM1", true, CanReply::kAtOnce, 0, 0, true},
                    {"COM2", true, CanReply::kAtOnce, 0, 0, false}},
                   "COM2", 1},
        DetectCase{"no answer anywhere",
                   {{"COM1", true, CanReply::kNever, 0, 0, false},
                    {"COM2", false, CanReply::kNever, 0, 0, false}},
                   "", 2000},
        DetectCase{"empty list still polls 2,000 ms", {}, "", 2000}),
    testing_names::ByWhat());

struct DetectAllCase {
  const char* what;
  std::vector<PortSetup> ports;
  std::vector<std::string> found;
  std::vector<std::string> unopened;
  std::uint32_t expectedElapsedMs;
};

void PrintTo(const DetectAllCase& c, std::ostream* os) { *os << c.what; }

class DetectAllTest : public ::testing::TestWithParam<DetectAllCase> {};

TEST_P(DetectAllTest, FindsEveryPinpadInOnePassAndSaysWhichPortsWouldNotOpen) {
  const DetectAllCase& c = GetParam();
  Bench bench(c.ports);
  TDetectedPorts result;
  result.found = {"stale"};
  const std::uint32_t start = bench.os.TickCount();
  TPinpadSerialProtocol::DetectAll(bench.os, bench.names, result);

  EXPECT_EQ(result.found, c.found);
  std::vector<std::string> unopened;
  for (const TDetectedPorts::Unopened& u : result.unopened) {
    unopened.push_back(u.port);
    EXPECT_EQ(u.error, platform::SimPlatform::kErrorAccessDenied) << u.port;
    EXPECT_EQ(u.reason, bench.os.ErrorText(platform::SimPlatform::kErrorAccessDenied)) << u.port;
  }
  EXPECT_EQ(unopened, c.unopened);
  EXPECT_EQ(platform::ElapsedMs(start, bench.os.TickCount()), c.expectedElapsedMs);
  EXPECT_EQ(bench.os.OpenCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DetectAllTest,
    ::testing::Values(
        DetectAllCase{"every pinpad answering at once ends the pass early",
                      {{"COM1", true, CanReply::kAtOnce, 0, 0, false},
                       {"COM2", true, CanReply::kAfterDelay, 30, 0, false},
                       {"COM3", true, CanReply::kAtOnce, 0, 0, false}},
                      {"COM1", "COM2", "COM3"},
                      {},
                      31},
        DetectAllCase{"a silent port keeps the pass to its 2,000 ms; answers in list order",
                      {{"COM1", false, CanReply::kNever, 0, 0, false},
                       {"COM2", true, CanReply::kAfterDelay, 1999, 0, false},
                       {"COM3", true, CanReply::kAtOnce, 0, 0, false},
                       {"COM4", true, CanReply::kAfterDelay, 2000, 0, false}},
                      {"COM2", "COM3"},
                      {},
                      2000},
        DetectAllCase{"held ports are named, the others still probed",
                      {{"COM1", true, CanReply::kAtOnce, 0, 0, true},
                       {"COM2", true, CanReply::kAfterNoise, 0, 40, false},
                       {"COM3", true, CanReply::kAtOnce, 0, 0, true}},
                      {"COM2"},
                      {"COM1", "COM3"},
                      41},
        DetectAllCase{"nothing to probe returns at once", {}, {}, {}, 0}),
    testing_names::ByWhat());

TEST(DetectPort, SurvivesTheTickCounterWrapping) {
  platform::SimPlatform os(0xFFFFFFFFu - 500);
  std::vector<std::string> names{"COM1"};
  os.AddPort("COM1", nullptr);
  std::string found;
  const std::uint32_t start = os.TickCount();
  TPinpadSerialProtocol::DetectPort(os, names, found);
  EXPECT_EQ(found, "");
  EXPECT_EQ(platform::ElapsedMs(start, os.TickCount()), 2000u);
}

}  // namespace
