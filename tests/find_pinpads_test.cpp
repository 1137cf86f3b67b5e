// The search for pinpads every front end uses, in virtual time: which ports answered, which
// silent ones hold a pinpad left in download mode (and when they are asked at all), and which
// would not open and what that means.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/flow/find_pinpads.h"
#include "sim/pinpad_device.h"
#include "sim/sim_platform.h"
#include "tests/case_name.h"

namespace {

using platform::OpenFailure;
using Wanted = app::PinpadSearch::Wanted;

// Each case sets up a row of simulated ports, runs app::FindPinpads over them once, and compares
// the result with the lists the case names. The enum says what stands behind a port, and the test
// body turns that into a simulated device, a null device or a refusal to open. A list that a case
// leaves out stays empty and is still compared, so leaving it out means that nothing may be
// reported there. Which ports got an ENQ is read from the platform's record of writes, not from
// the search's result.
enum class On { kPinpad, kPinpadInDownloadMode, kNothing, kHeldPort, kMissingPort };

struct FindCase {
  const char* what = "";
  Wanted wanted = Wanted::kFirst;
  std::vector<On> ports{};  // COM1, COM2, ... in this order
  bool stopped = false;     // a stop came before the search
  std::vector<std::string> answered{};
  std::vector<std::string> inDownloadMode{};
  std::vector<std::pair<std::string, OpenFailure>> unopened{};
  // The ports the download-mode probe wrote its ENQ to.
  std::vector<std::string> askedForDownloadMode{};
  // The ports that opened and answered neither probe.
  std::vector<std::string> silent{};
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// FindCase.
void PrintTo(const FindCase& c, std::ostream* os) { *os << c.what; }

class FindPinpads : public ::testing::TestWithParam<FindCase> {};

TEST_P(FindPinpads, AnswersFromOneRule) {
  const FindCase& c = GetParam();
  platform::SimPlatform os;
  // Owns the devices while os works with plain pointers to them; the unique_ptr keeps each address
  // unchanged when the vector grows.
  std::vector<std::unique_ptr<sim::PinpadDevice>> pinpads;
  std::vector<std::string> names;
  for (const On on : c.ports) {
    // The size is taken before the name is added, so the first port is COM1.
    const std::string name = "COM" + std::to_string(names.size() + 1);
    names.push_back(name);
    // Stays null for a silent port, and also for a held or missing one, where the open is refused
    // anyway.
    sim::PinpadDevice* device = nullptr;
    if (on == On::kPinpad || on == On::kPinpadInDownloadMode) {
      sim::DeviceConfig config;
      config.turnaroundMs = 1;
      config.startInDownloadMode = on == On::kPinpadInDownloadMode;
      pinpads.push_back(std::make_unique<sim::PinpadDevice>(config));
      device = pinpads.back().get();
    }
    os.AddPort(name, device);
    if (on == On::kHeldPort) os.SetHeldByOther(name, true);
    // A missing port is still added under its name; only its open fails, with the file-not-found
    // error the platform classifies as kNotFound.
    if (on == On::kMissingPort) os.SetOpenError(name, platform::SimPlatform::kErrorFileNotFound);
  }

  app::PinpadSearch search{.wanted = c.wanted};
  if (c.stopped) search.stop = [] { return true; };
  const app::FoundPinpads found = app::FindPinpads(os, names, app::Vx800Vx810Profile(), search);

  EXPECT_EQ(found.answered, c.answered);
  EXPECT_EQ(found.inDownloadMode, c.inDownloadMode);
  // Rebuilt as pairs to match the case; the reason text is checked apart, against the platform's
  // own text for the same error.
  std::vector<std::pair<std::string, OpenFailure>> unopened;
  for (const app::FoundPinpads::Unopened& u : found.unopened) {
    unopened.emplace_back(u.port, u.failure);
    EXPECT_EQ(u.reason, os.ErrorText(u.error)) << u.port;
  }
  EXPECT_EQ(unopened, c.unopened);
  std::vector<std::string> asked;
  // 0x05 is ENQ. It counts wherever it stands among the bytes written to the port, so earlier
  // writes do not matter.
  for (const std::string& name : names)
    if (os.Written(name).find('\x05') != std::string::npos) asked.push_back(name);
  EXPECT_EQ(asked, c.askedForDownloadMode);
  EXPECT_EQ(found.silent, c.silent);
  EXPECT_EQ(os.OpenCount(), 0u) << "every probed port is closed again";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FindPinpads,
    ::testing::Values(FindCase{.what = "one pinpad wanted and one answered: nobody is asked for download mode",
                               .wanted = Wanted::kFirst,
                               .ports = {On::kPinpad, On::kPinpadInDownloadMode, On::kNothing},
                               .answered = {"COM1"}},
                      FindCase{.what = "one pinpad wanted and none answered: the silent ports are asked",
                               .wanted = Wanted::kFirst,
                               .ports = {On::kNothing, On::kPinpadInDownloadMode, On::kHeldPort},
                               .inDownloadMode = {"COM2"},
                               .unopened = {{"COM3", OpenFailure::kInUse}},
                               .askedForDownloadMode = {"COM1", "COM2"},
                               .silent = {"COM1"}},
                      FindCase{.what = "every pinpad wanted: the silent ports are asked beside the answers",
                               .wanted = Wanted::kEvery,
                               .ports = {On::kPinpad, On::kPinpadInDownloadMode, On::kNothing, On::kPinpad},
                               .answered = {"COM1", "COM4"},
                               .inDownloadMode = {"COM2"},
                               .askedForDownloadMode = {"COM2", "COM3"},
                               .silent = {"COM3"}},
                      FindCase{.what = "ports that would not open say why, as the platform classifies it",
                               .wanted = Wanted::kEvery,
                               .ports = {On::kHeldPort, On::kMissingPort, On::kPinpad},
                               .answered = {"COM3"},
                               .unopened = {{"COM1", OpenFailure::kInUse}, {"COM2", OpenFailure::kNotFound}}},
                      FindCase{.what = "after a stop nobody is asked for download mode",
                               .wanted = Wanted::kEvery,
                               .ports = {On::kPinpadInDownloadMode, On::kNothing},
                               .stopped = true}),
    testing_names::ByWhat());

// The bench takes each pinpad on as its EOT comes: a silent port ahead of it in the list, and
// the download-mode probe that follows the silent port's 2 s, hold nobody up. Each pinpad is
// handed on with its probe closed, so that its own run can open the port at once.
TEST(FindPinpadsAsTheyAnswer, EachPinpadIsHandedOnAtItsEotWhileTheSilentPortIsStillAwaited) {
  platform::SimPlatform os;
  sim::DeviceConfig prompt;
  prompt.turnaroundMs = 1;
  sim::DeviceConfig slow = prompt;
  slow.command.canReply = sim::CanReply::kAfterDelay;
  slow.command.canDelayMs = 700;
  sim::PinpadDevice first(prompt);
  sim::PinpadDevice second(slow);
  os.AddPort("COM1", nullptr);  // a built-in port with nothing behind it
  os.AddPort("COM2", &first);
  os.AddPort("COM3", &second);
  const std::uint32_t start = os.TickCount();

  struct Handed {
    std::string port;
    std::uint32_t atMs;
    bool stillOpen;
  };
  std::vector<Handed> handed;
  app::PinpadSearch search{.wanted = Wanted::kEvery};
  search.answered = [&](const std::string& port) {
    handed.push_back({port, platform::ElapsedMs(start, os.TickCount()), os.IsOpen(port)});
  };
  const app::FoundPinpads found = app::FindPinpads(os, {"COM1", "COM2", "COM3"}, app::Vx800Vx810Profile(), search);

  ASSERT_EQ(handed.size(), 2u);
  EXPECT_EQ(handed[0].port, "COM2");
  EXPECT_EQ(handed[1].port, "COM3");
  // The EOT is there a turnaround (or the delay) after the CAN; the search looks every
  // millisecond.
  EXPECT_LE(handed[0].atMs, 2u);
  EXPECT_GE(handed[1].atMs, 700u);
  EXPECT_LE(handed[1].atMs, 702u);
  EXPECT_FALSE(handed[0].stillOpen);
  EXPECT_FALSE(handed[1].stillOpen);
  // The search itself went on for the silent port: its 2 s, then the download-mode probe.
  EXPECT_EQ(found.answered, (std::vector<std::string>{"COM2", "COM3"}));
  EXPECT_EQ(found.silent, (std::vector<std::string>{"COM1"}));
  EXPECT_GE(platform::ElapsedMs(start, os.TickCount()), 2500u);
}

}  // namespace
