// The run log's trace: a load that goes well is one short line per data packet; what goes
// wrong stays in full hex, and each port keeps its own share.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "app/evidence/trace_compactor.h"
#include "app/evidence/trace_platform.h"
#include "app/flow/correction.h"
#include "resources/texts.h"
#include "sim/pinpad_device.h"
#include "sim/sim_platform.h"
#include "tests/recording_ui.h"

namespace {

constexpr const char* kPort = "COM3";

std::size_t Count(const std::vector<std::string>& lines, const std::string& part) {
  return static_cast<std::size_t>(std::count_if(
      lines.begin(), lines.end(), [&part](const std::string& l) { return l.find(part) != std::string::npos; }));
}

// A whole correction in virtual time, its trace through the compactor.
struct TracedRun {
  explicit TracedRun(sim::DeviceConfig config) : device(config) {
    os.AddPort(kPort, &device);
    app::Correction correction(traced, ui);
    outcome = correction.Run();
    compactor.Flush();
  }
  platform::SimPlatform os;
  sim::PinpadDevice device;
  std::vector<std::string> lines;
  std::vector<std::string> full;  // the trace as --trace prints it
  app::TraceCompactor compactor{[this](const std::string& line) { lines.push_back(line); }};
  app::TracePlatform traced{os, app::TracePlatform::EventOut([this](const app::TraceEvent& e) {
                              full.push_back(e.Line());
                              compactor.Add(e);
                            })};
  testing_ui::RecordingUi ui{os};
  app::Outcome outcome{};
};

sim::DeviceConfig Pinpad() {
  sim::DeviceConfig config;
  config.turnaroundMs = 1;
  return config;
}

const std::string kDataLine = std::string(" >> ") + texts::kTraceDataPacket;

TEST(TraceCompactor, AWholeLoadIsOneLinePerDataPacket) {
  TracedRun run(Pinpad());
  ASSERT_EQ(run.outcome, app::Outcome::kCorrected);
  const std::size_t dataPackets = run.device.Record().download.File("DL_ZIP.zip")->pieces.size();
  ASSERT_GT(dataPackets, 100u);
  // Every data packet of the package (and of the other files) on one line, nothing else shortened.
  EXPECT_GE(Count(run.lines, kDataLine), dataPackets);
  EXPECT_EQ(run.lines.size() + Count(run.lines, kDataLine), run.full.size());
  // The first data packet: its offset, length and the CRC it went out with, and its ACK.
  const auto first = std::find_if(run.full.begin(), run.full.end(), [](const std::string& l) {
    return l.find("COM3 >> 1010: 02 57 03 E8 00 00 00 00 ") != std::string::npos;
  });
  ASSERT_NE(first, run.full.end());
  const std::string crc = first->substr(first->size() - 5, 2) + first->substr(first->size() - 2);
  const std::string compact = "COM3" + kDataLine + "0, 1000 bytes, CRC " + crc + "; << ACK " + texts::kTraceAnswerIn;
  EXPECT_EQ(Count(run.lines, compact), 1u) << compact;
  std::size_t longest = 0;
  for (const std::string& line : run.lines)
    if (line.find(kDataLine) != std::string::npos) longest = std::max(longest, line.size());
  EXPECT_LT(longest, 100u);
  const std::optional<app::LastDataPacket> last = run.compactor.LastPacket(kPort);
  ASSERT_TRUE(last.has_value());
  EXPECT_TRUE(last->answered);
  EXPECT_EQ(last->sends, 1u);
}

// A pinpad that falls silent: the packet it never answered is in the log every time it was
// sent, in full, and the trace tells which packet it was and how often it went.
TEST(TraceCompactor, APacketWithoutAnswerStaysInFullEveryTimeItIsSent) {
  sim::DeviceConfig config = Pinpad();
  config.download.silentFromPacket = 30;
  TracedRun run(config);
  ASSERT_EQ(run.outcome, app::Outcome::kLoadFailed);
  const std::optional<app::LastDataPacket> last = run.compactor.LastPacket(kPort);
  ASSERT_TRUE(last.has_value());
  EXPECT_FALSE(last->answered);
  EXPECT_GT(last->sends, 1u);
  char offset[16];
  std::snprintf(offset, sizeof offset, "%02X %02X %02X %02X ", last->offset >> 24, last->offset >> 16 & 0xFF,
                last->offset >> 8 & 0xFF, last->offset & 0xFF);
  const std::string packet = std::string("COM3 >> 1010: 02 57 03 E8 ") + offset;
  EXPECT_EQ(Count(run.lines, packet), last->sends);
  EXPECT_EQ(Count(run.full, packet), last->sends);
  // The packets before it went well: short, each counted once.
  EXPECT_EQ(Count(run.lines, kDataLine), last->number - 1);
}

// A refusal is a fault: the packet and the refusal in full, the next packets too, then short
// lines again.
TEST(TraceCompactor, AroundARefusalEverythingIsInFull) {
  sim::DeviceConfig config = Pinpad();
  config.download.corruptPacket = 20;  // answered NAK, then sent again
  TracedRun run(config);
  ASSERT_EQ(run.outcome, app::Outcome::kCorrected);
  const auto nakAt = std::find_if(run.lines.begin(), run.lines.end(),
                                  [](const std::string& l) { return l.find("COM3 << 1: 15") != std::string::npos; });
  ASSERT_NE(nakAt, run.lines.end());
  // Just before: the refused packet in full; after: its resend and the next kFullAfterFault
  // packets in full (each with its ACK), then one short line.
  ASSERT_NE(nakAt, run.lines.begin());
  EXPECT_NE((nakAt - 1)->find("COM3 >> 1010: 02 57"), std::string::npos) << *(nakAt - 1);
  std::size_t fullAfter = 0;
  auto it = nakAt + 1;
  for (; it != run.lines.end() && it->find(kDataLine) == std::string::npos; ++it)
    if (it->find("COM3 >> 1010: 02 57") != std::string::npos) ++fullAfter;
  EXPECT_EQ(fullAfter, 1u + app::TraceCompactor::kFullAfterFault);
  EXPECT_NE(it, run.lines.end());
}

// Lines as TracePlatform gives them, without a platform, each 0 ms after the one before.
struct Feed {
  void Add(const std::string& port, std::string line) {
    compactor.Add(app::TraceEvent{app::TraceEvent::Kind::kOther, port, {}, 0, {}, line});
  }
  std::vector<std::string> lines;
  app::TraceCompactor compactor{[this](const std::string& line) { lines.push_back(line); }};
};

// On the bench, a port whose pinpad fills its share stops there; the others go on, and a new
// run on that port starts with the whole share again.
TEST(TraceCompactor, EachPortHasItsOwnShare) {
  Feed feed;
  const std::string big(1000, 'x');
  const std::size_t overShare = app::TraceCompactor::kPortTraceBytes / big.size() + 10;
  for (std::size_t i = 0; i < overShare; ++i) {
    feed.Add("COM1", "COM1 " + big);
    if (i % 50 == 0) feed.Add("COM2", "COM2 line " + std::to_string(i));
  }
  const std::string cut = texts::kTraceCutPrefix + std::string("COM1") + texts::kTraceCutSuffix;
  EXPECT_EQ(Count(feed.lines, cut), 1u);
  EXPECT_LT(Count(feed.lines, "COM1 x"), overShare);
  EXPECT_EQ(Count(feed.lines, "COM2 line "), (overShare + 49) / 50);
  EXPECT_EQ(feed.lines.back().rfind(app::TraceStamp(0) + "COM2 line ", 0), 0u)
      << "the other port goes on after the cut";
  feed.compactor.BeginRun("COM1");
  feed.Add("COM1", "COM1 the next pinpad");
  EXPECT_EQ(feed.lines.back(), app::TraceStamp(0) + "COM1 the next pinpad");
}

}  // namespace
