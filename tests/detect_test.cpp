// Port detection in virtual time against simulated pinpads.
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "tests/case_name.h"
#include "pinpad/pinpad.h"
#include "sim/sim_platform.h"
#include "sim/pinpad_device.h"
#include "tests/spoilt_write.h"

namespace {

using sim::CanReply;

// One port as a table row describes it, together with what must have been written to it
// afterwards. The defaults are a connected pinpad that answers the CAN at once, so a row names
// just the fields that differ. Designated initializers must follow the declaration order, so
// moving a field here breaks rows that name it with others.
struct PortSetup {
  std::string name{};
  // When false, Bench attaches a null line and builds no pinpad, so the reply and fault fields
  // below have no effect on that port.
  bool device = true;  // a pinpad is connected
  CanReply reply = CanReply::kAtOnce;
  // An EOT due at d ms is read by the pass at d, and the 1 ms sleep after that pass makes the
  // return d + 1. So 10 gives 11, 1999 gives 2000, and 2000 finds no pass left.
  std::uint32_t delayMs = 0;
  // A pass takes one byte from a port, so n bytes and then the EOT end at n + 1 ms: 500 gives 501,
  // 40 gives 41.
  std::size_t noise = 0;        // bytes before the EOT
  bool held = false;            // held by another program
  // With 1, the second CAN brings the EOT. With 2, both CANs the host may send are used up and the
  // port is not found.
  std::uint32_t canFaults = 0;  // CANs answered with another byte instead of EOT
  std::uint32_t lostEots = 0;   // CANs whose EOT the line loses
  // Needs a connected pinpad, because the loss happens in a wrapper around it. The host's write
  // still shows in os.Written while the pinpad's own count misses it, hence two CANs written and
  // cansHeard = 1.
  bool canLost = false;         // the line loses the first CAN
  // CAN once, and once more after the first byte other than EOT or after 1,000 ms of
  // silence.
  std::string written = "\x18";
  // When set: the CANs the pinpad heard.
  std::optional<std::uint32_t> cansHeard{};
};

struct DetectCase {
  const char* what = "";
  std::vector<PortSetup> ports{};
  // Empty when no port may be reported.
  std::string expected{};
  std::uint32_t expectedElapsedMs = 0;  // virtual ms from the first CAN to the return
};

// GoogleTest finds this overload through the argument's namespace and uses it to print a
// parameter. Without it a failing row would show up as a dump of raw bytes.
void PrintTo(const DetectCase& c, std::ostream* os) { *os << c.what; }

// Holds no state: the test body builds a Bench from its row, so neither clock nor ports carry over
// from one row to the next.
class DetectPortTest : public ::testing::TestWithParam<DetectCase> {};

// Simulated ports as a case sets them up.
struct Bench {
  // For each setup this builds the pinpad, wraps it if its first CAN is to be lost, attaches the
  // result to the port and sets the held flag. The port list is read after the loop, when all the
  // ports exist.
  explicit Bench(const std::vector<PortSetup>& ports) {
    for (const PortSetup& p : ports) {
      // Stays null for a port with nothing connected. It is stored in pinpads all the same, so
      // that pinpads[i] belongs to ports[i].
      sim::PinpadDevice* device = nullptr;
      if (p.device) {
        sim::DeviceConfig config;
        config.command.canReply = p.reply;
        config.command.canDelayMs = p.delayMs;
        // A 'z' is not an EOT, so the first of these bytes already makes the host send its second
        // CAN.
        config.command.noiseBeforeEot.assign(p.noise, 'z');
        config.command.canFaults = p.canFaults;
        config.command.lostEots = p.lostEots;
        devices.push_back(std::make_unique<sim::PinpadDevice>(config));
        // The raw pointer stays good while devices grows: the vector moves its unique_ptrs, not
        // the pinpads they own.
        device = devices.back().get();
      }
      sim::Device* line = device;
      if (p.canLost && device != nullptr) {
        // The wrapper stands between port and pinpad and swallows a CAN. The port gets the
        // wrapper, while pinpads keeps the bare device so that its record can still be read.
        lines.push_back(std::make_unique<testing_line::SpoiltWrite>(*device, "\x18", 0, testing_line::Spoil::kLost));
        line = lines.back().get();
      }
      os.AddPort(p.name, line);
      pinpads.push_back(device);
      os.SetHeldByOther(p.name, p.held);
    }
    // The names come from the host's own port listing, not from the setups, so detection runs on
    // the list that this call delivers. Held ports have to be in it too, since the tests expect
    // them to be reported as unopened.
    TPortaSerial::ListPorts(os, names);
  }
  platform::SimPlatform os;
  std::vector<std::unique_ptr<sim::PinpadDevice>> devices;
  // Declared after devices, so the wrappers are destroyed before the pinpads they refer to.
  std::vector<std::unique_ptr<testing_line::SpoiltWrite>> lines;
  std::vector<sim::PinpadDevice*> pinpads;  // per port; null where nothing is connected
  std::vector<std::string> names;
};

// Runs DetectPort once, then checks the answer, the exact virtual time, the refused ports and the
// bytes written to each port. The open count is checked before the loop, because the loop opens
// ports itself.
TEST_P(DetectPortTest, FindsTheRightPortAndClosesEveryProbe) {
  const DetectCase& c = GetParam();
  Bench bench(c.ports);
  platform::SimPlatform& os = bench.os;
  const std::vector<std::string>& names = bench.names;

  // Rows that expect an empty result would fail if DetectPort left the caller's string alone when
  // nothing answers.
  std::string found = "stale";
  const std::uint32_t start = os.TickCount();
  std::vector<TPinpadSerialProtocol::Unopened> unopened;
  TPinpadSerialProtocol::DetectPort(os, names, found, unopened);

  EXPECT_EQ(found, c.expected);
  EXPECT_EQ(platform::ElapsedMs(start, os.TickCount()), c.expectedElapsedMs);
  std::vector<std::string> held;
  for (const PortSetup& p : c.ports)
    if (p.held) held.push_back(p.name);
  std::vector<std::string> refused;
  for (const TPinpadSerialProtocol::Unopened& u : unopened) refused.push_back(u.port);
  // Order counts in this comparison: refused ports must be reported in list order, each once.
  EXPECT_EQ(refused, held);
  // This includes the port that was found: DetectPort hands back a name, not an open port.
  EXPECT_EQ(os.OpenCount(), 0u);
  for (std::size_t i = 0; i < c.ports.size(); ++i) {
    const PortSetup& p = c.ports[i];
    if (p.cansHeard) {
      // Fatal on purpose of the next line, which dereferences the pointer. A row may set cansHeard
      // just for a port with a pinpad.
      ASSERT_NE(bench.pinpads[i], nullptr) << p.name;
      EXPECT_EQ(bench.pinpads[i]->Record().command.cans, *p.cansHeard) << p.name;
    }
    if (p.held) {
      // Nothing may reach a port that another program holds. The remaining checks are skipped, as
      // such a port was never set to a speed and would refuse to open again.
      EXPECT_EQ(os.Written(p.name), "") << p.name;
      continue;
    }
    EXPECT_EQ(os.Written(p.name), p.written) << p.name;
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
        DetectCase{.what = "single pinpad", .ports = {{.name = "COM1"}}, .expected = "COM1", .expectedElapsedMs = 1},
        DetectCase{.what = "earlier port wins in the same pass",
                   .ports = {{.name = "COM1"}, {.name = "COM2"}},
                   .expected = "COM1",
                   .expectedElapsedMs = 1},
        DetectCase{.what = "a later answer on an earlier port loses to an earlier pass",
                   .ports = {{.name = "COM1", .reply = CanReply::kAfterDelay, .delayMs = 50},
                             {.name = "COM2", .reply = CanReply::kAfterDelay, .delayMs = 10}},
                   .expected = "COM2",
                   .expectedElapsedMs = 11},
        DetectCase{.what = "stream of other bytes before EOT, one byte per pass",
                   .ports = {{.name = "COM1", .device = false, .reply = CanReply::kNever},
                             {.name = "COM2", .reply = CanReply::kAfterNoise, .noise = 500, .written = "\x18\x18"}},
                   .expected = "COM2",
                   .expectedElapsedMs = 501},
        DetectCase{.what = "noise that outlasts the poll gets one more CAN, not more",
                   .ports = {{.name = "COM1", .reply = CanReply::kAfterNoise, .noise = 2500, .written = "\x18\x18"}},
                   .expected = "",
                   .expectedElapsedMs = 2000},
        // The line spoilt the EOT: the second CAN, sent on the first pass that read the
        // spoilt byte, brings the EOT on the next.
        DetectCase{.what = "an EOT spoilt on the line is asked for again",
                   .ports = {{.name = "COM1", .reply = CanReply::kNever},
                             {.name = "COM2", .canFaults = 1, .written = "\x18\x18"}},
                   .expected = "COM2",
                   .expectedElapsedMs = 2},
        DetectCase{.what = "two spoilt answers: the second CAN is the last",
                   .ports = {{.name = "COM1", .canFaults = 2, .written = "\x18\x18"}},
                   .expected = "",
                   .expectedElapsedMs = 2000},
        // A pinpad that slow is silent for 1,000 ms and so gets its second CAN.
        DetectCase{.what = "EOT just before the limit",
                   .ports = {{.name = "COM1", .reply = CanReply::kAfterDelay, .delayMs = 1999, .written = "\x18\x18"}},
                   .expected = "COM1",
                   .expectedElapsedMs = 2000},
        DetectCase{.what = "EOT at the limit is too late",
                   .ports = {{.name = "COM1", .reply = CanReply::kAfterDelay, .delayMs = 2000, .written = "\x18\x18"}},
                   .expected = "",
                   .expectedElapsedMs = 2000},
        // Nothing at all came back: the second CAN goes at 1,000 ms, its EOT is read on
        // the next pass.
        DetectCase{.what = "a CAN lost on the line is sent again after 1,000 ms of silence",
                   .ports = {{.name = "COM1", .canLost = true, .written = "\x18\x18", .cansHeard = 1}},
                   .expected = "COM1",
                   .expectedElapsedMs = 1002},
        DetectCase{.what = "an EOT lost on the line is asked for again after 1,000 ms of silence",
                   .ports = {{.name = "COM1", .reply = CanReply::kNever, .written = "\x18\x18"},
                             {.name = "COM2", .lostEots = 1, .written = "\x18\x18", .cansHeard = 2}},
                   .expected = "COM2",
                   .expectedElapsedMs = 1002},
        DetectCase{.what = "two EOTs lost: the second CAN is the last",
                   .ports = {{.name = "COM1", .lostEots = 2, .written = "\x18\x18", .cansHeard = 2}},
                   .expected = "",
                   .expectedElapsedMs = 2000},
        DetectCase{.what = "held port skipped",
                   .ports = {{.name = "COM1", .held = true}, {.name = "COM2"}},
                   .expected = "COM2",
                   .expectedElapsedMs = 1},
        DetectCase{.what = "no answer anywhere",
                   .ports = {{.name = "COM1", .reply = CanReply::kNever, .written = "\x18\x18"},
                             {.name = "COM2", .device = false, .reply = CanReply::kNever, .written = "\x18\x18"}},
                   .expected = "",
                   .expectedElapsedMs = 2000},
        DetectCase{.what = "empty list still polls 2,000 ms", .expected = "", .expectedElapsedMs = 2000}),
    testing_names::ByWhat());

// One row for DetectAll, which keeps polling after the first answer, unlike DetectPort. It may
// stop early once each port it could open has answered.
struct DetectAllCase {
  const char* what = "";
  std::vector<PortSetup> ports{};
  // In list order, not in order of answering: COM2 answering at 1,999 ms still comes before COM3,
  // which answers at once.
  std::vector<std::string> found{};
  std::vector<std::string> unopened{};
  // The slowest answer plus 1 ms, such as 30 giving 31, or 2,000 as soon as one opened port stays
  // silent. With no ports it is 0, where DetectPort still polls its full time.
  std::uint32_t expectedElapsedMs = 0;
};

void PrintTo(const DetectAllCase& c, std::ostream* os) { *os << c.what; }

class DetectAllTest : public ::testing::TestWithParam<DetectAllCase> {};

// Checks the found and the refused ports separately, so that a held port neither vanishes from the
// result nor stops the probing of the others.
TEST_P(DetectAllTest, FindsEveryPinpadInOnePassAndSaysWhichPortsWouldNotOpen) {
  const DetectAllCase& c = GetParam();
  Bench bench(c.ports);
  TDetectedPorts result;
  // An entry left from an earlier search must be replaced, not added to; the comparison with
  // c.found would show it.
  result.found = {"stale"};
  const std::uint32_t start = bench.os.TickCount();
  TPinpadSerialProtocol::DetectAll(bench.os, bench.names, result);

  EXPECT_EQ(result.found, c.found);
  std::vector<std::string> unopened;
  for (const TDetectedPorts::Unopened& u : result.unopened) {
    unopened.push_back(u.port);
    // The code and its text must belong to the same failure. A held port is the one cause of
    // refusal these rows set up, so the same code is expected throughout.
    EXPECT_EQ(u.error, platform::SimPlatform::kErrorAccessDenied) << u.port;
    EXPECT_EQ(u.reason, bench.os.ErrorText(platform::SimPlatform::kErrorAccessDenied)) << u.port;
  }
  EXPECT_EQ(unopened, c.unopened);
  EXPECT_EQ(platform::ElapsedMs(start, bench.os.TickCount()), c.expectedElapsedMs);
  EXPECT_EQ(bench.os.OpenCount(), 0u);
}

// In the row with a spoilt EOT, COM2 answers in the pass at 0 ms while COM1 delivers a wrong byte
// and gets its second CAN. The pass at 1 ms reads that EOT and the return comes at 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, DetectAllTest,
    ::testing::Values(
        DetectAllCase{.what = "every pinpad answering at once ends the pass early",
                      .ports = {{.name = "COM1"},
                                {.name = "COM2", .reply = CanReply::kAfterDelay, .delayMs = 30},
                                {.name = "COM3"}},
                      .found = {"COM1", "COM2", "COM3"},
                      .expectedElapsedMs = 31},
        DetectAllCase{.what = "a silent port keeps the pass to its 2,000 ms; answers in list order",
                      .ports = {{.name = "COM1", .device = false, .reply = CanReply::kNever},
                                {.name = "COM2", .reply = CanReply::kAfterDelay, .delayMs = 1999},
                                {.name = "COM3"},
                                {.name = "COM4", .reply = CanReply::kAfterDelay, .delayMs = 2000}},
                      .found = {"COM2", "COM3"},
                      .expectedElapsedMs = 2000},
        DetectAllCase{.what = "held ports are named, the others still probed",
                      .ports = {{.name = "COM1", .held = true},
                                {.name = "COM2", .reply = CanReply::kAfterNoise, .noise = 40},
                                {.name = "COM3", .held = true}},
                      .found = {"COM2"},
                      .unopened = {"COM1", "COM3"},
                      .expectedElapsedMs = 41},
        DetectAllCase{.what = "a spoilt EOT is asked for again within the same pass",
                      .ports = {{.name = "COM1", .canFaults = 1}, {.name = "COM2"}},
                      .found = {"COM1", "COM2"},
                      .expectedElapsedMs = 2},
        DetectAllCase{.what = "a lost CAN and a lost EOT are asked for again within the same pass",
                      .ports = {{.name = "COM1", .canLost = true}, {.name = "COM2"}, {.name = "COM3", .lostEots = 1}},
                      .found = {"COM1", "COM2", "COM3"},
                      .expectedElapsedMs = 1002},
        DetectAllCase{.what = "nothing to probe returns at once", .expectedElapsedMs = 0}),
    testing_names::ByWhat());

// The counter starts 501 ms before it wraps to 0 and stands at 1,499 when the 2,000 ms are over.
// Unsigned subtraction still gives 2,000, whereas comparing tick values directly would end the
// poll at the wrong moment.
TEST(DetectPort, SurvivesTheTickCounterWrapping) {
  platform::SimPlatform os(0xFFFFFFFFu - 500);
  std::vector<std::string> names{"COM1"};
  // Nothing is connected, so no answer can end the poll before it has crossed the wrap.
  os.AddPort("COM1", nullptr);
  std::string found;
  const std::uint32_t start = os.TickCount();
  std::vector<TPinpadSerialProtocol::Unopened> unopened;
  TPinpadSerialProtocol::DetectPort(os, names, found, unopened);
  EXPECT_EQ(found, "");
  EXPECT_EQ(platform::ElapsedMs(start, os.TickCount()), 2000u);
}

}  // namespace
