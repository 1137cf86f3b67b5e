// Ports whose drivers do not make every speed, in virtual time: the speed a driver took is
// read back after every change, and a port that cannot carry the download speed is found
// out before the pinpad is switched, so that the pinpad stays in command mode.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "app/cli/cli.h"
#include "app/cli/terminal/exit_codes.h"
#include "app/flow/correction.h"
#include "download/probe.h"
#include "resources/texts.h"
#include "serial/serial.h"
#include "sim/pinpad_device.h"
#include "sim/sim_platform.h"
#include "tests/recording_ui.h"
#include "tests/run_log_line.h"
#include "tests/stand_in.h"

namespace {

using SpeedDriver = platform::SimPlatform::SpeedDriver;

constexpr const char* kPort = "COM3";
const std::string kSwitchPacket("\x02M00\x03\x4E", 6);

// A 16550 on Linux: above 115,200 the line keeps its speed and nothing says so.
SpeedDriver Uart8250() { return SpeedDriver{.topBaud = 115200}; }
// The same chip under Windows: the driver refuses the speed.
SpeedDriver UartWindows() { return SpeedDriver{.topBaud = 115200, .refusesAbove = true}; }
// An FTDI adapter: its divisor makes 461,538 of 460,800.
SpeedDriver Ftdi() { return SpeedDriver{.takenAs = {{460800, 461538}}}; }

std::string TooSlowText(const std::string& port, bool limitTold, bool untouched) {
  return std::string(texts::kPortTooSlowPrefix) + port + texts::kPortTooSlowMiddle + "460.800 baud" +
         (limitTold ? std::string(texts::kPortTooSlowLimit) + "115.200 baud" : "") + texts::kPortTooSlowAdvice +
         (untouched ? texts::kPortTooSlowUntouched : "");
}

TEST(PortSpeed, TheSpeedADriverTookIsReadBackAfterEveryChange) {
  struct Case {
    const char* what;
    SpeedDriver driver;
    bool taken;
    std::uint32_t lineAfter;  // what the line runs at after the change to 460,800
    bool limitTold;
  };
  const Case cases[] = {
      {"a line that makes every speed", SpeedDriver{}, true, 460800, false},
      {"an adapter 0.16 % off", Ftdi(), true, 461538, false},
      {"an adapter 2.9 % off", SpeedDriver{.takenAs = {{460800, 474000}}}, true, 474000, false},
      {"an adapter 3.1 % off", SpeedDriver{.takenAs = {{460800, 475100}}}, false, 475100, false},
      {"a UART that keeps its old speed", Uart8250(), false, 19200, true},
      {"a UART whose driver refuses the speed", UartWindows(), false, 19200, true},
      {"a UART whose limit the system does not tell", SpeedDriver{.topBaud = 115200, .limitTold = false}, false, 19200,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    platform::SimPlatform os;
    os.AddPort(kPort, nullptr);
    os.SetSpeedDriver(kPort, c.driver);
    TPortaSerial port(os);
    port.Use8N1(kPort, 19200);
    ASSERT_TRUE(port.Open());

    EXPECT_EQ(port.SetSpeed(460800), c.taken);
    EXPECT_EQ(os.BaudRate(kPort), c.lineAfter);
    EXPECT_EQ(port.SpeedRefused(), !c.taken);
    EXPECT_EQ(port.SpeedLimit().has_value(), c.limitTold);
    if (!c.taken) {
      EXPECT_EQ(os.LastError(), platform::SimPlatform::kErrorInvalidParameter);
    }

    // The trial leaves the port at its own speed either way, and writes nothing.
    ASSERT_TRUE(port.SetSpeed(19200));
    EXPECT_EQ(port.TrySpeed(460800), c.taken ? TPortaSerial::SpeedTrial::kTaken : TPortaSerial::SpeedTrial::kRefused);
    EXPECT_EQ(port.BaudRate, 19200);
    EXPECT_EQ(os.BaudRate(kPort), 19200u);
    EXPECT_EQ(port.SpeedRefused(), !c.taken) << "what the trial found outlasts the way back";
    EXPECT_EQ(os.Written(kPort), "");
    port.Close();

    // Opened at the speed straight away, the port is let go when the speed does not take.
    TPortaSerial fast(os);
    fast.Use8N1(kPort, 460800);
    EXPECT_EQ(fast.Open(), c.taken);
    EXPECT_EQ(fast.SpeedRefused(), !c.taken);
    EXPECT_EQ(os.IsOpen(kPort), c.taken);
    if (c.taken) fast.Close();
  }
}

// A port that failed is not a slow one: a device gone, or settings refused at every speed.
TEST(PortSpeed, APortThatFailsIsNotTakenForASlowOne) {
  platform::SimPlatform os;
  os.AddPort(kPort, nullptr);
  TPortaSerial port(os);
  port.Use8N1(kPort, 19200);
  ASSERT_TRUE(port.Open());
  os.SetConfigureError(kPort, platform::SimPlatform::kErrorBadCommand);
  EXPECT_EQ(port.TrySpeed(460800), TPortaSerial::SpeedTrial::kFailed);
  EXPECT_FALSE(port.SpeedRefused());
  EXPECT_EQ(os.LastError(), platform::SimPlatform::kErrorBadCommand);
  port.Close();
}

class SlowPort : public ::testing::Test {
 protected:
  SlowPort() : ui(os) {
    device.Config().turnaroundMs = 1;
    os.AddPort(kPort, &device);
  }

  app::Outcome Run(app::CorrectionOptions options = {}) {
    options.port = kPort;
    app::Correction correction(os, ui, options);
    const app::Outcome outcome = correction.Run();
    reason = correction.Reason();
    return outcome;
  }

  platform::SimPlatform os;
  sim::PinpadDevice device;
  testing_ui::RecordingUi ui;
  app::EndReason reason = app::EndReason::kCorrected;
};

TEST_F(SlowPort, APortThatCannotCarryTheDownloadSpeedLeavesThePinpadInCommandMode) {
  struct Case {
    const char* what;
    SpeedDriver driver;
    bool limitTold;
  };
  const Case cases[] = {
      {"Linux's 8250: the speed kept without a word", Uart8250(), true},
      {"Windows' serial driver: the speed refused", UartWindows(), true},
      {"no limit told", SpeedDriver{.topBaud = 115200, .limitTold = false}, false},
      {"an adapter too far off", SpeedDriver{.takenAs = {{460800, 500000}}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    os.SetSpeedDriver(kPort, c.driver);
    ui.boxes.clear();
    std::uint32_t switches = 0;
    app::CorrectionOptions options;
    options.onDownloadMode = [&switches] { ++switches; };
    EXPECT_EQ(Run(options), app::Outcome::kStopped);
    EXPECT_EQ(reason, app::EndReason::kPortError);
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].notice.kind, app::NoticeKind::kPortTooSlow);
    EXPECT_EQ(ui.boxes[0].title, texts::kPortTooSlowTitle);
    EXPECT_EQ(ui.boxes[0].text, TooSlowText(kPort, c.limitTold, true));
    EXPECT_EQ(ui.boxes[0].icon, app::Icon::kError);
    EXPECT_EQ(ui.boxes[0].notice.port, kPort);
    // The pinpad heard nothing of the switch and still answers in command mode.
    EXPECT_FALSE(device.Record().command.downloadModePacket);
    EXPECT_EQ(device.CurrentMode(), sim::PinpadDevice::Mode::kCommand);
    EXPECT_EQ(os.Written(kPort).find(kSwitchPacket), std::string::npos);
    EXPECT_EQ(device.Record().noise, "") << "no byte went out at another speed";
    EXPECT_EQ(switches, 0u) << "the front end was never told the pinpad left command mode";
    EXPECT_EQ(os.BaudRate(kPort), 19200u) << "the port was left at the command speed";
    EXPECT_EQ(os.OpenCount(), 0u);
  }
  // The same pinpad on an adapter that carries the speed is then corrected.
  os.SetSpeedDriver(kPort, Ftdi());
  ui.boxes.clear();
  EXPECT_EQ(Run(), app::Outcome::kCorrected);
  EXPECT_TRUE(device.Record().command.downloadModePacket);
  EXPECT_EQ(os.BaudRate(kPort), 461538u);
}

// A pinpad left in download mode on such a port cannot be loaded there either; it is no
// longer untouched, and the box does not say it is.
TEST_F(SlowPort, APinpadInDownloadModeOnASlowPortIsToldOfBeforeAnyByte) {
  os.SetSpeedDriver(kPort, Uart8250());
  app::CorrectionOptions options;
  options.portGiven = true;
  options.portInDownloadMode = true;
  ui.answer = true;
  EXPECT_EQ(Run(options), app::Outcome::kStopped);
  EXPECT_EQ(reason, app::EndReason::kPortError);
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].notice.kind, app::NoticeKind::kPortTooSlow);
  EXPECT_EQ(ui.boxes[0].text, TooSlowText(kPort, true, false));
  EXPECT_EQ(os.Written(kPort), "");
}

// Detection's probe for a pinpad left in download mode counts such a port as one where
// nothing answered, not as a port that would not open.
TEST(PortSpeedProbe, ASlowPortIsSilentToTheDownloadModeProbe) {
  platform::SimPlatform os;
  os.AddPort("COM1", nullptr);
  os.SetSpeedDriver("COM1", Uart8250());
  const ddl::DownloadProbe probe = ddl::ProbeDownloadMode(os, {"COM1"}, 460800);
  EXPECT_TRUE(probe.found.empty());
  EXPECT_TRUE(probe.unopened.empty());
  EXPECT_EQ(os.Written("COM1"), "");
}

// What pinpadfix-cli prints and exits with on an on-board COM port, and what its record says.
TEST(PortSpeedCli, TheTerminalSaysWhichPortAndExitsAsForAnUntouchedPinpad) {
  platform::SimPlatform os;
  sim::PinpadDevice device;
  device.Config().turnaroundMs = 1;
  os.AddPort("COM1", &device);
  os.SetSpeedDriver("COM1", Uart8250());
  const std::filesystem::path record = std::filesystem::path(::testing::TempDir()) / "port-too-slow.jsonl";
  std::filesystem::remove(record);
  std::ostringstream out;
  std::ostringstream err;
  EXPECT_EQ(app::RunCli({"--port", "COM1", "--record", record.string()}, os, app::CliStreams{out, err}),
            app::kExitStopped);
  EXPECT_EQ(out.str(), testing_standin::StandInFirstLine() + texts::kDetectedLine + "COM1\n" + texts::kPinpadLine +
                           "VERIFONE VX810;\n" + texts::kVersionLine + "v4.30y\n" +
                           "Causa: a porta COM1 não alcança a velocidade da carga; o pinpad não foi alterado. Use "
                           "um adaptador USB-serial que alcance 460.800 baud.\n");
  std::string printed = err.str();
  testing_run_log::ExpectRunLogLine(printed);
  EXPECT_EQ(printed, std::string(texts::kPortTooSlowTitle) + ": " + TooSlowText("COM1", true, true) + "\n");
  EXPECT_FALSE(device.Record().command.downloadModePacket);

  std::ifstream in(record);
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  const nlohmann::json j = nlohmann::json::parse(line);
  EXPECT_EQ(j.at("motivo"), texts::kReasonPortError);
  EXPECT_EQ(j.at("porta"), "COM1");
  in.close();
  std::filesystem::remove(record);
}

}  // namespace
