// One fault on the line before the load, in virtual time against the simulated pinpad: a
// spoilt EOT, a lost, cut or spoilt "OPN" or "GIN" answer, a switch packet that did not
// take. The run asks again at once, as the operator's next click would, and loads the
// pinpad; faults that persist end as failures, within the limits a single answer has.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/flow/correction.h"
#include "download/download.h"
#include "resources/embedded.h"
#include "resources/texts.h"
#include "sim/pinpad_device.h"
#include "sim/sim_platform.h"
#include "tests/case_name.h"
#include "tests/recording_ui.h"

namespace {

constexpr const char* kPort = "COM1";
const std::string kSwitchPacket("\x02M00\x03\x4E", 6);
const std::string kCanByte(1, '\x18');

using Protocol = TPinpadSerialProtocol;
using app::Correction;

// Which of the host's writes a case measures: the first of its kind is the one whose answer
// the fault spoilt, the second the one that asks again.
enum class Asked { kCan, kOpn, kGin, kSwitch };

bool IsA(Asked asked, const std::string& bytes) {
  switch (asked) {
    case Asked::kCan: return bytes == kCanByte;
    case Asked::kOpn: return bytes.find("OPN") != std::string::npos;
    case Asked::kGin: return bytes.find("GIN") != std::string::npos;
    case Asked::kSwitch: return bytes == kSwitchPacket;
  }
  return false;
}

struct FaultCase {
  const char* what;
  std::function<void(sim::DeviceConfig&)> fault;
  app::Outcome outcome;
  std::vector<std::string> commands;  // the frames the device took, in order
  std::uint32_t switchPackets;        // download-mode packets the host wrote
  Asked asked;
  // From the first write of that kind to the second: at least the limit that has to pass
  // before the answer counts as lost, and no more than a few looks at the line after it.
  std::uint32_t againAtLeastMs;
  std::uint32_t againAtMostMs;
  // When set: the run's first box comes no later than this after that first write.
  std::uint32_t boxWithinMs = 0;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.what; }

const std::vector<std::string> kOnce{"OPN", "GIN"};
const std::vector<std::string> kOpnAgain{"OPN", "OPN", "GIN"};
const std::vector<std::string> kBothAgain{"OPN", "GIN", "OPN", "GIN"};
// After an answer counts as lost, the cancel waits for its 100 ms of quiet before CAN.
constexpr std::uint32_t kSilence = Protocol::kAnswerSilenceMs + Protocol::kCancelQuietMs;
constexpr std::uint32_t kBroken = Protocol::kBrokenAnswerQuietMs + Protocol::kCancelQuietMs;
constexpr std::uint32_t kSwitchLook = Correction::kSwitchSilenceMs + Protocol::kCancelQuietMs;
// Looks at the line come at most every 100 ms, and a retried "GIN" waits for its "OPN".
constexpr std::uint32_t kSlack = 3 * Protocol::kResponsePollMs;

auto AnswerFault(const char* command, sim::AnswerFault kind, std::uint32_t times = 1) {
  return [=](sim::DeviceConfig& d) {
    d.command.answerFaultFor = command;
    d.command.answerFault = kind;
    d.command.answerFaults = times;
  };
}

std::string EmbeddedPackage() {
  const auto view = resources::FindEmbedded(app::Vx800Vx810Profile().packageResource);
  return std::string(reinterpret_cast<const char*>(view.data()), view.size());
}

class SingleFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(SingleFault, IsRecoveredAtOnceAndTheLoadStillProtected) {
  const FaultCase& c = GetParam();
  platform::SimPlatform os;
  sim::DeviceConfig config;
  config.turnaroundMs = 1;
  c.fault(config);
  sim::PinpadDevice device(config);
  os.AddPort(kPort, &device);
  testing_ui::RecordingUi ui(os);
  app::Correction correction(os, ui);

  EXPECT_EQ(correction.Run(), c.outcome);

  std::vector<std::string> commands;
  for (const sim::ReceivedCommand& command : device.Record().command.commands) commands.push_back(command.name);
  EXPECT_EQ(commands, c.commands);
  std::vector<std::uint32_t> asked;
  std::uint32_t switches = 0;
  for (const platform::SimPlatform::Write& write : os.Writes(kPort)) {
    if (IsA(c.asked, write.bytes)) asked.push_back(write.timeMs);
    if (write.bytes == kSwitchPacket) ++switches;
  }
  EXPECT_EQ(switches, c.switchPackets);
  ASSERT_GE(asked.size(), 2u);
  const std::uint32_t again = platform::ElapsedMs(asked[0], asked[1]);
  EXPECT_GE(again, c.againAtLeastMs);
  EXPECT_LE(again, c.againAtMostMs);
  if (c.boxWithinMs != 0) {
    ASSERT_FALSE(ui.boxes.empty());
    EXPECT_LE(platform::ElapsedMs(asked[0], ui.boxes[0].atMs), c.boxWithinMs);
  }

  const sim::ReceivedFile* zip = device.Record().download.File("DL_ZIP.zip");
  const bool loaded = zip != nullptr && zip->Whole();
  EXPECT_EQ(loaded, c.outcome == app::Outcome::kCorrected);
  if (c.outcome == app::Outcome::kCorrected) {
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].notice.kind, app::NoticeKind::kCorrected);
  }
  EXPECT_EQ(os.OpenCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SingleFault,
    ::testing::Values(
        // The search: the CAN's EOT spoilt into another byte.
        FaultCase{"EOT spoilt in the search", [](sim::DeviceConfig& d) { d.command.canFaults = 1; },
                  app::Outcome::kCorrected, kOnce, 1, Asked::kCan, 1, 5},
        FaultCase{"OPN answer with a bad CRC", AnswerFault("OPN", sim::AnswerFault::kBadCrc), app::Outcome::kCorrected,
                  kOpnAgain, 1, Asked::kOpn, kBroken, kBroken + kSlack},
        FaultCase{"OPN answer cut short", AnswerFault("OPN", sim::AnswerFault::kCut), app::Outcome::kCorrected,
                  kOpnAgain, 1, Asked::kOpn, kBroken, kBroken + kSlack},
        FaultCase{"OPN answer lost", AnswerFault("OPN", sim::AnswerFault::kMissing), app::Outcome::kCorrected,
                  kOpnAgain, 1, Asked::kOpn, kSilence, kSilence + kSlack},
        FaultCase{"GIN answer with a bad CRC", AnswerFault("GIN", sim::AnswerFault::kBadCrc), app::Outcome::kCorrected,
                  kBothAgain, 1, Asked::kGin, kBroken, kBroken + kSlack},
        FaultCase{"GIN answer cut short", AnswerFault("GIN", sim::AnswerFault::kCut), app::Outcome::kCorrected,
                  kBothAgain, 1, Asked::kGin, kBroken, kBroken + kSlack},
        FaultCase{"GIN answer lost", AnswerFault("GIN", sim::AnswerFault::kMissing), app::Outcome::kCorrected,
                  kBothAgain, 1, Asked::kGin, kSilence, kSilence + kSlack},
        // The last of the three retries waits out what is left of the 10 s.
        FaultCase{"OPN answer lost three times: the last attempt still loads",
                  AnswerFault("OPN", sim::AnswerFault::kMissing, 3),
                  app::Outcome::kCorrected,
                  {"OPN", "OPN", "OPN", "OPN", "GIN"},
                  1,
                  Asked::kOpn,
                  kSilence,
                  kSilence + kSlack},
        FaultCase{"OPN answer lost four times: no pinpad, and no switch",
                  AnswerFault("OPN", sim::AnswerFault::kMissing, 4),
                  app::Outcome::kStopped,
                  {"OPN", "OPN", "OPN", "OPN"},
                  0,
                  Asked::kOpn,
                  kSilence,
                  kSilence + kSlack,
                  Protocol::kResponseTimeoutMs + Protocol::kResponsePollMs},
        // The switch packet spoilt: the pinpad never left command mode.
        FaultCase{"switch that did not take", [](sim::DeviceConfig& d) { d.command.switchFaults = 1; },
                  app::Outcome::kCorrected, kOnce, 2, Asked::kSwitch, kSwitchLook, kSwitchLook + kSlack},
        FaultCase{"switch that took only the third time", [](sim::DeviceConfig& d) { d.command.switchFaults = 2; },
                  app::Outcome::kCorrected, kOnce, 3, Asked::kSwitch, kSwitchLook, kSwitchLook + kSlack},
        FaultCase{"switch that never takes: two more packets, then the load fails",
                  [](sim::DeviceConfig& d) { d.command.switchFaults = 3; }, app::Outcome::kLoadFailed, kOnce, 3,
                  Asked::kSwitch, kSwitchLook, kSwitchLook + kSlack,
                  Correction::kDownloadTimeoutMs + TDDLDownload::kHandshakeLimitMs}),
    testing_names::ByWhat());

// A pinpad that has left command mode is never sent the switch again: one that answered a
// handshake, even with a reply the line spoilt, and one that keeps silent at the download
// speed but does not answer the cancel at the command speed either. Both fail within the one
// handshake budget.
TEST(SingleFault, APinpadThatLeftCommandModeIsNeverSwitchedAgain) {
  struct Case {
    const char* what;
    sim::HandshakeReply reply;
    std::size_t cans;  // CANs the host wrote: detection's, the cancel's, and the looks'
  };
  // A look whose CAN brings no EOT counts as a try, as a CAN or EOT lost on the line would:
  // two looks, both unanswered.
  for (const Case& c : {Case{"a spoilt handshake reply", sim::HandshakeReply::kWithoutEtx, 2},
                        Case{"silence at the download speed", sim::HandshakeReply::kNone, 4}}) {
    SCOPED_TRACE(c.what);
    platform::SimPlatform os;
    sim::DeviceConfig config;
    config.turnaroundMs = 1;
    config.download.handshakeReply = c.reply;
    sim::PinpadDevice device(config);
    os.AddPort(kPort, &device);
    testing_ui::RecordingUi ui(os);
    app::Correction correction(os, ui);
    EXPECT_EQ(correction.Run(), app::Outcome::kLoadFailed);

    std::uint32_t switchedAt = 0;
    std::size_t switches = 0;
    std::size_t cans = 0;
    for (const platform::SimPlatform::Write& write : os.Writes(kPort)) {
      if (write.bytes == kSwitchPacket && switches++ == 0) switchedAt = write.timeMs;
      if (write.bytes == kCanByte) ++cans;
    }
    EXPECT_EQ(switches, 1u);
    EXPECT_EQ(cans, c.cans);
    EXPECT_EQ(device.CurrentMode(), sim::PinpadDevice::Mode::kDownload);
    ASSERT_FALSE(ui.boxes.empty());
    EXPECT_EQ(ui.boxes[0].notice.kind, app::NoticeKind::kLoadFailed);
    // The first failure box comes when the handshake budget is spent, not later.
    const std::uint32_t failedAfter = platform::ElapsedMs(switchedAt, ui.boxes[0].atMs);
    EXPECT_GE(failedAfter, Correction::kDownloadTimeoutMs);
    EXPECT_LE(failedAfter, Correction::kDownloadTimeoutMs + TDDLDownload::kHandshakeLimitMs);
  }
}

// The line loses one byte of the look at the command speed that follows a switch that did
// not take: the host's CAN, or the pinpad's EOT that answers it.
class LossyLine final : public sim::Device, private sim::Line {
 public:
  LossyLine(sim::PinpadDevice& inner, std::uint32_t lostCan, std::uint32_t lostEot)
      : inner_(inner), lostCan_(lostCan), lostEot_(lostEot) {}

  void Receive(sim::Line& line, std::string_view bytes) override {
    outer_ = &line;
    std::string passed;
    for (const char byte : bytes)
      if (byte != '\x18' || ++cans_ != lostCan_) passed.push_back(byte);
    if (!passed.empty()) inner_.Receive(*this, passed);
  }

 private:
  std::uint32_t NowMs() override { return outer_->NowMs(); }
  std::uint32_t HostBaudRate() override { return outer_->HostBaudRate(); }
  bool HostSpeedIs(std::uint32_t baud) override { return outer_->HostSpeedIs(baud); }
  void Send(std::string_view bytes, std::uint32_t delayMs) override {
    std::string passed;
    for (const char byte : bytes)
      if (byte != '\x04' || inner_.CurrentMode() != sim::PinpadDevice::Mode::kCommand || ++eots_ != lostEot_)
        passed.push_back(byte);
    if (!passed.empty()) outer_->Send(passed, delayMs);
  }

  sim::PinpadDevice& inner_;
  sim::Line* outer_ = nullptr;
  std::uint32_t lostCan_;
  std::uint32_t lostEot_;
  std::uint32_t cans_ = 0;
  std::uint32_t eots_ = 0;
};

// The search's CAN and EOT are the first, the cancel's before "OPN" the second; the look's
// the third. A look that got no EOT counts as a try, and the next look, 3 s of handshakes
// later, switches the pinpad within the one handshake budget.
TEST(SingleFault, ASwitchLookWhoseCanOrEotWasLostTriesAgain) {
  struct Case {
    const char* what;
    std::uint32_t lostCan;
    std::uint32_t lostEot;
  };
  for (const Case& c : {Case{"the look's CAN lost", 3, 0}, Case{"the look's EOT lost", 0, 3}}) {
    SCOPED_TRACE(c.what);
    platform::SimPlatform os;
    sim::DeviceConfig config;
    config.turnaroundMs = 1;
    config.command.switchFaults = 1;
    sim::PinpadDevice device(config);
    LossyLine line(device, c.lostCan, c.lostEot);
    os.AddPort(kPort, &line);
    testing_ui::RecordingUi ui(os);
    app::Correction correction(os, ui);
    EXPECT_EQ(correction.Run(), app::Outcome::kCorrected);

    std::vector<std::uint32_t> switches;
    std::size_t cans = 0;
    for (const platform::SimPlatform::Write& write : os.Writes(kPort)) {
      if (write.bytes == kSwitchPacket) switches.push_back(write.timeMs);
      if (write.bytes == kCanByte) ++cans;
    }
    EXPECT_EQ(cans, 4u);
    ASSERT_EQ(switches.size(), 2u);
    const std::uint32_t again = platform::ElapsedMs(switches[0], switches[1]);
    EXPECT_GE(again, 2 * kSwitchLook);
    EXPECT_LE(again, 2 * (kSwitchLook + Protocol::kCancelEotWaitMs) + kSlack);
    const sim::ReceivedFile* zip = device.Record().download.File("DL_ZIP.zip");
    ASSERT_NE(zip, nullptr);
    EXPECT_TRUE(zip->Whole());
    EXPECT_TRUE(zip->data == EmbeddedPackage());
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].notice.kind, app::NoticeKind::kCorrected);
  }
}

// A stop asked for while the identity is awaited still ends the run with the pinpad
// untouched, even with an attempt left: a stop is not an answer lost on the line.
TEST(SingleFault, AStopIsNotAskedAgain) {
  platform::SimPlatform os;
  sim::DeviceConfig config;
  config.turnaroundMs = 1;
  AnswerFault("OPN", sim::AnswerFault::kMissing)(config);
  sim::PinpadDevice device(config);
  os.AddPort(kPort, &device);
  testing_ui::RecordingUi ui(os);
  app::CorrectionOptions options;
  bool stop = false;
  options.stopBeforeLoad = [&stop] { return stop; };
  os.SetOnSleep([&](std::uint32_t) {
    if (!device.Record().command.commands.empty()) stop = true;
  });
  app::Correction correction(os, ui, options);
  EXPECT_EQ(correction.Run(), app::Outcome::kStopped);
  EXPECT_EQ(device.Record().command.commands.size(), 1u);
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].notice.kind, app::NoticeKind::kStoppedBeforeLoad);
  EXPECT_FALSE(device.Record().command.downloadModePacket);
}

}  // namespace
