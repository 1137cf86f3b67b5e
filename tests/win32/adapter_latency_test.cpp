// An FTDI adapter's latency timer read from the device parameters, as Windows keeps them,
// in a registry tree of the test's own (run under Wine, or Windows).
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/win32/adapter_latency.h"
#include "platform/win32/win32_platform.h"
#include "platform/win32/windows_api.h"
#include "tests/win32/test_registry.h"

namespace {

class FtdiBus : public ::testing::Test {
 protected:
  const std::string kBus = testreg::Key("FTDIBUS");

  void SetUp() override { testreg::RemoveTree(); }
  void TearDown() override { testreg::RemoveTree(); }

  // One device instance's parameters: its port name and, when given, its timer.
  void AddDevice(const std::string& device, const std::string& instance, const std::string& portName,
                 std::optional<DWORD> latencyMs) {
    const std::string path = std::string(kBus) + "\\" + device + "\\" + instance + "\\Device Parameters";
    HKEY key = nullptr;
    // Creates the missing parent keys too, so a test needs no setup for the bus or the device.
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // The size of a REG_SZ value includes the terminating null, hence the + 1.
    RegSetValueExA(key, "PortName", 0, REG_SZ, reinterpret_cast<const BYTE*>(portName.c_str()),
                   static_cast<DWORD>(portName.size() + 1));
    // Without a timer the value is left out altogether, not written as 0; COM9 below relies on
    // this.
    if (latencyMs) {
      RegSetValueExA(key, "LatencyTimer", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&*latencyMs), sizeof(DWORD));
    }
    RegCloseKey(key);
  }
};

TEST_F(FtdiBus, TheTimerOfTheDeviceThatHasThePort) {
  AddDevice("VID_0403+PID_6001+A1B2C3D4A", "0000", "COM7", 16);
  AddDevice("VID_0403+PID_6015+DN01ABCDA", "0000", "COM8", 1);
  AddDevice("VID_0403+PID_6010+FT1234A", "0000", "COM9", std::nullopt);
  AddDevice("VID_0403+PID_6010+FT1234A", "0001", "COM12", 32);  // a second port of the same chip
  struct Case {
    const char* port;
    std::optional<std::uint32_t> expected;
  };
  for (const Case& c : {Case{"COM7", 16}, Case{"com7", 16}, Case{"\\\\.\\COM7", 16}, Case{"COM8", 1}, Case{"COM12", 32},
                        Case{"COM1", std::nullopt}, Case{"COM9", std::nullopt}, Case{"COM", std::nullopt},
                        Case{"COM70", std::nullopt}}) {
    EXPECT_EQ(platform::FtdiLatencyTimerMs(kBus, c.port), c.expected) << c.port;
  }
}

TEST_F(FtdiBus, NoFtdiDeviceEverInstalled) { EXPECT_EQ(platform::FtdiLatencyTimerMs(kBus, "COM7"), std::nullopt); }

TEST_F(FtdiBus, ThePlatformTellsItToTheFlow) {
  AddDevice("VID_0403+PID_6001+A1B2C3D4A", "0000", "COM7", 16);
  platform::Win32Platform os;
  // Points the platform at the test's tree, so the adapters of the machine running the test play
  // no part.
  os.SetFtdiBusKey(kBus);
  EXPECT_EQ(os.AdapterLatencyMs("COM7"), std::optional<std::uint32_t>(16));
  EXPECT_EQ(os.AdapterLatencyMs("COM3"), std::nullopt);
}

}  // namespace
