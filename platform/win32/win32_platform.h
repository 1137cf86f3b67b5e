// Platform over the Win32 API: the comm ports, the registry's port list, the tick counter,
// and the system's error texts. The header is
// free of <windows.h> so that the code above the platform layer never sees it.
#pragma once

#include <mutex>
#include <string>

#include "platform/platform.h"
#include "platform/win32/adapter_latency.h"
#include "platform/win32/event_log.h"
#include "platform/win32/port_devices.h"
#include "platform/win32/system_dlls.h"

namespace platform {

class Win32Platform final : public Platform {
 public:
  // The registry key, under HKEY_LOCAL_MACHINE, whose values name the serial ports.
  static constexpr const char* kSerialCommKey = "HARDWARE\\DEVICEMAP\\SERIALCOMM";
  // What FormatMessageA may write, terminating zero included.
  static constexpr unsigned kErrorTextBufferBytes = 256;

  // The timer-period calls come from System32's winmm.dll; tests hand in recorders, or
  // nothing, to stand for a system without them.
  explicit Win32Platform(TimerPeriodApi timerPeriod = LoadTimerPeriodApi()) : timerPeriod_(timerPeriod) {}
  ~Win32Platform() override;
  Win32Platform(const Win32Platform&) = delete;
  Win32Platform& operator=(const Win32Platform&) = delete;

  std::uint32_t TickCount() override;
  // Sleep(0) sleeps about a millisecond (see the .cpp): the loops that sleep 0 between
  // reads must not keep a core busy.
  void Sleep(std::uint32_t ms) override;
  PortHandle OpenPort(const std::string& name) override;
  // SetCommState, then GetCommState to read back the speed the driver made.
  bool ConfigurePort(PortHandle handle, const LineSettings& settings) override;
  // GetCommState's speed.
  std::optional<std::uint32_t> LineSpeed(PortHandle handle) override;
  // From GetCommProperties (SpeedLimitOf).
  std::optional<std::uint32_t> SpeedLimit(PortHandle handle) override;
  std::uint32_t QueuedCount(PortHandle handle) override;
  std::uint32_t ReadPort(PortHandle handle, void* buffer, std::uint32_t count) override;
  // A ReadFile under comm time-outs that return as soon as a byte is there, or after the
  // limit: the driver wakes the read, no loop polls it.
  std::uint32_t ReadPortWithin(PortHandle handle, void* buffer, std::uint32_t count, std::uint32_t limitMs) override;
  // ClearCommError fails on the handle with one of the errors drivers give once their
  // device was removed (see IsDeviceGoneError).
  bool PortGone(PortHandle handle) override;
  std::uint32_t WritePort(PortHandle handle, const void* data, std::uint32_t count) override;
  std::uint32_t WritePortWithin(PortHandle handle, const void* data, std::uint32_t count,
                                std::uint32_t limitMs) override;
  // The driver's queue is watched (ClearCommError) before the last byte.
  std::uint32_t WritePortHoldingLast(PortHandle handle, const void* data, std::uint32_t count,
                                     std::uint32_t& queuedBeforeLast) override;
  void ClosePort(PortHandle handle) override;
  void ListPorts(std::vector<std::string>& names) override;
  std::uint32_t LastError() override;
  std::string ErrorText(std::uint32_t code) override;
  OpenFailure OpenFailureOf(std::uint32_t code) override;
  DateTime LocalTime() override;
  // An FTDI adapter's latency timer, from its device parameters (adapter_latency.h).
  std::optional<std::uint32_t> AdapterLatencyMs(const std::string& port) override {
    return FtdiLatencyTimerMs(ftdiBusKey_, port);
  }
  // The device manager's friendly name and hardware ID of the port's device (port_devices.h).
  PortDescription DescribePort(const std::string& port) override { return DescribeComPort(port); }
  // To the Application event log (event_log.h).
  bool WriteSystemLog(SystemLogSeverity severity, const std::string& sentence, const std::string& fields,
                      std::string& reason) override {
    return ReportApplicationEvent(severity, sentence, fields, reason);
  }

  // The port list of one registry key under HKEY_LOCAL_MACHINE; ListPorts reads
  // kSerialCommKey. Tests point it at a key they fill themselves.
  void SetSerialCommKey(std::string key) { serialCommKey_ = std::move(key); }
  // The tree of FTDI devices AdapterLatencyMs reads, under HKEY_LOCAL_MACHINE; tests fill
  // one of their own.
  void SetFtdiBusKey(std::string key) { ftdiBusKey_ = std::move(key); }

 private:
  std::string serialCommKey_ = kSerialCommKey;
  std::string ftdiBusKey_ = kFtdiBusKey;
  // Workers open and close their ports at the same time: the count and the timer period it
  // decides change together, under the lock.
  std::mutex periodMutex_;
  TimerPeriodApi timerPeriod_;
  int openPorts_ = 0;  // while non-zero, the system timer runs at 1 ms (when it can)
};

// The errors a comm handle gives once the device behind it is gone: USB serial drivers
// report a removed device as "access denied", "the device does not recognize the command",
// "a device attached to the system is not functioning", "the device is not connected" or
// "the device has been removed".
bool IsDeviceGoneError(std::uint32_t code);

// Text in the system's ANSI code page (what the ...A functions give) as UTF-8.
std::string AnsiToUtf8(const std::string& text);

}  // namespace platform
