// Stops that keep their word, in virtual time: after a stop no pinpad is switched to download
// mode, a pinpad still being identified ends untouched at once, and the check after a load
// ends at once with its outcome standing.
#include <gtest/gtest.h>

#include <algorithm>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/cli/bench/bench.h"
#include "app/flow/correction.h"
#include "app/flow/verify.h"
#include "sim/sim_platform.h"
#include "resources/texts.h"
#include "sim/pinpad_device.h"
#include "tests/case_name.h"
#include "tests/recording_ui.h"

namespace {

const std::string kStoppedBox =
    std::string("box: ") + texts::kStoppedTitle + ": " + texts::kStoppedBeforeLoadText + " [error]";

// Where the run stands when the operator stops it.
struct FlowStopCase {
  const char* what;
  std::function<void(sim::DeviceConfig&)> setup;
  bool portGiven;  // named, not detected (no 2,000 ms detection before the stop)
  // The stop comes this long after the run began, or, when null, once the log shows the
  // pinpad's version (identification done) or the question about a pinpad found in
  // download mode has been asked.
  std::optional<std::uint32_t> stopAtMs;
  // From the stop to the end of the run, at most.
  std::uint32_t endsWithinMs;
  std::vector<std::string> events;
};
void PrintTo(const FlowStopCase& c, std::ostream* os) { *os << c.what; }

class FlowStop : public ::testing::TestWithParam<FlowStopCase> {};

TEST_P(FlowStop, NoPinpadIsSwitchedAfterAStop) {
  const FlowStopCase& c = GetParam();
  platform::SimPlatform os;
  sim::DeviceConfig config;
  config.turnaroundMs = 1;
  if (c.setup) c.setup(config);
  sim::PinpadDevice device(config);
  os.AddPort("COM1", &device);
  testing_ui::RecordingUi ui(os);
  ui.answer = true;
  app::CorrectionOptions options;
  if (c.portGiven) {
    options.port = "COM1";
    options.portGiven = true;
  }
  const std::uint32_t start = os.TickCount();
  std::optional<std::uint32_t> stoppedAt;
  options.stopBeforeLoad = [&] {
    const std::uint32_t now = os.TickCount();
    const bool identified = !ui.memo.empty() && ui.memo.back() == "Versão v4.30y";
    const bool asked = std::any_of(ui.events.begin(), ui.events.end(),
                                   [](const std::string& e) { return e.rfind("question: ", 0) == 0; });
    if (!stoppedAt && (c.stopAtMs ? platform::ElapsedMs(start, now) >= *c.stopAtMs : identified || asked))
      stoppedAt = now;
    return stoppedAt.has_value();
  };
  app::Correction correction(os, ui, options);

  EXPECT_EQ(correction.Run(), app::Outcome::kStopped);
  EXPECT_EQ(ui.events, c.events);
  ASSERT_TRUE(stoppedAt.has_value());
  EXPECT_LE(platform::ElapsedMs(*stoppedAt, ui.endAtMs), c.endsWithinMs);
  // The pinpad got neither the switch nor a download packet.
  EXPECT_FALSE(device.Record().command.downloadModePacket);
  EXPECT_EQ(device.Record().download.packets, 0u);
  EXPECT_EQ(os.OpenCount(), 0u);
  ASSERT_FALSE(ui.boxes.empty());
  EXPECT_EQ(ui.boxes.back().notice.kind, app::NoticeKind::kStoppedBeforeLoad);
}

// A response wait sees the stop at its next look and, as it does for a window's close, ends
// at the look after it.
constexpr std::uint32_t kWaitEndsWithinMs = 2 * TPinpadSerialProtocol::kResponsePollMs;

const std::string kDetected = std::string("line: ") + texts::kDetectedLine + "COM1";
const std::string kSearch = "line: Procurando o pinpad nas portas: COM1";
const std::string kIdentity[] = {"line: Pinpad VERIFONE VX810;", "line: Versão v4.30y"};

INSTANTIATE_TEST_SUITE_P(Cases, FlowStop,
                         ::testing::Values(
                             // The answer would come after 8 s, well inside the response limit: the stop ends
                             // the wait at its next look, not at the answer.
                             FlowStopCase{"while OPN's answer is awaited",
                                          [](sim::DeviceConfig& d) {
                                            d.command.notificationsBeforeResponse = 1;
                                            d.command.notificationLeadMs = 8000;
                                          },
                                          true,
                                          1000,
                                          kWaitEndsWithinMs,
                                          {kDetected, kStoppedBox}},
                             // Identified before the stop, not yet switched: the switch is not sent.
                             FlowStopCase{"after the identity was read",
                                          nullptr,
                                          false,
                                          std::nullopt,
                                          0,
                                          {kSearch, kDetected, kIdentity[0], kIdentity[1], kStoppedBox}},
                             // The search waits for an answer to its CAN that a pinpad in download mode never
                             // sends: the stop ends the wait at once, and the pinpad is not even probed for
                             // download mode.
                             FlowStopCase{"during the search",
                                          [](sim::DeviceConfig& d) { d.startInDownloadMode = true; },
                                          false,
                                          1000,
                                          kWaitEndsWithinMs,
                                          {kSearch, kStoppedBox}},
                             // A pinpad found in download mode and confirmed: it is not loaded.
                             FlowStopCase{
                                 "before the load of a pinpad found in download mode",
                                 [](sim::DeviceConfig& d) { d.startInDownloadMode = true; },
                                 false,
                                 std::nullopt,
                                 100,
                                 {kSearch, std::string("line: ") + texts::kInterruptedLoadLine + "COM1",
                                  std::string("question: ") + texts::kInterruptedLoadTitle + ": " +
                                      texts::kInterruptedLoadPrefix + "COM1" + texts::kInterruptedLoadSuffix + " [sim]",
                                  kStoppedBox}}),
                         testing_names::ByWhat());

// A stop during the download handshake of a pinpad that never answered at the download
// speed: the handshakes end at once, the finish and EOT still go without their answer
// being waited for, and the log says so; within 2 s of the stop.
struct HandshakeStopCase {
  const char* what;
  std::uint32_t stopAfterSwitchMs;
};
void PrintTo(const HandshakeStopCase& c, std::ostream* os) { *os << c.what; }

class HandshakeStop : public ::testing::TestWithParam<HandshakeStopCase> {};

TEST_P(HandshakeStop, EndsAtOnceAndStillEndsThePinpadsSession) {
  const HandshakeStopCase& c = GetParam();
  platform::SimPlatform os;
  sim::DeviceConfig config;
  config.turnaroundMs = 1;
  config.download.handshakeReply = sim::HandshakeReply::kNone;
  sim::PinpadDevice device(config);
  os.AddPort("COM1", &device);
  testing_ui::RecordingUi ui(os);
  app::CorrectionOptions options;
  std::optional<std::uint32_t> switchedAt;
  std::optional<std::uint32_t> stoppedAt;
  options.stopBeforeLoad = [] { return false; };
  options.stopRequested = [&] {
    const std::uint32_t now = os.TickCount();
    if (!switchedAt && device.Record().command.downloadModePacket) switchedAt = now;
    if (!stoppedAt && switchedAt && platform::ElapsedMs(*switchedAt, now) >= c.stopAfterSwitchMs) stoppedAt = now;
    return stoppedAt.has_value();
  };
  os.SetOnSleep([&](std::uint32_t) { options.stopRequested(); });
  app::Correction correction(os, ui, options);

  EXPECT_EQ(correction.Run(), app::Outcome::kLoadFailed);
  EXPECT_EQ(correction.Reason(), app::EndReason::kInterrupted);
  ASSERT_TRUE(stoppedAt.has_value());
  EXPECT_LE(platform::ElapsedMs(*stoppedAt, ui.endAtMs), 2000u);
  // The finish packet, then EOT, both after the stop.
  const std::vector<platform::SimPlatform::Write>& writes = os.Writes("COM1");
  ASSERT_GE(writes.size(), 2u);
  const std::string finish("\x02\x53\x03\x6A\x0F", 5);
  const std::string ends = writes[writes.size() - 2].bytes + writes.back().bytes;
  EXPECT_EQ(ends, finish + "\x04");
  // Written after the stop (before it, the difference would wrap far past 2 s).
  EXPECT_LE(platform::ElapsedMs(*stoppedAt, writes[writes.size() - 2].timeMs), 2000u);
  ASSERT_EQ(ui.boxes.size(), 1u);
  const std::vector<std::string>& log = ui.boxes[0].memo;
  EXPECT_NE(std::find(log.begin(), log.end(), texts::kFinishingUnansweredLine), log.end());
  EXPECT_EQ(ui.boxes[0].title, texts::kLoadStoppedTitle);
  EXPECT_EQ(os.OpenCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, HandshakeStop,
                         ::testing::Values(HandshakeStopCase{"during the first handshake", 500},
                                           HandshakeStopCase{"between two handshakes", 2000},
                                           // After 3 s of silence the port is at the command speed for a look.
                                           HandshakeStopCase{"during the look at the command speed", 3200},
                                           HandshakeStopCase{"near the end of the handshake budget", 14500}),
                         testing_names::ByWhat());

// The check after a load, stopped wherever it stands: it ends within two tenths of a second
// and says it was interrupted, instead of waiting out its limit (here 120 s).
struct VerifyStopCase {
  const char* what;
  std::function<void(sim::DeviceConfig&)> setup;
  std::uint32_t stopAtMs;
};
void PrintTo(const VerifyStopCase& c, std::ostream* os) { *os << c.what; }

class VerifyStop : public ::testing::TestWithParam<VerifyStopCase> {};

TEST_P(VerifyStop, EndsAtOnceAndSaysSo) {
  const VerifyStopCase& c = GetParam();
  platform::SimPlatform os;
  sim::PinpadDevice device;
  device.Config().turnaroundMs = 1;
  c.setup(device.Config());
  os.AddPort("COM1", &device);
  const std::uint32_t start = os.TickCount();
  const std::string verification = app::VerifyAfterLoad(
      os, "COM1", 120000, nullptr, [&] { return platform::ElapsedMs(start, os.TickCount()) >= c.stopAtMs; });
  EXPECT_EQ(verification, texts::kVerifyInterrupted);
  const std::uint32_t took = platform::ElapsedMs(start, os.TickCount());
  EXPECT_GE(took, c.stopAtMs);
  EXPECT_LE(took, c.stopAtMs + kWaitEndsWithinMs);
  EXPECT_EQ(os.OpenCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VerifyStop,
    ::testing::Values(
        // Each look is a 2,000 ms CAN probe, then a pause of kVerifyPollMs.
        VerifyStopCase{"during the probe of a pinpad not back yet",
                       [](sim::DeviceConfig& d) { d.command.canReply = sim::CanReply::kNever; }, 500},
        VerifyStopCase{"during the pause between looks",
                       [](sim::DeviceConfig& d) { d.command.canReply = sim::CanReply::kNever; }, 2500},
        // Back and answering CAN, but not yet the identity's commands.
        VerifyStopCase{"while the identity is awaited", [](sim::DeviceConfig& d) { d.command.silentFrom = "OPN"; },
                       3000}),
    testing_names::ByWhat());

}  // namespace
