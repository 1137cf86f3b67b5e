// TPortaSerial's reports of failure in virtual time: settings the driver refuses, and a
// device that goes away told apart from one with nothing to say.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "sim/sim_platform.h"
#include "serial/serial.h"

namespace {

constexpr const char* kPort = "COM4";

TPortaSerial OpenAt(platform::SimPlatform& os, std::int32_t baud) {
  TPortaSerial port(os);
  port.Port = kPort;
  port.BaudRate = baud;
  return port;
}

TEST(SerialPort, RefusedSettingsFailTheOpenAndLetThePortGo) {
  platform::SimPlatform os;
  os.AddPort(kPort, nullptr);
  os.SetConfigureError(kPort, platform::SimPlatform::kErrorInvalidParameter);
  TPortaSerial port = OpenAt(os, 460800);
  EXPECT_FALSE(port.Open());
  EXPECT_EQ(port.Handle, platform::kInvalidHandle);
  EXPECT_EQ(os.LastError(), platform::SimPlatform::kErrorInvalidParameter) << "the close must not overwrite it";
  EXPECT_FALSE(os.IsOpen(kPort));
  EXPECT_FALSE(port.Gone());

  os.SetConfigureError(kPort, 0);
  TPortaSerial again = OpenAt(os, 460800);
  EXPECT_TRUE(again.Open());
  EXPECT_EQ(os.BaudRate(kPort), 460800u);
  again.Close();
}

TEST(SerialPort, AnUnpluggedDeviceIsGoneASilentOneIsNot) {
  struct Case {
    const char* what;
    std::function<void(platform::SimPlatform&)> act;
    bool gone;
    std::uint32_t readable;
  };
  const Case cases[] = {
      {"silent device", [](platform::SimPlatform&) {}, false, 0},
      {"device with bytes waiting", [](platform::SimPlatform& os) { os.Inject(kPort, "abc"); }, false, 3},
      {"bytes still on their way", [](platform::SimPlatform& os) { os.Inject(kPort, "abc", 50); }, false, 0},
      {"unplugged device", [](platform::SimPlatform& os) { os.SetUnplugged(kPort, true); }, true, 0},
      {"unplugged after sending: what it sent is lost with the driver",
       [](platform::SimPlatform& os) {
         os.Inject(kPort, "abc");
         os.SetUnplugged(kPort, true);
       },
       true, 0},
  };
  for (const Case& c : cases) {
    platform::SimPlatform os;
    os.AddPort(kPort, nullptr);
    TPortaSerial port = OpenAt(os, 19200);
    ASSERT_TRUE(port.Open()) << c.what;
    c.act(os);
    char buffer[8];
    EXPECT_EQ(port.Read(buffer, sizeof buffer), c.readable) << c.what;
    EXPECT_EQ(port.Gone(), c.gone) << c.what;
    if (c.gone) {
      EXPECT_EQ(os.LastError(), platform::SimPlatform::kErrorBadCommand) << c.what;
      EXPECT_EQ(port.Write("x"), 0u) << c.what;
    }
    port.Close();
  }
}

}  // namespace
