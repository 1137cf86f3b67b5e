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
  const char* bytes;  // what the read returned ("" for an empty read)
  bool switchBefore;  // the host set the new speed just before this read
};
struct SpeedCase {
  const char* what;
  std::vector<ReadStep> reads;
  bool lastAtOld;  // the last chunk counts as written at the old speed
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
        SpeedCase{"well after the change",
                  {{"", true}, {"ENQ", false}, {"", false}, {"ACK", false}, {"W", false}},
                  false,
                  true},
        // The host never changed speed: bytes meant for the new one are noise.
        SpeedCase{"never changed", {{"ENQ", false}, {"", false}, {"ENQ", false}}, true, false}),
    testing_names::ByWhat());

}  // namespace

// ---- The paced line's arithmetic, on a clock the test moves ------------------------------

// Answers every chunk with ACK after a 1 ms turnaround, as the device model does a packet.
class Acker final : public sim::Device {
 public:
  void Receive(sim::Line& line, std::string_view bytes) override {
    received += bytes;
    line.Send("\x06", 1);
  }
  std::string received;
};

class PacedLine : public SimLineSpeed {
 protected:
  // What the host end has been handed so far.
  std::string HostReads() {
    std::string got;
    char buffer[64];
    for (ssize_t n; (n = read(slave_, buffer, sizeof buffer)) > 0;) got.append(buffer, static_cast<std::size_t>(n));
    return got;
  }
  void SetUp() override {
    SimLineSpeed::SetUp();
    termios tio{};
    ASSERT_EQ(tcgetattr(slave_, &tio), 0);
    cfmakeraw(&tio);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    ASSERT_EQ(tcsetattr(slave_, TCSANOW, &tio), 0);
  }
  std::int64_t nowUs_ = 1000;
  sim::PtyLine::MicrosecondClock clock_ = [this] { return nowUs_; };
};

struct PaceCase {
  const char* what;
  speed_t speed;
  std::size_t bytes;
  std::uint32_t adapterMs;
  std::int64_t deliverLateUs;  // how late this process gets round to handing the bytes over
  std::int64_t wireUs;         // the bytes' wire time, rounded up
  std::int64_t ackAtUs;        // when the ACK reaches the host, from when the bytes came
};

class PacedLineCases : public PacedLine, public ::testing::WithParamInterface<PaceCase> {};

TEST_P(PacedLineCases, EveryByteTakesItsWireTimeAndRepliesKeepTheirDeadline) {
  const PaceCase& c = GetParam();
  SetSpeed(c.speed);
  sim::PtyLine line(master_, true, c.adapterMs, clock_);
  Acker device;
  const std::int64_t start = nowUs_;
  line.AfterRead(std::string(c.bytes, 'D'), false);
  nowUs_ = start + c.wireUs - 1;
  line.Deliver(device);
  EXPECT_TRUE(device.received.empty()) << "handed over before its last bit arrived";
  nowUs_ = start + c.wireUs + c.deliverLateUs;
  line.Deliver(device);
  EXPECT_EQ(device.received.size(), c.bytes);
  nowUs_ = start + c.ackAtUs - 1;
  line.Flush();
  EXPECT_EQ(HostReads(), "") << "the ACK came early";
  nowUs_ = start + c.ackAtUs;
  line.Flush();
  EXPECT_EQ(HostReads(), "\x06");
  ASSERT_EQ(line.Phases().size(), 1u);
  const sim::PtyLine::Phase& phase = line.Phases()[0];
  const std::int64_t ackWireUs = (10 * 1000000 + phase.baud - 1) / phase.baud;
  EXPECT_EQ(phase.FloorUs(), c.wireUs + 1000 + ackWireUs);
  EXPECT_EQ(phase.replies, 1u);
  EXPECT_EQ(line.LateUs(), 0);
}

INSTANTIATE_TEST_SUITE_P(Arithmetic, PacedLineCases,
                         ::testing::Values(
                             // 1,010 bytes at 460,800 baud: 21,918.4 us, rounded up; the ACK: 1 ms, then 21.7 us.
                             PaceCase{"a data packet", B460800, 1010, 0, 0, 21919, 21919 + 1000 + 22},
                             // 6 bytes at 19,200 baud: 3,125 us exactly; the ACK 520.8 us, rounded up.
                             PaceCase{"a switch packet", B19200, 6, 0, 0, 3125, 3125 + 1000 + 521},
                             // Handed over 600 us late: the reply is still timed from when the bytes arrived.
                             PaceCase{"handed over late", B460800, 1010, 0, 600, 21919, 21919 + 1000 + 22},
                             // Behind an adapter with a 16 ms timer started at the line's start: the next tick.
                             PaceCase{"behind a 16 ms adapter", B460800, 1010, 16, 0, 21919, 32000}),
                         testing_names::ByWhat());

// Bytes written back to back queue on the wire; a late Flush counts as late, never early.
TEST_F(PacedLine, BackToBackChunksQueueAndALateReplyIsCounted) {
  SetSpeed(B460800);
  sim::PtyLine line(master_, true, 0, clock_);
  Acker device;
  const std::int64_t start = nowUs_;
  line.AfterRead(std::string(1010, 'A'), false);
  line.AfterRead(std::string(1010, 'B'), false);
  nowUs_ = start + 2 * 21919 - 1;
  line.Deliver(device);
  EXPECT_EQ(device.received, std::string(1010, 'A'));
  nowUs_ = start + 2 * 21919;
  line.Deliver(device);
  EXPECT_EQ(device.received.size(), 2020u);
  // Two ACKs: the first due 1 ms after the first chunk, the second 1 ms after the second.
  nowUs_ = start + 21919 + 1000 + 22 + 250;  // this process came 250 us late
  line.Flush();
  EXPECT_EQ(HostReads(), "\x06");
  EXPECT_EQ(line.LateUs(), 250);
  nowUs_ = start + 2 * 21919 + 1000 + 22;
  line.Flush();
  EXPECT_EQ(HostReads(), "\x06");
  EXPECT_EQ(line.LateUs(), 250);
  EXPECT_EQ(line.Phases()[0].bytesToDevice, 2020u);
  EXPECT_EQ(line.Phases()[0].bytesToHost, 2u);
  EXPECT_EQ(line.Phases()[0].hostTurnsUs, 0) << "the second chunk came while the line was busy";
}

// The host's turn: from when its ACK reached it to its next bytes; a late Flush of the ACK
// is the line's lateness, not the host's.
TEST_F(PacedLine, TheHostsTurnRunsFromTheReplysArrivalToItsNextBytes) {
  SetSpeed(B460800);
  sim::PtyLine line(master_, true, 0, clock_);
  Acker device;
  const std::int64_t start = nowUs_;
  line.AfterRead(std::string(1010, 'A'), false);
  nowUs_ = start + 21919;
  line.Deliver(device);
  const std::int64_t ackArrives = start + 21919 + 1000 + 22;
  nowUs_ = ackArrives + 40;
  line.Flush();
  ASSERT_EQ(HostReads(), "\x06");
  nowUs_ = ackArrives + 300;
  line.AfterRead(std::string(1010, 'B'), false);
  EXPECT_EQ(line.Phases()[0].hostTurnsUs, 300);
  EXPECT_EQ(line.LateUs(), 40);
}

// The switch packet, read only after the host set the download speed, is paced at the speed
// it was written at; the next packet, at the new one.
TEST_F(PacedLine, TheSwitchPacketReadAfterTheChangeTakesTheOldSpeedsTime) {
  SetSpeed(B19200);
  sim::PtyLine line(master_, true, 0, clock_);
  Acker device;
  line.AfterRead("", false);
  SetSpeed(B460800);
  const std::int64_t start = nowUs_;
  line.AfterRead("switch", false);
  nowUs_ = start + 3124;
  line.Deliver(device);
  EXPECT_TRUE(device.received.empty());
  nowUs_ = start + 3125;
  line.Deliver(device);
  EXPECT_EQ(device.received, "switch");
  nowUs_ += 10000;
  line.AfterRead("", false);
  line.AfterRead(std::string(1010, 'D'), false);
  ASSERT_EQ(line.Phases().size(), 2u);
  EXPECT_EQ(line.Phases()[0].baud, 19200u);
  EXPECT_EQ(line.Phases()[0].bytesToDevice, 6u);
  EXPECT_EQ(line.Phases()[1].baud, 460800u);
  EXPECT_EQ(line.Phases()[1].bytesToDevice, 1010u);
}
