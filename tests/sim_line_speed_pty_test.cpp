// The speed pinpad-sim takes the host's bytes at, on a real pseudo-terminal. The host writes
// the switch packet and sets the new speed at once, and the kernel hands written bytes to
// the simulator's side a little later: a read may come back empty after the change, or with
// only part of what was written before it. Bytes written at the old speed must still count
// as written at it, or the simulated pinpad takes its own switch packet for noise and never
// answers again (seen as a load that fails from its first packet on a busy machine).
#include <gtest/gtest.h>

#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

#include "sim/pinpad_sim_pty.h"
#include "tests/case_name.h"

namespace {

constexpr std::uint32_t kOld = 9600;
constexpr std::uint32_t kNew = 115200;

// Remembers, for each chunk handed over, whether it counts as written at the old speed and
// at the new one.
class SpeedProbe final : public sim::Device {
 public:
  void Receive(sim::Line& line, std::string_view bytes) override {
    chunks.push_back({std::string(bytes), line.HostSpeedIs(kOld), line.HostSpeedIs(kNew)});
  }
  struct Chunk {
    std::string bytes;
    bool old;
    bool fresh;
  };
  std::vector<Chunk> chunks;
};

class SimLineSpeed : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    SetSpeed(B9600);
  }
  void TearDown() override {
    close(slave_);
    close(master_);
  }
  void SetSpeed(speed_t speed) {
    termios tio{};
    ASSERT_EQ(tcgetattr(slave_, &tio), 0);
    cfsetspeed(&tio, speed);
    ASSERT_EQ(tcsetattr(slave_, TCSANOW, &tio), 0);
  }
  // What a read of the master returned, as AfterRead is told it (the bytes are made up:
  // the kernel's timing is what the test cannot steer).
  int master_ = -1;
  int slave_ = -1;
};

struct ReadStep {
  const char* bytes;   // what the read returned ("" for an empty read)
  bool switchBefore;   // the host set the new speed just before this read
};
struct SpeedCase {
  const char* what;
  std::vector<ReadStep> reads;
  bool lastAtOld;      // the last chunk counts as written at the old speed
  bool lastAtNew;
};

class SimLineSpeedCases : public SimLineSpeed, public ::testing::WithParamInterface<SpeedCase> {};

TEST_P(SimLineSpeedCases, BytesCountAtTheSpeedTheyMayHaveBeenWrittenAt) {
  const SpeedCase& c = GetParam();
  sim::PtyLine line(master_, false);
  SpeedProbe device;
  for (const ReadStep& read : c.reads) {
    if (read.switchBefore) SetSpeed(B115200);
    line.AfterRead(read.bytes, false);
  }
  line.Deliver(device);
  ASSERT_FALSE(device.chunks.empty());
  EXPECT_EQ(device.chunks.back().old, c.lastAtOld);
  EXPECT_EQ(device.chunks.back().fresh, c.lastAtNew);
}

INSTANTIATE_TEST_SUITE_P(
    Reads, SimLineSpeedCases,
    ::testing::Values(
        SpeedCase{"read at once", {{"", false}, {"switch", true}}, true, true},
        // Written, then the speed set; the read between them comes back empty.
        SpeedCase{"after an empty read past the change", {{"", false}, {"", true}, {"switch", false}}, true, true},
        // One write split over two reads, the change between them.
        SpeedCase{"split over two reads", {{"swi", true}, {"tch", false}}, true, true},
        // Two reads with bytes after the change, nothing written at the old speed can still
        // be arriving (what the first of them held may have been written before it).
        SpeedCase{"well after the change", {{"", true}, {"ENQ", false}, {"", false}, {"ACK", false}, {"W", false}},
                  false, true},
        // The host never changed speed: bytes meant for the new one are noise.
        SpeedCase{"never changed", {{"ENQ", false}, {"", false}, {"ENQ", false}}, true, false}),
    testing_names::ByWhat());

}  // namespace
