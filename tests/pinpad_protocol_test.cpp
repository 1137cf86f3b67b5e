// The pinpad command exchange in virtual time against the simulated pinpad: cancel, pump,
// the response wait and its limit, the queues and the events.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/case_name.h"
#include "pinpad/pinpad.h"
#include "sim/sim_platform.h"
#include "sim/pinpad_device.h"

namespace {

using Protocol = TPinpadSerialProtocol;

// Sent alone as a single byte, with no frame around it.
const std::string kCan = "\x18";
// A frame is 0x16, the command, its parameters, 0x17 and two check bytes. OPN has no parameters,
// so 0x17 follows the name directly.
const std::string kOpnFrame = "\x16OPN\x17\xA8\xA9";
// Parameters follow the name behind a three-digit length, so the parameter "00" goes out as "002"
// and then "00".
const std::string kGinFrame = "\x16GIN00200\x17\xEE\xCA";

// A pinpad on COM1, the port open at 19,200 baud and a protocol object that
// waits for responses.
class Exchange : public ::testing::Test {
 protected:
  // The device answers only what the host writes, so a test that writes nothing can
  // script the line itself with Inject.
  void SetUp() override {
    // The port has to be known to the simulated system before Open can find it. A failed ASSERT
    // here makes the test framework skip the test body, so no test runs on a closed port.
    os.AddPort("COM1", &device);
    port.Port = "COM1";
    port.BaudRate = 19200;
    ASSERT_TRUE(port.Open());
    protocol.Offline = false;
    protocol.Port = &port;
  }
  std::uint32_t Now() { return os.TickCount(); }
  std::uint32_t Since(std::uint32_t start) { return platform::ElapsedMs(start, os.TickCount()); }
  std::string Written() { return os.Written("COM1"); }
  // The virtual time of the nth write to the port.
  std::uint32_t WriteTime(std::size_t n) { return os.Writes("COM1").at(n).timeMs; }

  // Members are built in this order and destroyed in reverse: port and protocol take os in their
  // constructors, and config refers into device. Moving os or device further down would hand out
  // references to objects not yet built.
  platform::SimPlatform os;
  sim::PinpadDevice device;
  // A reference into the device's live settings, so a test body can still change the pinpad's
  // behaviour after SetUp has opened the port.
  sim::CommandConfig& config = device.Config().command;
  TPortaSerial port{os};
  Protocol protocol{os};
};

TEST_F(Exchange, OfflineSendsAndReturnsAtOnce) {
  protocol.Offline = true;
  protocol.Port = nullptr;
  const std::uint32_t start = Now();
  EXPECT_EQ(protocol.OpenPinpad(port), nullptr);
  // OpenPinpad attaches the port it is given, offline or not. GetInfo below takes no port and
  // relies on this.
  EXPECT_EQ(protocol.Port, &port);
  // Only the cancel sequence takes time: 101 ms of quiet, then the EOT comes at once.
  EXPECT_EQ(Since(start), 101u);
  EXPECT_EQ(protocol.GetInfo("00"), nullptr);
  EXPECT_EQ(Since(start), 101u);
  EXPECT_EQ(Written(), kCan + kOpnFrame + kGinFrame);
  // Both commands reached the device, so the null results above mean that no response was waited
  // for, not that nothing was sent.
  EXPECT_EQ(device.Record().command.commands.size(), 2u);
}

TEST_F(Exchange, OpenAndGetInfoAgainstThePinpad) {
  const std::unique_ptr<TPinpadMsg> opened = protocol.OpenPinpad(port);
  ASSERT_NE(opened, nullptr);
  EXPECT_EQ(opened->Command, "OPN");
  EXPECT_EQ(opened->Status, "000");
  const std::unique_ptr<TPinpadMsg> info = protocol.GetInfo("00");
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->Command, "GIN");
  ASSERT_EQ(info->Fields.size(), 1u);
  // The block has fixed columns: "VERIFONE" is padded with 12 spaces to 20 characters, then
  // "VX810;" brings it to 26. The version sits at offset 64 and takes 6.
  EXPECT_EQ(info->Fields[0].substr(0, 26), "VERIFONE            VX810;");
  EXPECT_EQ(info->Fields[0].substr(64, 6), "v4.30y");
  EXPECT_EQ(Written(), kCan + kOpnFrame + kGinFrame);
  // The device counts OPN and GIN but not the cancel byte before them, which is why GIN is at
  // index 1.
  ASSERT_EQ(device.Record().command.commands.size(), 2u);
  EXPECT_EQ(device.Record().command.commands[1].params, std::vector<std::string>{"00"});
}

TEST_F(Exchange, NotificationsAndStrayBytesDoNotEndTheWait) {
  // Two 0x06, one 0x19 and one 0x41, hence 2 and 1 in the counts below; 0x41 raises neither event
  // and is dropped. It is written as an escape because a plain A after \x06 would be read as a
  // further hex digit.
  config.strayBeforeResponse = "\x06\x19\x06\x41";
  config.notificationsBeforeResponse = 2;
  config.notificationLeadMs = 300;
  int acks = 0, ems = 0, notifications = 0;
  // The comparison adds 1 only when the sender is this protocol object, so the count also checks
  // the argument passed to the handler.
  protocol.OnAck = [&](Protocol& sender) { acks += &sender == &protocol; };
  protocol.OnEmByte = [&](Protocol& sender) { ems += &sender == &protocol; };
  protocol.OnNotification = [&](Protocol&) { ++notifications; };
  int passes = 0;
  protocol.ProcessMessages = [&] { ++passes; };

  protocol.SendCommand("GIN", {"00"});
  const std::uint32_t start = Now();
  const std::unique_ptr<TPinpadMsg> response = protocol.WaitResponse();
  ASSERT_NE(response, nullptr);
  EXPECT_EQ(response->Command, "GIN");
  // The notifications came at once, the response 300 ms later: the wait went on for it.
  EXPECT_EQ(Since(start), 300u);
  // The wait pumps first, then runs one pass and sleeps 100 ms. Passes fall at 0, 100 and 200 ms,
  // and the pump at 300 ms finds the response before a fourth.
  EXPECT_EQ(passes, 3);
  EXPECT_EQ(acks, 2);
  EXPECT_EQ(ems, 1);
  EXPECT_EQ(notifications, 2);
  // Notifications stay queued for the caller after the wait, while the response has left its queue
  // because WaitResponse handed it over.
  EXPECT_EQ(protocol.Notifications.Count(), 2u);
  EXPECT_EQ(protocol.Notifications.Items(0)->Command, "NTM");
  EXPECT_EQ(protocol.Responses.Count(), 0u);
  EXPECT_TRUE(protocol.RxBuffer.empty());
}

TEST_F(Exchange, AckInsideAFrameIsDataNotAnEvent) {
  int acks = 0;
  protocol.OnAck = [&](Protocol&) { ++acks; };
  os.Inject("COM1", "\x06");
  protocol.PumpInput();
  EXPECT_EQ(acks, 1);
  EXPECT_TRUE(protocol.RxBuffer.empty());
  // The same 0x06 now lies between the start and end of a frame, so the pump has to know whether a
  // frame is open before it treats a byte as an event.
  os.Inject("COM1", sim::DeviceFrame("GIN", "000", {"\x06\x19"}));
  protocol.PumpInput();
  EXPECT_EQ(acks, 1);
  ASSERT_EQ(protocol.Responses.Count(), 1u);
  EXPECT_EQ(protocol.Responses.Items(0)->Fields.at(0), "\x06\x19");
}

TEST_F(Exchange, ResponseAlreadyWaitingIsTakenByTheFirstPump) {
  protocol.SendCommand("OPN");
  bool processed = false;
  protocol.ProcessMessages = [&] { processed = true; };
  const std::uint32_t start = Now();
  EXPECT_NE(protocol.WaitResponse(), nullptr);
  EXPECT_EQ(Since(start), 0u);
  // With the answer already on the line, the pump that opens the wait takes it, so neither a pass
  // nor a sleep happens.
  EXPECT_FALSE(processed);
}

TEST_F(Exchange, FrameSplitAcrossReadsAndAcrossWaits) {
  config.splitBytes = 3;
  config.splitDelayMs = 40;
  protocol.SendCommand("GIN", {"00"});
  // Half the frame is taken in before the wait starts; the wait completes it.
  os.Sleep(200);
  protocol.PumpInput();
  // The unfinished frame must stay in RxBuffer between calls. If a pump or the start of a wait
  // cleared it, the later pieces would have no beginning to join.
  EXPECT_FALSE(protocol.RxBuffer.empty());
  const std::unique_ptr<TPinpadMsg> response = protocol.WaitResponse();
  ASSERT_NE(response, nullptr);
  EXPECT_EQ(response->Fields.at(0).substr(64, 6), "v4.30y");
}

TEST_F(Exchange, FalseEndInsideTheIdentityBlock) {
  // Puts a 0x17, the byte that also ends a frame, inside the field. A receiver that stopped at the
  // first one would cut the field short; the full 70 characters show that it read on to the real
  // end.
  config.etbInInfoBlock = true;
  protocol.SendCommand("GIN", {"00"});
  const std::unique_ptr<TPinpadMsg> response = protocol.WaitResponse();
  ASSERT_NE(response, nullptr);
  ASSERT_EQ(response->Fields.size(), 1u);
  EXPECT_EQ(response->Fields[0].size(), 70u);
  EXPECT_NE(response->Fields[0].find('\x17'), std::string::npos);
  EXPECT_EQ(response->Fields[0].substr(64, 6), "v4.30y");
}

TEST_F(Exchange, TwoResponsesInOnePumpTheLaterWins) {
  // Both frames are on the line before the wait starts, so one pump queues both. WaitResponse
  // returns the second and leaves nothing queued, so the first cannot be mistaken for the answer
  // to a later command.
  os.Inject("COM1", sim::DeviceFrame("AAA", "001", {}) + sim::DeviceFrame("BBB", "002", {}));
  const std::unique_ptr<TPinpadMsg> response = protocol.WaitResponse();
  ASSERT_NE(response, nullptr);
  EXPECT_EQ(response->Command, "BBB");
  EXPECT_EQ(protocol.Responses.Count(), 0u);
}

TEST_F(Exchange, AnAbortOutsideAWaitIsNotKeptForTheNext) {
  int raised = 0;
  protocol.OnAbort = [&](Protocol&) { ++raised; };
  // The second round repeats the abort after a completed wait, so state left by that wait would
  // show up too.
  for (int round = 0; round < 2; ++round) {
    protocol.Abort();
    EXPECT_FALSE(protocol.Aborted);
    protocol.SendCommand("OPN");
    ASSERT_NE(protocol.WaitResponse(), nullptr) << round;
  }
  EXPECT_EQ(raised, 2) << "the event is raised all the same";
}

// The wait keeps its state to itself: the caller's handlers stay installed and are raised.
TEST_F(Exchange, TheWaitLeavesTheCallersHandlersInPlace) {
  int responses = 0;
  int aborts = 0;
  protocol.OnResponse = [&](Protocol&) { ++responses; };
  protocol.OnAbort = [&](Protocol&) { ++aborts; };
  protocol.SendCommand("OPN");
  ASSERT_NE(protocol.WaitResponse(), nullptr);
  // From here the pinpad ignores OPN, so the second wait runs to its time limit. That raises
  // OnAbort once and leaves the response count at 1.
  config.silentFrom = "OPN";
  protocol.SendCommand("OPN");
  EXPECT_EQ(protocol.WaitResponse(), nullptr);
  EXPECT_EQ(responses, 1);
  EXPECT_EQ(aborts, 1);
  ASSERT_TRUE(protocol.OnResponse);
  // Calling the handler directly shows that it is still the test's own: the count goes from 1 to
  // 2.
  protocol.OnResponse(protocol);
  EXPECT_EQ(responses, 2);
}

TEST_F(Exchange, AbortDuringTheWaitEndsItWithNothing) {
  config.silentFrom = "OPN";
  int calls = 0;
  protocol.ProcessMessages = [&] {
    if (++calls == 3) protocol.Abort();
  };
  protocol.SendCommand("OPN");
  const std::uint32_t start = Now();
  EXPECT_EQ(protocol.WaitResponse(), nullptr);
  // Raised in the third pass (at 200 ms); the wait sleeps once more, pumps, and ends.
  EXPECT_EQ(Since(start), 300u);
  // Unlike an abort outside a wait, this one leaves the flag set after WaitResponse has returned.
  EXPECT_TRUE(protocol.Aborted);
}

TEST_F(Exchange, EnterDownloadModeWritesItsPacket) {
  protocol.EnterDownloadMode();
  ASSERT_EQ(os.Writes("COM1").size(), 1u);
  // The last byte is the XOR of those after the leading 0x02: 4D ^ 30 ^ 30 ^ 03 = 4E.
  EXPECT_EQ(Written(), std::string("\x02\x4D\x30\x30\x03\x4E", 6));
  EXPECT_TRUE(device.Record().command.downloadModePacket);
}

// The response limit, measured from the start of the wait. The wait looks every 100 ms and
// pumps before it checks the limit.
struct LimitCase {
  const char* what = "";
  std::optional<std::uint32_t> responseAtMs{};  // none: the pinpad stays silent
  bool corruptCrc = false;
  bool cut = false;  // the answer goes out cut short
  bool answered = false;
  std::uint32_t endsAtMs = 0;
  bool endWhenQuiet = false;
  std::uint32_t limitMs = Protocol::kResponseTimeoutMs;
  bool endedQuiet = false;
};

// The test framework finds this overload through the argument's namespace and prints the case's
// name instead of its raw bytes.
void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.what; }

class ResponseLimit : public ::testing::TestWithParam<LimitCase> {};

TEST_P(ResponseLimit, EndsTheWait) {
  const LimitCase& c = GetParam();
  platform::SimPlatform os;
  sim::PinpadDevice device;
  device.Config().turnaroundMs = c.responseAtMs.value_or(0);
  if (!c.responseAtMs) device.Config().command.silentFrom = "OPN";
  if (c.corruptCrc) device.Config().command.corruptCrcFor = "OPN";
  if (c.cut) {
    device.Config().command.answerFaultFor = "OPN";
    device.Config().command.answerFault = sim::AnswerFault::kCut;
    device.Config().command.answerFaults = 1;
  }
  os.AddPort("COM1", &device);
  TPortaSerial port(os);
  port.Port = "COM1";
  ASSERT_TRUE(port.Open());
  Protocol protocol(os);
  protocol.Port = &port;
  int aborts = 0;
  int passes = 0;
  protocol.ProcessMessages = [&] { ++passes; };
  protocol.OnAbort = [&aborts](Protocol&) { ++aborts; };

  protocol.SendCommand("OPN");
  const std::uint32_t start = os.TickCount();
  const Protocol::WaitResult result =
      protocol.WaitResponseWithin(Protocol::WaitLimits{.limitMs = c.limitMs, .endWhenQuiet = c.endWhenQuiet});
  EXPECT_EQ(result.response != nullptr, c.answered);
  EXPECT_EQ(platform::ElapsedMs(start, os.TickCount()), c.endsAtMs);
  EXPECT_EQ(aborts, c.answered ? 0 : 1);
  // The window gets a pass before each pause: at least one every kResponsePollMs.
  EXPECT_EQ(passes, static_cast<int>((c.endsAtMs + Protocol::kResponsePollMs - 1) / Protocol::kResponsePollMs));
  EXPECT_EQ(result.end == Protocol::WaitEnd::kQuiet, c.endedQuiet);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ResponseLimit,
    ::testing::Values(LimitCase{.what = "silent pinpad",
                                .responseAtMs = std::nullopt,
                                .answered = false,
                                .endsAtMs = Protocol::kResponseTimeoutMs},
                      LimitCase{.what = "an answer between two looks is taken as it arrives",
                                .responseAtMs = 37,
                                .answered = true,
                                .endsAtMs = 37},
                      LimitCase{.what = "an answer just after a look is not kept for the next",
                                .responseAtMs = 101,
                                .answered = true,
                                .endsAtMs = 101},
                      LimitCase{.what = "slow pinpad answers before the limit",
                                .responseAtMs = Protocol::kResponseTimeoutMs - 100,
                                .answered = true,
                                .endsAtMs = Protocol::kResponseTimeoutMs - 100},
                      LimitCase{.what = "answer at the limit is still taken",
                                .responseAtMs = Protocol::kResponseTimeoutMs,
                                .answered = true,
                                .endsAtMs = Protocol::kResponseTimeoutMs},
                      LimitCase{.what = "answer just after the limit is too late",
                                .responseAtMs = Protocol::kResponseTimeoutMs + 1,
                                .answered = false,
                                .endsAtMs = Protocol::kResponseTimeoutMs},
                      LimitCase{.what = "frame that never passes its CRC",
                                .responseAtMs = 0,
                                .corruptCrc = true,
                                .answered = false,
                                .endsAtMs = Protocol::kResponseTimeoutMs},
                      LimitCase{.what = "a shorter limit",
                                .responseAtMs = std::nullopt,
                                .answered = false,
                                .endsAtMs = 700,
                                .limitMs = 700},
                      // For a caller that will ask again: a quiet line ends the wait long before the limit.
                      LimitCase{.what = "quiet: silence",
                                .responseAtMs = std::nullopt,
                                .answered = false,
                                .endsAtMs = Protocol::kAnswerSilenceMs,
                                .endWhenQuiet = true,
                                .endedQuiet = true},
                      LimitCase{.what = "quiet: an answer at the end of the silence is still taken",
                                .responseAtMs = Protocol::kAnswerSilenceMs,
                                .answered = true,
                                .endsAtMs = Protocol::kAnswerSilenceMs,
                                .endWhenQuiet = true},
                      LimitCase{.what = "quiet: a frame that fails its CRC",
                                .responseAtMs = 0,
                                .corruptCrc = true,
                                .answered = false,
                                .endsAtMs = Protocol::kBrokenAnswerQuietMs,
                                .endWhenQuiet = true,
                                .endedQuiet = true},
                      LimitCase{.what = "quiet: a frame cut short",
                                .responseAtMs = 0,
                                .cut = true,
                                .answered = false,
                                .endsAtMs = Protocol::kBrokenAnswerQuietMs,
                                .endWhenQuiet = true,
                                .endedQuiet = true},
                      LimitCase{.what = "quiet: the limit still ends it first",
                                .responseAtMs = std::nullopt,
                                .answered = false,
                                .endsAtMs = 700,
                                .endWhenQuiet = true,
                                .limitMs = 700}),
    testing_names::ByWhat());

// CancelPending on a line the test scripts: bytes from the pinpad at chosen times before
// the CAN, and its EOT (or none) at a chosen time after it.
struct CancelCase {
  const char* what = "";
  std::vector<std::uint32_t> noiseAtMs{};  // from the start of the call
  // None means the pinpad never answers the cancel; 0 means it answers at once.
  std::optional<std::uint32_t> eotAfterCanMs{};
  std::uint32_t canAtMs = 0;
  bool result = false;
  std::uint32_t returnsAtMs = 0;
};

void PrintTo(const CancelCase& c, std::ostream* os) { *os << c.what; }

class Cancel : public ::testing::TestWithParam<CancelCase> {};

// The end is included: Every(50, 6000) gives 0, 50, ... 6000, which is 121 times. stepMs must not
// be 0, or the loop never ends.
std::vector<std::uint32_t> Every(std::uint32_t stepMs, std::uint32_t untilMs) {
  std::vector<std::uint32_t> times;
  for (std::uint32_t t = 0; t <= untilMs; t += stepMs) times.push_back(t);
  return times;
}

TEST_P(Cancel, DrainsSendsCanAndAwaitsEot) {
  const CancelCase& c = GetParam();
  platform::SimPlatform os;
  sim::PinpadDevice device;
  sim::CommandConfig& config = device.Config().command;
  if (c.eotAfterCanMs) {
    config.canReply = sim::CanReply::kAfterDelay;
    config.canDelayMs = *c.eotAfterCanMs;
  } else {
    config.canReply = sim::CanReply::kNever;
  }
  os.AddPort("COM1", &device);
  TPortaSerial port(os);
  port.Port = "COM1";
  ASSERT_TRUE(port.Open());
  // Queued after Open and before the start time is read. No virtual time passes in between, so the
  // offsets count from the start of CancelPending.
  for (const std::uint32_t at : c.noiseAtMs) os.Inject("COM1", "z", at);
  Protocol protocol(os);
  protocol.Port = &port;
  const std::uint32_t start = os.TickCount();
  EXPECT_EQ(protocol.CancelPending(), c.result);
  EXPECT_EQ(platform::ElapsedMs(start, os.TickCount()), c.returnsAtMs);
  // The cancel byte goes out exactly once in every case, even on a line that never falls quiet.
  // The ASSERT also protects the index used below.
  ASSERT_EQ(os.Writes("COM1").size(), 1u);
  EXPECT_EQ(os.Written("COM1"), "\x18");
  EXPECT_EQ(platform::ElapsedMs(start, os.Writes("COM1")[0].timeMs), c.canAtMs);
}

INSTANTIATE_TEST_SUITE_P(Cases, Cancel,
                         ::testing::Values(CancelCase{.what = "quiet line, EOT at once",
                                                      .eotAfterCanMs = 0,
                                                      .canAtMs = 101,
                                                      .result = true,
                                                      .returnsAtMs = 101},
                                           CancelCase{.what = "every byte restarts the quiet time",
                                                      .noiseAtMs = {0, 60, 120},
                                                      .eotAfterCanMs = 0,
                                                      .canAtMs = 221,
                                                      .result = true,
                                                      .returnsAtMs = 221},
                                           CancelCase{.what = "a gap of exactly 100 ms is not enough",
                                                      .noiseAtMs = {0, 100},
                                                      .eotAfterCanMs = 0,
                                                      .canAtMs = 201,
                                                      .result = true,
                                                      .returnsAtMs = 201},
                                           // The EOT queues behind the noise still coming, so it is not seen in time.
                                           CancelCase{.what = "a line that never goes quiet is given up",
                                                      .noiseAtMs = Every(50, 6000),
                                                      .eotAfterCanMs = 0,
                                                      .canAtMs = Protocol::kCancelDrainLimitMs,
                                                      .result = false,
                                                      .returnsAtMs = Protocol::kCancelDrainLimitMs + 500},
                                           CancelCase{.what = "EOT just inside the 500 ms",
                                                      .eotAfterCanMs = 499,
                                                      .canAtMs = 101,
                                                      .result = true,
                                                      .returnsAtMs = 101 + 499},
                                           CancelCase{.what = "EOT at 500 ms is too late",
                                                      .eotAfterCanMs = 500,
                                                      .canAtMs = 101,
                                                      .result = false,
                                                      .returnsAtMs = 101 + 500},
                                           CancelCase{.what = "no EOT",
                                                      .eotAfterCanMs = std::nullopt,
                                                      .canAtMs = 101,
                                                      .result = false,
                                                      .returnsAtMs = 101 + 500}),
                         testing_names::ByWhat());

TEST_F(Exchange, LateEotIsDroppedAndOpnStillGoesOut) {
  config.canReply = sim::CanReply::kAfterDelay;
  // Later than the 500 ms allowed, so the cancel fails and the EOT falls due 200 ms after OPN was
  // sent. OpenPinpad has to carry on despite the failed cancel.
  config.canDelayMs = 700;
  int stray = 0;
  // One handler serves both events, so the late byte is caught whichever of the two it might
  // wrongly raise.
  protocol.OnAck = protocol.OnEmByte = [&](Protocol&) { ++stray; };
  const std::unique_ptr<TPinpadMsg> opened = protocol.OpenPinpad(port);
  ASSERT_NE(opened, nullptr);
  EXPECT_EQ(opened->Status, "000");
  EXPECT_EQ(Written(), kCan + kOpnFrame);
  // "OPN" went out when the 500 ms for the EOT were over, not when the EOT came.
  EXPECT_EQ(WriteTime(1) - WriteTime(0), 500u);
  EXPECT_EQ(stray, 0);
  EXPECT_TRUE(protocol.RxBuffer.empty());
}

TEST_F(Exchange, NoPortAttachedDoesNothing) {
  // A second protocol object on the same system that is never given a port. The fixture's own port
  // is open, so a write that strayed there would show in Written.
  Protocol bare(os);
  bare.Offline = false;
  bare.SendCommand("OPN");
  bare.PumpInput();
  bare.EnterDownloadMode();
  // Without a port the cancel reports failure, the same result as when no EOT comes.
  EXPECT_FALSE(bare.CancelPending());
  EXPECT_EQ(Written(), "");
}

// The pinpad model forgives what a pinpad forgives: a CAN ends whatever it is doing, a
// frame half received included, and is answered with EOT; a frame whose CRC fails is
// dropped and the next one heard. With deafInFrame it hangs instead, as some pinpads do.
struct ForgiveCase {
  const char* what = "";
  std::vector<std::string> writes{};  // the host's bytes, one write each, 10 ms apart
  bool deaf = false;
  std::string answered{};               // all the pinpad sent back
  std::vector<std::string> commands{};  // the frames it took
  std::uint32_t cancelled = 0;
  std::uint32_t dropped = 0;
  std::uint32_t cans = 0;
};

void PrintTo(const ForgiveCase& c, std::ostream* os) { *os << c.what; }

class ForgivingPinpad : public ::testing::TestWithParam<ForgiveCase> {};

const std::string kEotByte = "\x04";
const std::string kOpnAnswer = sim::DeviceFrame("OPN", "000", {});
std::string Flipped(std::string bytes, std::size_t at) {
  bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
  return bytes;
}
// Frames whose CRC holds a CAN byte, high and low; the model answers a command it does not
// know with status "040".
const std::string kCanHighCrc = BuildFrame("XYZ", {"0032"});
const std::string kCanLowCrc = BuildFrame("XYZ", {"246"});
const std::string kUnknownAnswer = sim::DeviceFrame("XYZ", "040", {});

TEST(ForgivingPinpad, TheCrcFramesHoldACan) {
  EXPECT_EQ(kCanHighCrc[kCanHighCrc.size() - 2], '\x18');
  EXPECT_EQ(kCanLowCrc.back(), '\x18');
}

TEST_P(ForgivingPinpad, CancelsAndDropsAsAPinpadDoes) {
  const ForgiveCase& c = GetParam();
  platform::SimPlatform os;
  sim::PinpadDevice device;
  device.Config().command.deafInFrame = c.deaf;
  os.AddPort("COM1", &device);
  TPortaSerial port(os);
  port.Port = "COM1";
  ASSERT_TRUE(port.Open());
  for (const std::string& write : c.writes) {
    port.Write(write);
    os.Sleep(10);
  }
  std::string answered(256, '\0');
  answered.resize(port.Read(answered.data(), static_cast<std::uint32_t>(answered.size())));
  EXPECT_EQ(answered, c.answered);

  const sim::CommandRecord& record = device.Record().command;
  EXPECT_EQ(record.CommandNames(), c.commands);
  EXPECT_EQ(record.cancelledFrames, c.cancelled);
  EXPECT_EQ(record.droppedFrames, c.dropped);
  EXPECT_EQ(record.cans, c.cans);
  std::string written;
  for (const std::string& write : c.writes) written += write;
  EXPECT_EQ(record.received, written);
}

INSTANTIATE_TEST_SUITE_P(Cases, ForgivingPinpad,
                         ::testing::Values(ForgiveCase{.what = "a frame cut short, then the cancel",
                                                       .writes = {kOpnFrame.substr(0, 6), kCan, kOpnFrame},
                                                       .answered = kEotByte + kOpnAnswer,
                                                       .commands = {"OPN"},
                                                       .cancelled = 1,
                                                       .cans = 1},
                                           ForgiveCase{.what = "a CAN in the middle of a frame",
                                                       .writes = {"\x16OP", kCan, kOpnFrame},
                                                       .answered = kEotByte + kOpnAnswer,
                                                       .commands = {"OPN"},
                                                       .cancelled = 1,
                                                       .cans = 1},
                                           ForgiveCase{.what = "a frame whose ETB was lost, then the cancel",
                                                       .writes = {"\x16OPN\xA8\xA9", kCan, kOpnFrame},
                                                       .answered = kEotByte + kOpnAnswer,
                                                       .commands = {"OPN"},
                                                       .cancelled = 1,
                                                       .cans = 1},
                                           ForgiveCase{
                                               .what = "a bad CRC is dropped and the next frame heard without a cancel",
                                               .writes = {Flipped(kOpnFrame, 2), kOpnFrame},
                                               .answered = kOpnAnswer,
                                               .commands = {"OPN"},
                                               .dropped = 1},
                                           ForgiveCase{.what = "a CAN after a whole frame is a cancel of its own",
                                                       .writes = {kOpnFrame, kCan},
                                                       .answered = kOpnAnswer + kEotByte,
                                                       .commands = {"OPN"},
                                                       .cans = 1},
                                           ForgiveCase{.what = "a CAN that is the CRC's high byte belongs to the frame",
                                                       .writes = {kCanHighCrc},
                                                       .answered = kUnknownAnswer,
                                                       .commands = {"XYZ"}},
                                           ForgiveCase{.what = "a CAN that is the CRC's low byte belongs to the frame",
                                                       .writes = {kCanLowCrc},
                                                       .answered = kUnknownAnswer,
                                                       .commands = {"XYZ"}},
                                           ForgiveCase{.what = "an ETB inside a parameter is no end",
                                                       .writes = {BuildFrame("XYZ", {std::string("\x17") + "AB"})},
                                                       .answered = kUnknownAnswer,
                                                       .commands = {"XYZ"}},
                                           ForgiveCase{.what = "a frame that never ends is forgotten at its cap",
                                                       .writes = {"\x16" + std::string(9000, 'A'), kOpnFrame},
                                                       .answered = kOpnAnswer,
                                                       .commands = {"OPN"}},
                                           // The fault switch: the pinpad that hangs.
                                           ForgiveCase{.what = "deaf: the cancel joins the frame cut short",
                                                       .writes = {kOpnFrame.substr(0, 6), kCan, kOpnFrame},
                                                       .deaf = true},
                                           ForgiveCase{.what = "deaf: a bad CRC keeps the next frame from being heard",
                                                       .writes = {Flipped(kOpnFrame, 2), kCan, kOpnFrame},
                                                       .deaf = true},
                                           ForgiveCase{.what = "deaf: the cap still ends it",
                                                       .writes = {"\x16" + std::string(9000, 'A'), kOpnFrame},
                                                       .deaf = true,
                                                       .answered = kOpnAnswer,
                                                       .commands = {"OPN"}},
                                           ForgiveCase{.what = "deaf: a CAN outside a frame is still answered",
                                                       .writes = {kCan, kOpnFrame},
                                                       .deaf = true,
                                                       .answered = kEotByte + kOpnAnswer,
                                                       .commands = {"OPN"},
                                                       .cans = 1}),
                         testing_names::ByWhat());

}  // namespace
