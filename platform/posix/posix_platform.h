// Platform over POSIX termios, for Linux point-of-sale machines and for the tests that run
// against pinpad-sim on a pseudo-terminal.
#pragma once

#include <termios.h>

#include <map>
#include <mutex>
#include <thread>

#include "platform/platform.h"
#include "platform/posix/low_latency.h"

namespace platform {

class PosixPlatform final : public Platform {
 public:
  // Environment variable with extra device paths (colon-separated) that ListPorts appends:
  // the way a simulated pinpad on a pseudo-terminal is found.
  static constexpr const char* kExtraPortsVariable = "PINPAD_PORTS";
  // Environment variable naming another sysfs tty folder to list ports from: tests point it
  // at an empty place so that they never open the machine's own serial ports.
  static constexpr const char* kSysClassTtyVariable = "PINPAD_SYS_CLASS_TTY";

  PosixPlatform();

  std::uint32_t TickCount() override;
  void Sleep(std::uint32_t ms) override;
  PortHandle OpenPort(const std::string& name) override;
  bool ConfigurePort(PortHandle handle, const LineSettings& settings) override;
  // The kernel's exact figure for the tty (line_speed.h), or the standard speed its termios
  // names.
  std::optional<std::uint32_t> LineSpeed(PortHandle handle) override;
  // A UART's base rate (TIOCGSERIAL's baud_base); empty for other drivers.
  std::optional<std::uint32_t> SpeedLimit(PortHandle handle) override;
  std::uint32_t QueuedCount(PortHandle handle) override;
  std::uint32_t ReadPort(PortHandle handle, void* buffer, std::uint32_t count) override;
  // poll on the one descriptor, then read: no table of ports is looked at.
  std::uint32_t ReadPortWithin(PortHandle handle, void* buffer, std::uint32_t count, std::uint32_t limitMs) override;
  // A hang-up or error condition on the descriptor (poll), which is how a tty tells that
  // its device went away; reads then fail with EIO.
  bool PortGone(PortHandle handle) override;
  std::uint32_t WritePort(PortHandle handle, const void* data, std::uint32_t count) override;
  std::uint32_t WritePortWithin(PortHandle handle, const void* data, std::uint32_t count,
                                std::uint32_t limitMs) override;
  // The driver's queue is watched (TIOCOUTQ) before the last byte.
  std::uint32_t WritePortHoldingLast(PortHandle handle, const void* data, std::uint32_t count,
                                     std::uint32_t& queuedBeforeLast) override;
  void ClosePort(PortHandle handle) override;
  void ListPorts(std::vector<std::string>& names) override;
  std::uint32_t LastError() override;
  std::string ErrorText(std::uint32_t code) override;
  OpenFailure OpenFailureOf(std::uint32_t code) override;
  DateTime LocalTime() override;
  // 0 for a pseudo-terminal; 1 for a port whose driver has low-latency mode on (turned on at
  // open, see low_latency.h); empty otherwise (an adapter's timer this layer cannot read).
  std::optional<std::uint32_t> InputHoldMs(PortHandle handle, const std::string& port) override;
  // From sysfs: the driver of the port's device and, for a USB adapter, the IDs and strings of
  // the USB device above it. A port given by a link (/dev/serial/by-id/...) is described as
  // the tty it leads to.
  PortDescription DescribePort(const std::string& port) override;
  // The link in the by-id folder (/dev/serial/by-id) that leads to the port's device.
  std::string StableName(const std::string& port) override;
  // The first other process whose open files (/proc/PID/fd) include the port's device. Only
  // this user's processes can be looked at, unless the program runs as root.
  std::optional<PortHolder> HolderOf(const std::string& port) override;
  // Through syslog(3) (system_log.h).
  bool WriteSystemLog(SystemLogSeverity severity, const std::string& sentence, const std::string& fields,
                      std::string& reason) override;

  // How many open ports this thread's zero sleep waits on: those this thread opened. Several
  // workers share one platform, each with its own pinpad; a byte for one must not wake the
  // others.
  std::size_t PortsWatchedBySleep();

  // The sysfs tree ListPorts and DescribePort read; tests point it at a fake tree.
  void SetSysClassTty(std::string path) { sysClassTty_ = std::move(path); }
  // The folder of stable links StableName looks in; tests point it at one of their own.
  void SetSerialById(std::string path) { serialById_ = std::move(path); }
  // The calls that ask a port for low-latency mode at open and put it back at close; tests
  // hand in a recorder. Set before any port is opened.
  void SetSerialInfoCalls(SerialInfoCalls& calls) { serialInfo_ = &calls; }

 private:
  void Fail(int error);
  void Drain(int fd, std::uint32_t limitMs);

  std::vector<int> OwnPorts();

  // An open port: the thread whose zero sleep watches it, and the settings it had when it
  // was opened, put back at close.
  struct PortState {
    std::thread::id owner;
    termios saved{};
    bool published = false;   // also in the table a stop's handler reads
    std::string path;         // as opened: exclusive mode may have to be lifted through it
    bool lowLatency = false;  // turned on at open, turned off at close
  };
  std::mutex mutex_;  // guards openFds_: workers open and close ports at the same time
  std::map<int, PortState> openFds_;
  std::string sysClassTty_ = "/sys/class/tty";
  std::string serialById_ = "/dev/serial/by-id";
  SerialInfoCalls* serialInfo_ = &SystemSerialInfoCalls();
};

}  // namespace platform
