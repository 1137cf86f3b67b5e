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
      {.what = "device with bytes waiting",
       .act = [](platform::SimPlatform& os) { os.Inject(kPort, "abc"); },
       .gone = false,
       .readable = 3},
      {.what = "bytes still on their way",
       .act = [](platform::SimPlatform& os) { os.Inject(kPort, "abc", 50); },
       .gone = false,
       .readable = 0},
      {.what = "unplugged device",
       .act = [](platform::SimPlatform& os) { os.SetUnplugged(kPort, true); },
       .gone = true,
       .readable = 0},
      {.what = "unplugged after sending: what it sent is lost with the driver",
       .act =
           [](platform::SimPlatform& os) {
             os.Inject(kPort, "abc");
             os.SetUnplugged(kPort, true);
           },
       .gone = true,
       .readable = 0},
  };
  for (const Case& c : cases) {
    platform::SimPlatform os;
    os.AddPort(kPort, nullptr);
    TPortaSerial port = UnopenedPort(os, 19200);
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

namespace {

// A wait for input ends the moment the first byte arrives or at its limit, whichever comes
// first, on the virtual clock: a byte due exactly at the limit is late, as it is for the
// loops that look and then see the time is up. An unplugged device ends it at once.
TEST(SerialPort, AWaitForInputEndsAtTheFirstByteOrItsLimit) {
  struct Case {
    const char* what = "";
    std::uint32_t byteAtMs = 0;  // when "ab" becomes readable
    std::uint32_t limitMs = 0;
    bool unplugged = false;
    std::string read{};
    std::uint32_t endsAtMs = 0;
  };
  const Case cases[] = {
      {.what = "already waiting", .byteAtMs = 0, .limitMs = 100, .read = "ab", .endsAtMs = 0},
      {.what = "between two steps of the old polling", .byteAtMs = 37, .limitMs = 100, .read = "ab", .endsAtMs = 37},
      {.what = "one before the limit", .byteAtMs = 99, .limitMs = 100, .read = "ab", .endsAtMs = 99},
      {.what = "at the limit is late", .byteAtMs = 100, .limitMs = 100, .read = "", .endsAtMs = 100},
      {.what = "a limit of 0 only looks", .byteAtMs = 5, .limitMs = 0, .read = "", .endsAtMs = 0},
      {.what = "an unplugged device ends it at once",
       .byteAtMs = 5,
       .limitMs = 100,
       .unplugged = true,
       .read = "",
       .endsAtMs = 0},
  };
  for (const Case& c : cases) {
    for (const bool keep : {false, true}) {
      platform::SimPlatform os;
      os.AddPort(kPort, nullptr);
      TPortaSerial port = UnopenedPort(os, 19200);
      ASSERT_TRUE(port.Open());
      os.Inject(kPort, "ab", c.byteAtMs);
      if (c.unplugged) os.SetUnplugged(kPort, true);
      const std::uint32_t start = os.TickCount();
      std::string read;
      if (keep) {
        // WaitInput takes nothing the caller can lose: the bytes are read after it.
        if (port.WaitInput(c.limitMs)) read = port.TakeQueued();
      } else {
        char buffer[8];
        read.assign(buffer, port.ReadWithin(buffer, sizeof buffer, c.limitMs));
      }
      EXPECT_EQ(read, c.read) << c.what << (keep ? " (WaitInput)" : " (ReadWithin)");
      EXPECT_EQ(platform::ElapsedMs(start, os.TickCount()), c.endsAtMs) << c.what;
      port.Close();
    }
  }
}

// Bytes a wait read ahead are still the ones in front: Read takes them first, and a write
// that counts what waited before it counts them too, so they are never taken for its answer.
TEST(SerialPort, BytesAWaitReadAheadComeFirstAndCountAsQueuedBeforeAWrite) {
  platform::SimPlatform os;
  os.AddPort(kPort, nullptr);
  TPortaSerial port = UnopenedPort(os, 19200);
  ASSERT_TRUE(port.Open());
  os.Inject(kPort, "xy");
  ASSERT_TRUE(port.WaitInput(10));
  os.Inject(kPort, "z");
  std::uint32_t queuedBefore = 0;
  port.WriteHoldingLast("packet", queuedBefore);
  EXPECT_EQ(queuedBefore, 3u);
  char first = 0;
  ASSERT_EQ(port.Read(&first, 1), 1u);
  EXPECT_EQ(first, 'x');
  EXPECT_EQ(port.TakeQueued(), "yz");
  port.Close();
}

}  // namespace
