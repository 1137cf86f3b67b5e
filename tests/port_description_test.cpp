// Ports named by what is on them, in virtual time: the one-line description, the line naming
// the pinpad's adapter after detection, the program named in the box of a busy port, and the
// description in the record.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/cli/terminal/run_result.h"
#include "app/flow/correction.h"
#include "app/flow/port_description.h"
#include "resources/texts.h"
#include "sim/pinpad_device.h"
#include "sim/sim_platform.h"
#include "tests/recording_ui.h"

namespace {

platform::PortDescription Ftdi() {
  platform::PortDescription d;
  d.driver = "ftdi_sio";
  d.usbVendorId = "0403";
  d.usbProductId = "6001";
  d.manufacturer = "FTDI";
  d.product = "FT232R USB UART";
  d.serialNumber = "A50285BI";
  return d;
}

TEST(PortDescriptionText, NamesTheDeviceFirstThenWhatATechnicianMatches) {
  platform::PortDescription sameMaker;
  sameMaker.manufacturer = "Prolific";
  sameMaker.product = "Prolific USB-Serial Controller";
  sameMaker.driver = "pl2303";
  platform::PortDescription uart;
  uart.driver = "serial";
  platform::PortDescription windows;
  windows.friendlyName = "USB Serial Port (COM5)";
  windows.hardwareId = "FTDIBUS\\COMPORT&VID_0403&PID_6001";
  platform::PortDescription makerOnly;
  makerOnly.manufacturer = "Silicon Labs";
  makerOnly.usbVendorId = "10c4";
  makerOnly.usbProductId = "ea60";
  const struct {
    platform::PortDescription description;
    std::string text;
  } cases[] = {
      {Ftdi(), "FTDI FT232R USB UART, ftdi_sio, USB 0403:6001, nº de série A50285BI"},
      {sameMaker, "Prolific USB-Serial Controller, pl2303"},  // the maker is not said twice
      {uart, "serial"},
      {windows, "USB Serial Port (COM5), FTDIBUS\\COMPORT&VID_0403&PID_6001"},
      {makerOnly, "Silicon Labs, USB 10c4:ea60"},
      {{}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(app::DescriptionText(c.description), c.text);
  EXPECT_EQ(app::HolderText({"pdv", 123}), "pdv (PID 123)");
  EXPECT_EQ(app::HolderText({"", 7}), "? (PID 7)");
}

class PortDescriptionRun : public ::testing::Test {
 protected:
  PortDescriptionRun() {
    device.Config().command.maker = "INGENICO";  // stops after identification
    os.AddPort("COM1", nullptr);
    os.AddPort("COM3", &device);
  }

  std::vector<std::string> LogAtBox() const { return ui.boxes.empty() ? std::vector<std::string>{} : ui.boxes[0].memo; }

  platform::SimPlatform os;
  sim::PinpadDevice device;
  testing_ui::RecordingUi ui{os};
};

// After detection the pinpad's adapter gets a line of its own, after the specified one; the
// record of the run carries the same description.
TEST_F(PortDescriptionRun, TheLogNamesTheAdapterOfThePinpadsPort) {
  os.SetDescription("COM3", Ftdi());
  app::Correction correction(os, ui);
  EXPECT_EQ(correction.Run(), app::Outcome::kStopped);
  const std::vector<std::string> log = LogAtBox();
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[0], "Procurando o pinpad nas portas: COM1, COM3");
  EXPECT_EQ(log[1], std::string(texts::kDetectedLine) + "COM3");
  EXPECT_EQ(log[2], "Adaptador da porta COM3: FTDI FT232R USB UART, ftdi_sio, USB 0403:6001, nº de série A50285BI");
  EXPECT_EQ(correction.PortDescriptionText(), "FTDI FT232R USB UART, ftdi_sio, USB 0403:6001, nº de série A50285BI");

  app::RunResult result;
  result.portDescription = correction.PortDescriptionText();
  EXPECT_EQ(app::ToRecord(result).portDescription, correction.PortDescriptionText());
}

// The search's first line names the ports and is shown (a pass of the window's messages)
// before the probe waits, so the window is never blank while it does.
TEST_F(PortDescriptionRun, TheSearchLineIsShownBeforeTheProbeWaits) {
  device.Config().command.maker = "VERIFONE";
  std::vector<std::string> shownBeforeProbe;
  bool probing = false;
  os.SetOnSleep([&](std::uint32_t) {
    if (!probing) shownBeforeProbe = ui.lastLineAt;
    probing = true;
  });
  os.SetHeldByOther("COM3", true);  // nothing answers: the whole probe is waited out
  app::Correction correction(os, ui);
  EXPECT_EQ(correction.Run(), app::Outcome::kStopped);
  ASSERT_FALSE(shownBeforeProbe.empty());
  EXPECT_EQ(shownBeforeProbe.back(), "Procurando o pinpad nas portas: COM1, COM3");
}

// A port the system says nothing of gets no adapter line.
TEST_F(PortDescriptionRun, NoLineWhereTheSystemTellsNothing) {
  app::Correction correction(os, ui);
  EXPECT_EQ(correction.Run(), app::Outcome::kStopped);
  for (const std::string& line : LogAtBox()) EXPECT_EQ(line.rfind(texts::kAdapterLine, 0), std::string::npos) << line;
  EXPECT_EQ(correction.PortDescriptionText(), "");
}

// The pinpad's port taken by another program between detection and opening: the box keeps
// the system's text and adds the program that holds the port, where the system names it.
TEST_F(PortDescriptionRun, TheBoxOfABusyPortNamesItsHolder) {
  for (const bool named : {false, true}) {
    SCOPED_TRACE(named ? "holder named" : "holder unknown");
    os.SetHeldByOther("COM3", false);
    os.SetHolder("COM3", named ? std::optional<platform::PortHolder>(platform::PortHolder{"pdv", 4321}) : std::nullopt);
    os.SetOnSleep([this](std::uint32_t) { os.SetHeldByOther("COM3", true); });
    testing_ui::RecordingUi run(os);
    app::Correction correction(os, run);
    EXPECT_EQ(correction.Run(), app::Outcome::kStopped);
    os.SetOnSleep(nullptr);
    ASSERT_EQ(run.boxes.size(), 1u);
    EXPECT_EQ(run.boxes[0].title, texts::kOpenErrorTitle);
    // The cause in the operator's words, the system's text, then who holds the port.
    const std::string cause = std::string(texts::kInUseCause) + " " + texts::kSystemTextPrefix + "Acesso negado";
    EXPECT_EQ(run.boxes[0].text, named ? cause + "\nA porta COM3 está em uso por pdv (PID 4321)" : cause);
    ASSERT_TRUE(run.boxes[0].notice.system.has_value());
    EXPECT_EQ(run.boxes[0].notice.system->text, "Acesso negado") << "the system's own text stays as it was";
  }
}

}  // namespace

// A port the operator named that is not there: plug the pinpad in again, and the port of the
// same kind on a USB device that is there now, by its stable name where the system keeps one.
TEST(VanishedPort, SaysToPlugInAgainAndWhereTheAdapterMayBeNow) {
  platform::PortDescription uart;
  uart.driver = "serial8250";
  platform::PortDescription other = Ftdi();
  other.serialNumber = "B7";
  platform::PortDescription acm;
  acm.driver = "cdc_acm";
  acm.usbVendorId = "11ca";
  acm.usbProductId = "0219";
  struct Present {
    std::string port;
    platform::PortDescription description;
    std::string stable;
  };
  struct Case {
    const char* what;
    std::string vanished;
    std::vector<Present> present;
    std::string after;  // what follows kPlugInAgainHint
  };
  const std::string ftdi = "FTDI FT232R USB UART, ftdi_sio, USB 0403:6001, nº de série A50285BI";
  const Case cases[] = {
      {"nothing else there", "/dev/ttyUSB0", {{"/dev/ttyS0", uart, ""}}, ""},
      {"back under the next number",
       "/dev/ttyUSB0",
       {{"/dev/ttyS0", uart, ""}, {"/dev/ttyUSB1", Ftdi(), ""}},
       std::string(texts::kCameBackOnOne) + "/dev/ttyUSB1 (" + ftdi + ")" + texts::kGiveThatPort + "/dev/ttyUSB1."},
      {"back, with its stable name given",
       "/dev/ttyUSB0",
       {{"/dev/ttyUSB1", Ftdi(), "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"}},
       std::string(texts::kCameBackOnOne) + "/dev/ttyUSB1 (" + ftdi + ")" + texts::kGiveThatPort +
           "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0."},
      {"two adapters: both named, neither given",
       "/dev/ttyUSB0",
       {{"/dev/ttyUSB1", Ftdi(), ""}, {"/dev/ttyUSB2", other, ""}},
       std::string(texts::kCameBackOnSeveral) + "/dev/ttyUSB1 (" + ftdi + "), /dev/ttyUSB2 (" +
           "FTDI FT232R USB UART, ftdi_sio, USB 0403:6001, nº de série B7)."},
      {"another kind of port", "/dev/ttyUSB0", {{"/dev/ttyACM0", acm, ""}}, ""},
      {"a stable name is one device's",
       "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1-if00-port0",
       {{"/dev/ttyUSB1", Ftdi(), ""}},
       ""},
      {"Windows numbers its ports too",
       "COM5",
       {{"COM1", platform::PortDescription{}, ""}, {"COM7", Ftdi(), ""}},
       std::string(texts::kCameBackOnOne) + "COM7 (" + ftdi + ")" + texts::kGiveThatPort + "COM7."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    platform::SimPlatform os;
    for (const Present& p : c.present) {
      os.AddPort(p.port, nullptr);
      os.SetDescription(p.port, p.description);
      os.SetStableName(p.port, p.stable);
    }
    EXPECT_EQ(app::VanishedPortHint(os, c.vanished), texts::kPlugInAgainHint + c.after);
  }
}

// The run given such a port ends as for a port that would not open, with that hint.
TEST(VanishedPort, TheRunGivenItEndsWithTheHint) {
  platform::SimPlatform os;
  sim::PinpadDevice device;
  os.AddPort("/dev/ttyUSB1", &device);
  os.SetDescription("/dev/ttyUSB1", Ftdi());
  testing_ui::RecordingUi ui(os);
  app::CorrectionOptions options;
  options.port = "/dev/ttyUSB0";
  options.portGiven = true;
  app::Correction correction(os, ui, options);
  EXPECT_EQ(correction.Run(), app::Outcome::kStopped);
  EXPECT_EQ(correction.Reason(), app::EndReason::kPortError);
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].notice.kind, app::NoticeKind::kOpenError);
  EXPECT_EQ(ui.boxes[0].notice.hint, app::VanishedPortHint(os, "/dev/ttyUSB0"));
  EXPECT_NE(ui.boxes[0].notice.hint.find("/dev/ttyUSB1"), std::string::npos);
}
