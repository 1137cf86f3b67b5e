// TPortaSerial's reports of failure in virtual time: settings the driver refuses, and a
// device that goes away told apart from one with nothing to say.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "sim/sim_platform.h"
#include "serial/serial.h"

namespace {

// Both tests register the port with AddPort before opening it, then drive TPortaSerial through
// Open and Close on a simulated platform. Faults and incoming bytes are set on the platform under
// the port's name, and the outcome is read from the port object and from LastError.
constexpr const char* kPort = "COM4";

// The port object for kPort at baud, not opened yet.
TPortaSerial UnopenedPort(platform::SimPlatform& os, std::int32_t baud) {
  TPortaSerial port(os);
  port.Port = kPort;
  port.BaudRate = baud;
  return port;
}

TEST(SerialPort, RefusedSettingsFailTheOpenAndLetThePortGo) {
  platform::SimPlatform os;
  os.AddPort(kPort, nullptr);
  // The port exists and only its settings are refused, so the failing open has a handle to give
  // back.
  os.SetConfigureError(kPort, platform::SimPlatform::kErrorInvalidParameter);
  TPortaSerial port = UnopenedPort(os, 460800);
  EXPECT_FALSE(port.Open());
  EXPECT_EQ(port.Handle, platform::kInvalidHandle);
  EXPECT_EQ(os.LastError(), platform::SimPlatform::kErrorInvalidParameter) << "the close must not overwrite it";
  EXPECT_FALSE(os.IsOpen(kPort));
  // A refused setting is not a lost device, although the open failed and left an error behind.
  EXPECT_FALSE(port.Gone());

  // Zero lifts the refusal, so the same 460800 that failed above now opens.
  os.SetConfigureError(kPort, 0);
  TPortaSerial again = UnopenedPort(os, 460800);
  EXPECT_TRUE(again.Open());
  EXPECT_EQ(os.BaudRate(kPort), 460800u);
  again.Close();
}

TEST(SerialPort, AnUnpluggedDeviceIsGoneASilentOneIsNot) {
  struct Case {
    const char* what = "";
    std::function<void(platform::SimPlatform&)> act{};
    bool gone = false;
    std::uint32_t readable = 0;
  };
  const Case cases[] = {
      {.what = "silent device", .act = [](platform::SimPlatform&) {}, .gone = false, .readable = 0},
      {.what = "device with bytes waiting", .act = [](platform::SimPlatform& os) { os.Inject(kPort, "abc"); },
       .gone = false, .readable = 3},
      {.what = "bytes still on their way", .act = [](platform::SimPlatform& os) { os.Inject(kPort, "abc", 50); },
       .gone = false, .readable = 0},
      {.what = "unplugged device", .act = [](platform::SimPlatform& os) { os.SetUnplugged(kPort, true); },
       .gone = true, .readable = 0},
      {.what = "unplugged after sending: what it sent is lost with the driver",
       .act =
           [](platform::SimPlatform& os) {
             // Bytes first, then the unplugging: three are waiting when the device goes, yet the
             // read must return 0.
             os.Inject(kPort, "abc");
             os.SetUnplugged(kPort, true);
           },
       .gone = true, .readable = 0},
  };
  for (const Case& c : cases) {
    platform::SimPlatform os;
    os.AddPort(kPort, nullptr);
    TPortaSerial port = UnopenedPort(os, 19200);
    ASSERT_TRUE(port.Open()) << c.what;
    c.act(os);
    char buffer[8];
    // Nothing advances virtual time after act, so "abc" injected with a delay of 50 still reads as
    // 0 bytes, and without a delay as 3.
    EXPECT_EQ(port.Read(buffer, sizeof buffer), c.readable) << c.what;
    // A read of 0 fits silent and unplugged devices alike; Gone has to tell them apart.
    EXPECT_EQ(port.Gone(), c.gone) << c.what;
    if (c.gone) {
      EXPECT_EQ(os.LastError(), platform::SimPlatform::kErrorBadCommand) << c.what;
      EXPECT_EQ(port.Write("x"), 0u) << c.what;
    }
    port.Close();
  }
}

}  // namespace
