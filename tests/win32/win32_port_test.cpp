// The Win32 comm calls on a real port: under Wine, a COM port mapped to pinpad-sim's
// pseudo-terminal. correction_wine.sh runs these with PINPADFIX_TEST_PORT naming the port
// and pinpad-sim answering CAN with nine noise bytes and EOT; elsewhere they are skipped.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "platform/win32/win32_platform.h"
#include "platform/win32/windows_api.h"
#include "serial/serial.h"

namespace {

class Win32Port : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* name = std::getenv("PINPADFIX_TEST_PORT");
    if (name == nullptr || *name == '\0') GTEST_SKIP() << "no COM port with pinpad-sim behind it";
    port.Port = name;
    port.BaudRate = 19200;
  }
  void TearDown() override {
    if (port.Handle != platform::kInvalidHandle) port.Close();
  }
  HANDLE Handle() const { return reinterpret_cast<HANDLE>(port.Handle); }

  // Waits (real time) until count bytes are queued or a second has passed.
  std::uint32_t AwaitQueued(std::uint32_t count) {
    const std::uint32_t start = os.TickCount();
    while (os.QueuedCount(port.Handle) < count && platform::ElapsedMs(start, os.TickCount()) < 1000) os.Sleep(1);
    return os.QueuedCount(port.Handle);
  }

  platform::Win32Platform os;
  TPortaSerial port{os};
};

TEST_F(Win32Port, OpenSetsTheLineTheTimeoutsAndNoFlowControlAndLeavesTheRestOfTheDcb) {
  const HANDLE raw =
      CreateFileA(("\\\\.\\" + port.Port).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(raw, INVALID_HANDLE_VALUE);
  DCB before{};
  before.DCBlength = sizeof before;
  ASSERT_TRUE(GetCommState(raw, &before));
  CloseHandle(raw);

  for (std::int32_t baud : {19200, 460800}) {
    port.BaudRate = baud;
    ASSERT_TRUE(port.Open()) << baud;
    DCB after{};
    after.DCBlength = sizeof after;
    ASSERT_TRUE(GetCommState(Handle(), &after));
    EXPECT_EQ(after.BaudRate, static_cast<DWORD>(baud));
    EXPECT_EQ(after.ByteSize, 8);
    EXPECT_EQ(after.Parity, NOPARITY);
    EXPECT_EQ(after.StopBits, ONESTOPBIT);
    EXPECT_EQ(after.fOutxCtsFlow, 0u);
    EXPECT_EQ(after.fOutxDsrFlow, 0u);
    EXPECT_EQ(after.fDsrSensitivity, 0u);
    EXPECT_EQ(after.fOutX, 0u);
    EXPECT_EQ(after.fInX, 0u);
    EXPECT_EQ(after.fDtrControl, before.fDtrControl);
    EXPECT_EQ(after.fRtsControl, before.fRtsControl);
    EXPECT_EQ(after.XonChar, before.XonChar);
    EXPECT_EQ(after.XoffChar, before.XoffChar);

    COMMTIMEOUTS timeouts{};
    ASSERT_TRUE(GetCommTimeouts(Handle(), &timeouts));
    EXPECT_EQ(timeouts.ReadIntervalTimeout, MAXDWORD);
    EXPECT_EQ(timeouts.ReadTotalTimeoutMultiplier, 0u);
    EXPECT_EQ(timeouts.ReadTotalTimeoutConstant, 0u);
    EXPECT_EQ(timeouts.WriteTotalTimeoutMultiplier, 0u);
    EXPECT_EQ(timeouts.WriteTotalTimeoutConstant, platform::kWriteTimeoutMs);
    port.Close();
    port.Handle = platform::kInvalidHandle;
  }
}

// The speed is read back after SetCommState; what the port's comm properties say of its
// limits is printed, a figure of the system it runs on (Wine names a maximum of its own,
// whatever the line behind it makes).
TEST_F(Win32Port, TheSpeedIsReadBackAndThePropertiesAreWhatTheSystemSays) {
  ASSERT_TRUE(port.Open());
  for (const std::int32_t baud : {460800, 19200}) {
    ASSERT_TRUE(port.SetSpeed(baud)) << baud;
    EXPECT_EQ(os.LineSpeed(port.Handle), std::optional<std::uint32_t>(static_cast<std::uint32_t>(baud)));
  }
  EXPECT_EQ(port.TrySpeed(460800), TPortaSerial::SpeedTrial::kTaken);
  COMMPROP properties{};
  ASSERT_TRUE(GetCommProperties(Handle(), &properties));
  const std::optional<std::uint32_t> limit = os.SpeedLimit(port.Handle);
  std::printf("GetCommProperties: dwMaxBaud 0x%08lX, dwSettableBaud 0x%08lX; limit %s\n",
              static_cast<unsigned long>(properties.dwMaxBaud), static_cast<unsigned long>(properties.dwSettableBaud),
              limit ? std::to_string(*limit).c_str() : "none");
}

TEST_F(Win32Port, ReadNeverWaitsAndTakesAtMostTheMaximum) {
  ASSERT_TRUE(port.Open());
  char buffer[16];
  std::uint32_t start = os.TickCount();
  EXPECT_EQ(port.Read(buffer, sizeof buffer), 0u);
  EXPECT_LT(platform::ElapsedMs(start, os.TickCount()), 100u);

  // CAN brings nine noise bytes and EOT back from pinpad-sim.
  EXPECT_EQ(port.Write("\x18"), 1u);
  ASSERT_EQ(AwaitQueued(10), 10u);
  EXPECT_EQ(port.Read(buffer, 1), 1u);
  EXPECT_EQ(os.QueuedCount(port.Handle), 9u);
  start = os.TickCount();
  EXPECT_EQ(port.Read(buffer, sizeof buffer), 9u);
  EXPECT_EQ(buffer[8], '\x04');
  EXPECT_EQ(port.Read(buffer, sizeof buffer), 0u);
  EXPECT_LT(platform::ElapsedMs(start, os.TickCount()), 100u);
}

// What the pinpad sent before the port was opened (here its answer to the CAN of another
// handle, closed with the answer unread) is not read as an answer.
TEST_F(Win32Port, InputQueuedBeforeTheOpenIsDiscarded) {
  const HANDLE raw =
      CreateFileA(("\\\\.\\" + port.Port).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(raw, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(raw, "\x18", 1, &written, nullptr));
  COMSTAT status{};
  DWORD errors = 0;
  for (int i = 0; i < 1000 && status.cbInQue < 10; ++i) {
    ::Sleep(1);
    ClearCommError(raw, &errors, &status);
  }
  ASSERT_EQ(status.cbInQue, 10u);
  CloseHandle(raw);

  ASSERT_TRUE(port.Open());
  EXPECT_EQ(os.QueuedCount(port.Handle), 0u);
}

// A PC whose winmm.dll is missing or lacks the calls: the exchange is the same, only the
// sleeps between reads may be coarser.
TEST_F(Win32Port, AnExchangeWithoutTheTimerPeriodCalls) {
  platform::Win32Platform bare{platform::TimerPeriodApi{}};
  TPortaSerial other(bare);
  other.Port = port.Port;
  other.BaudRate = 19200;
  ASSERT_TRUE(other.Open());
  EXPECT_EQ(other.Write("\x18"), 1u);
  const std::uint32_t start = bare.TickCount();
  while (bare.QueuedCount(other.Handle) < 10 && platform::ElapsedMs(start, bare.TickCount()) < 1000) bare.Sleep(0);
  char buffer[16];
  ASSERT_EQ(other.Read(buffer, sizeof buffer), 10u);
  EXPECT_EQ(buffer[9], '\x04');
  other.Close();
}

TEST_F(Win32Port, ASecondOpenOfAHeldPort) {
  ASSERT_TRUE(port.Open());
  TPortaSerial second(os);
  second.Port = port.Port;
  second.BaudRate = 19200;
  const bool opened = second.Open();
  if (opened) second.Close();
  const bool underWine = GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr;
  if (opened && underWine) {
    GTEST_SKIP() << "Wine does not refuse a second CreateFileA of a COM port opened without "
                    "sharing, as Windows does: \"port busy\" cannot be tested under Wine";
  }
  EXPECT_FALSE(opened);
  EXPECT_EQ(second.Handle, platform::kInvalidHandle);
  EXPECT_EQ(os.LastError(), static_cast<std::uint32_t>(ERROR_ACCESS_DENIED));
}

}  // namespace
