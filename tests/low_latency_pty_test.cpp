// Low-latency mode through the POSIX platform: asked for when a port opens, taken back when
// it closes, and a port that refuses it (a pseudo-terminal) used as it is. The ioctls go
// through a recorder: no pseudo-terminal takes them, and a real adapter is not at hand.
#include <gtest/gtest.h>
#include <linux/serial.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/posix/low_latency.h"
#include "platform/posix/posix_platform.h"
#include "tests/pty_helpers.h"

namespace {

constexpr int kLowLatency = static_cast<int>(ASYNC_LOW_LATENCY);
constexpr int kSkipTest = static_cast<int>(ASYNC_SKIP_TEST);  // any other flag a driver may hold

// A port's serial settings as a driver keeps them, with every call it was given.
class SerialInfoRecorder final : public platform::SerialInfoCalls {
 public:
  int flags = 0;
  int type = PORT_UNKNOWN;  // what the driver says the port is (PORT_16550A for a UART)
  int baudBase = 0;
  int getError = 0;       // non-zero: TIOCGSERIAL is refused with this errno
  int setError = 0;       // non-zero: TIOCSSERIAL is refused with this errno
  std::vector<int> sets;  // the flags of every TIOCSSERIAL asked for, refused or not

  int Get(int, serial_struct& info) override {
    if (getError != 0) return Refuse(getError);
    info = serial_struct{};
    info.flags = flags;
    info.type = type;
    info.baud_base = baudBase;
    info.xmit_fifo_size = 62;
    return 0;
  }
  int Set(int, const serial_struct& info) override {
    sets.push_back(info.flags);
    EXPECT_EQ(info.xmit_fifo_size, 62) << "the other settings go back as they were read";
    if (setError != 0) return Refuse(setError);
    flags = info.flags;
    return 0;
  }

 private:
  static int Refuse(int error) {
    errno = error;
    return -1;
  }
};

TEST(LowLatency, AskedForAtOpenAndTakenBackAtClose) {
  struct Case {
    const char* name;
    int flagsBefore;
    int getError;
    int setError;
    std::vector<int> setsWhileOpen;
    int flagsWhileOpen;
    std::vector<int> setsAfterClose;
    // What the port may hold back while open (InputHoldMs): a millisecond in low-latency
    // mode; otherwise nothing, this being a pseudo-terminal.
    std::uint32_t holdWhileOpen;
  };
  const std::vector<Case> cases = {
      {"adapter that takes it", 0, 0, 0, {kLowLatency}, kLowLatency, {kLowLatency, 0}, 1},
      {"other flags are kept",
       kSkipTest,
       0,
       0,
       {kSkipTest | kLowLatency},
       kSkipTest | kLowLatency,
       {kSkipTest | kLowLatency, kSkipTest},
       1},
      {"already in low-latency mode: left alone", kLowLatency, 0, 0, {}, kLowLatency, {}, 1},
      {"no serial settings (a pseudo-terminal)", 0, ENOTTY, 0, {}, 0, {}, 0},
      {"driver refuses the change", 0, 0, EPERM, {kLowLatency}, 0, {kLowLatency}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_pty::Pty pty;
    SerialInfoRecorder driver;
    driver.flags = c.flagsBefore;
    driver.getError = c.getError;
    driver.setError = c.setError;
    platform::PosixPlatform os;
    os.SetSerialInfoCalls(driver);

    const platform::PortHandle handle = os.OpenPort(pty.Path());
    ASSERT_NE(handle, platform::kInvalidHandle) << "a refusal never costs the port";
    EXPECT_EQ(driver.sets, c.setsWhileOpen);
    EXPECT_EQ(driver.flags, c.flagsWhileOpen);
    EXPECT_EQ(os.InputHoldMs(handle, pty.Path()), std::optional<std::uint32_t>(c.holdWhileOpen));
    // The port works as any other.
    EXPECT_TRUE(os.ConfigurePort(handle, platform::LineSettings{19200, 8, 0, 0}));
    EXPECT_EQ(os.WritePort(handle, "x", 1), 1u);
    EXPECT_EQ(pty.Receive(), "x");

    os.ClosePort(handle);
    EXPECT_EQ(driver.sets, c.setsAfterClose);
    EXPECT_EQ(driver.flags, c.flagsBefore) << "the port is left as it was found";
  }
}

// The speed is read back from the kernel after every change, and a UART's limit is its
// base rate; another driver's figure in the same field (a modem-class device puts its current
// speed there) is no limit.
TEST(PortSpeedPty, TheSpeedIsReadBackAndOnlyAUartTellsItsLimit) {
  struct Case {
    const char* what;
    int type;
    int baudBase;
    std::optional<std::uint32_t> limit;
  };
  const Case cases[] = {
      {"a 16550", PORT_16550A, 115200, 115200},
      {"a driver that says nothing", PORT_UNKNOWN, 0, std::nullopt},
      {"a modem-class device at 19,200", PORT_UNKNOWN, 19200, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing_pty::Pty pty;
    SerialInfoRecorder driver;
    driver.type = c.type;
    driver.baudBase = c.baudBase;
    platform::PosixPlatform os;
    os.SetSerialInfoCalls(driver);
    const platform::PortHandle handle = os.OpenPort(pty.Path());
    ASSERT_NE(handle, platform::kInvalidHandle);
    EXPECT_EQ(os.SpeedLimit(handle), c.limit);
    for (const std::uint32_t baud : {460800u, 19200u}) {
      ASSERT_TRUE(os.ConfigurePort(handle, platform::LineSettings{baud, 8, 0, 0}));
      EXPECT_EQ(os.LineSpeed(handle), std::optional<std::uint32_t>(baud));
    }
    os.ClosePort(handle);
  }
}

TEST(LowLatency, WhatTheDriverChangedWhileOpenSurvivesTheRestore) {
  testing_pty::Pty pty;
  SerialInfoRecorder driver;
  platform::PosixPlatform os;
  os.SetSerialInfoCalls(driver);
  const platform::PortHandle handle = os.OpenPort(pty.Path());
  ASSERT_NE(handle, platform::kInvalidHandle);
  ASSERT_EQ(driver.flags, kLowLatency);
  driver.flags |= kSkipTest;  // set by someone else meanwhile
  os.ClosePort(handle);
  EXPECT_EQ(driver.flags, kSkipTest);
}

TEST(LowLatency, ARefusalLeavesErrnoAsItWas) {
  SerialInfoRecorder driver;
  driver.getError = ENOTTY;
  errno = EINTR;
  EXPECT_FALSE(platform::RequestLowLatency(driver, 0));
  EXPECT_EQ(errno, EINTR);
  driver.getError = 0;
  driver.setError = EPERM;
  EXPECT_FALSE(platform::RequestLowLatency(driver, 0));
  EXPECT_EQ(errno, EINTR);
}

}  // namespace
