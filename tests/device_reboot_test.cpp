// The simulated pinpad's restart after a load: silent for the configured time after the
// download's EOT, then back in command mode with the version it was told to come back as.
// What a check after the load relies on, so it is exact to the millisecond.
#include <gtest/gtest.h>

#include <optional>
#include <sstream>

#include "app/cli/cli.h"
#include "app/flow/correction.h"
#include "sim/sim_platform.h"
#include "sim/pinpad_device.h"
#include "tests/case_name.h"

namespace {

// The byte EotMs looks for to learn when the download ended, which is the moment the restart is
// counted from.
constexpr char kEot = 0x04;

// One row: how the pinpad restarts after a load, and what a second run of the program must then
// find.
struct RebootCase {
  const char* what = "";
  // Without a value the pinpad does not restart and stays in download mode.
  std::optional<std::uint32_t> rebootMs{};
  std::string rebootVersion{};  // empty: the default
  int exitAfterRestart = 0;     // pinpadfix-cli's exit code against the restarted pinpad
  std::string versionLine{};
};

void PrintTo(const RebootCase& c, std::ostream* os) { *os << c.what; }

// The platform and the pinpad are members, so both runs within one test share the same clock and
// the same device state.
class DeviceReboot : public ::testing::TestWithParam<RebootCase> {
 protected:
  DeviceReboot() {
    device.Config().turnaroundMs = 1;
    os.AddPort("COM1", &device);
  }
  // Runs the whole command-line program in this process. A second call carries on at the virtual
  // time and in the pinpad mode where the first one ended.
  int Invoke(std::string* out = nullptr) {
    std::ostringstream o;
    std::ostringstream e;
    const int code = app::RunCli({"--port", "COM1"}, os, app::CliStreams{o, e, false});
    if (out != nullptr) *out = o.str();
    return code;
  }
  // When the host's EOT reached the pinpad.
  std::uint32_t EotMs() {
    // Searched from the end, because the byte 0x04 can also turn up inside the data or the CRC of
    // earlier packets.
    for (auto write = os.Writes("COM1").rbegin(); write != os.Writes("COM1").rend(); ++write)
      if (write->bytes.find(kEot) != std::string::npos) return write->timeMs;
    // Does not stop the test by itself: it marks the failure, and the 0 merely lets the caller go
    // on.
    ADD_FAILURE() << "no EOT was written";
    return 0;
  }

  platform::SimPlatform os;
  sim::PinpadDevice device;
};

TEST_P(DeviceReboot, SilentUntilTheRestartEndsThenAnswersWithItsNewVersion) {
  const RebootCase& c = GetParam();
  device.Config().rebootAfterLoadMs = c.rebootMs;
  if (!c.rebootVersion.empty()) device.Config().rebootVersion = c.rebootVersion;
  ASSERT_EQ(Invoke(), app::kExitCorrected);
  // Taken before the second run, which in the row with the old version loads again and writes a
  // later EOT.
  const std::uint32_t eot = EotMs();

  if (c.rebootMs) {
    // The restart covers the time up to, but not including, its last instant: with 3,000 ms it
    // still runs at 2,999 and is over at 3,000.
    EXPECT_TRUE(device.Rebooting(eot + *c.rebootMs - 1));
    EXPECT_FALSE(device.Rebooting(eot + *c.rebootMs));
    EXPECT_EQ(device.Record().reboots, 1u);
    EXPECT_EQ(device.CurrentMode(), sim::PinpadDevice::Mode::kCommand);
  } else {
    // An hour later there is still no restart, so the missing value does not stand for some
    // default time.
    EXPECT_FALSE(device.Rebooting(eot + 3600000));
    EXPECT_EQ(device.CurrentMode(), sim::PinpadDevice::Mode::kDownload);
  }
  // One millisecond past the end of the restart: 3,001 or 501 ms, and 1 ms in the row without one.
  os.Sleep(c.rebootMs.value_or(0) + 1);
  std::string out;
  EXPECT_EQ(Invoke(&out), c.exitAfterRestart);
  EXPECT_NE(out.find(c.versionLine), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(Cases, DeviceReboot,
                         ::testing::Values(RebootCase{.what = "comes back corrected",
                                                      .rebootMs = 3000,
                                                      .exitAfterRestart = app::kExitAlreadyCorrected,
                                                      .versionLine = "Versão v4.30z\n"},
                                           RebootCase{.what = "comes back with the old version and is loaded again",
                                                      .rebootMs = 500,
                                                      .rebootVersion = "v4.30y",
                                                      .exitAfterRestart = app::kExitCorrected,
                                                      .versionLine = "Versão v4.30y\n"},
                                           RebootCase{.what = "without a restart it stays in download mode",
                                                      .rebootMs = std::nullopt,
                                                      .exitAfterRestart = app::kExitStopped,
                                                      .versionLine = ""}),
                         testing_names::ByWhat());

// The 120 seconds outlast the second run, so everything that run sends falls into the restart.
TEST(DeviceRebootSilence, BytesDuringTheRestartAreNotAnswered) {
  platform::SimPlatform os;
  sim::PinpadDevice device;
  device.Config().rebootAfterLoadMs = 120000;
  os.AddPort("COM1", &device);
  std::ostringstream out;
  std::ostringstream err;
  ASSERT_EQ(app::RunCli({"--port", "COM1"}, os, app::CliStreams{out, err, false}), app::kExitCorrected);
  // Read between the two runs, since the first run has already added its own CANs.
  const std::size_t cansBefore = device.Record().command.cans;
  // Asked again at once: the pinpad is restarting, nothing comes back.
  EXPECT_EQ(app::RunCli({"--port", "COM1"}, os, app::CliStreams{out, err, false}), app::kExitStopped);
  // Shows that the second run did send something; otherwise an unchanged CAN count would prove
  // nothing.
  EXPECT_FALSE(device.Record().whileRebooting.empty());
  EXPECT_EQ(device.Record().command.cans, cansBefore);
  // The count goes up when a restart is over, and this one is still running.
  EXPECT_EQ(device.Record().reboots, 0u);
}

}  // namespace
