// The thin operating-system layer. Everything the program needs from the system goes
// through one Platform object that is handed down from the front end: no code above this
// layer calls the operating system itself, so the same protocol code runs on Windows, on
// POSIX termios and in virtual time against a simulated pinpad. Failures are reported where
// they happen (a port that will not open or take its settings, a device that has gone) with
// the system's code in LastError. The program's own embedded files are not the system's:
// they are looked up in resources/embedded.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// Opaque handle of an open comm port. kInvalidHandle plays the part of Windows'
// INVALID_HANDLE_VALUE: it is what a failed open stores.
using PortHandle = std::intptr_t;
inline constexpr PortHandle kInvalidHandle = -1;

// Line settings in the codes of the Windows DCB: parity 0 none, 1 odd, 2 even, 3 mark,
// 4 space; stop bits 0 means one stop bit. Every implementation takes these codes so the
// serial port object computes them once, the same way on every system.
struct LineSettings {
  std::uint32_t baudRate = 0;
  std::uint8_t byteSize = 8;
  std::uint8_t parity = 0;
  std::uint8_t stopBits = 0;
};

// A calendar date and time on the local clock: month and day from 1, hour 0 to 23.
struct DateTime {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// How long a write may block before it gives up with what it managed to hand over.
inline constexpr std::uint32_t kWriteTimeoutMs = 5000;

// How far the speed a driver reports back may be from the one asked for and still count as
// taken: a UART's divisor or an adapter's clock seldom gives the exact figure (an FTDI chip
// makes 461,538 baud of 460,800, 0.16 % off), and both ends of a line tolerate a few percent.
inline constexpr std::uint32_t kSpeedTolerancePercent = 3;

// Whether a line reported at `reported` baud carries what was asked for at `asked`.
bool SpeedTaken(std::uint32_t asked, std::uint32_t reported);

// Why a port would not open, in the terms an operator can act on.
enum class OpenFailure {
  kOther,
  kInUse,         // another program holds it
  kNoPermission,  // this user may not use it
  kNotFound,      // nothing by that name (a device not plugged in yet, a path mistyped), or
                  // a node whose device has gone (unplugged)
  kNotSerial,     // the name leads to something that is no serial port (a file, another device)
};

// What the system tells about the device behind a port, so that an operator can tell the
// pinpad's adapter from the fiscal printer's. Every field is empty when the system says
// nothing of it; all are UTF-8.
struct PortDescription {
  std::string driver;       // Linux: the kernel driver (ftdi_sio, cp210x, cdc_acm, serial8250)
  std::string usbVendorId;  // Linux: the USB vendor and product IDs, four hex digits each
  std::string usbProductId;
  std::string manufacturer;  // Linux: the USB device's own strings
  std::string product;
  std::string serialNumber;
  std::string friendlyName;  // Windows: "USB Serial Port (COM5)"
  std::string hardwareId;    // Windows: the first hardware ID, "FTDIBUS\VID_0403+PID_6001+..."

  bool Empty() const {
    return driver.empty() && usbVendorId.empty() && usbProductId.empty() && manufacturer.empty() && product.empty() &&
           serialNumber.empty() && friendlyName.empty() && hardwareId.empty();
  }
};

// A process that has a port open.
// How the system's log files an entry: an information for a run that ended well, an error for
// one that did not (syslog's LOG_INFO and LOG_ERR, the Application log's information and
// error types).
enum class SystemLogSeverity { kInformation, kError };
// The longest a log service may keep a run waiting for its entry.
inline constexpr std::uint32_t kSystemLogWaitMs = 300;

struct PortHolder {
  std::string program;  // the process's name, as the system keeps it
  std::uint32_t pid = 0;
};

class Platform {
 public:
  virtual ~Platform() = default;

  // Milliseconds since some start, 32 bits, wrapping. Compare only differences taken in
  // unsigned 32-bit arithmetic (see ElapsedMs).
  virtual std::uint32_t TickCount() = 0;
  // Sleep for ms milliseconds. Sleep(0) gives up the rest of the time slice; an
  // implementation may let it block until input arrives on an open port or about a
  // millisecond passes, whichever comes first, so that polling loops never spin a core.
  virtual void Sleep(std::uint32_t ms) = 0;

  // Opens the named port exclusively for reading and writing. On failure returns
  // kInvalidHandle and leaves the reason for LastError.
  virtual PortHandle OpenPort(const std::string& name) = 0;
  // Applies the line settings and the time-outs (reads return at once with what is
  // queued, writes give up after kWriteTimeoutMs), then reads back the speed the driver
  // took (LineSpeed). False when the system refused them (a failed tcsetattr or
  // SetCommState) or when the line does not run at the speed asked for, within
  // kSpeedTolerancePercent: a driver at its limit may keep the old speed without a word,
  // as Linux's 8250 does above 115,200 baud. The reason is then in LastError (for a speed
  // kept without a word, the system's code for an invalid argument) and the port is still
  // open, at whatever speed the driver left it. On a port already configured this changes
  // the speed in place: the port stays open and held, and bytes already written leave at
  // the speed they were written at (the change waits a little for them to drain).
  virtual bool ConfigurePort(PortHandle handle, const LineSettings& settings) = 0;
  // The speed the open port's line runs at, as its driver reports it now; empty when the
  // system cannot tell (the device has gone, say). Leaves LastError as it was.
  virtual std::optional<std::uint32_t> LineSpeed(PortHandle /*handle*/) { return std::nullopt; }
  // The highest speed the system says the open port can run at (Windows: the comm
  // properties' maximum, when it names one; Linux: a UART's base rate); empty when it does
  // not say, which is no sign that the port is fast. Leaves LastError as it was.
  virtual std::optional<std::uint32_t> SpeedLimit(PortHandle /*handle*/) { return std::nullopt; }
  // Bytes waiting in the driver's input queue; 0 on any error.
  virtual std::uint32_t QueuedCount(PortHandle handle) = 0;
  // Reads up to count bytes without waiting; returns what was read, 0 on any error.
  virtual std::uint32_t ReadPort(PortHandle handle, void* buffer, std::uint32_t count) = 0;
  // Waits until input is queued or limitMs pass, whichever comes first, then reads up to
  // count bytes as ReadPort does: the waits block on the port itself and wake as its first
  // byte arrives, not at the next step of a polling loop. Returns what was read; 0 when
  // nothing came in time, on an error, or at once on a port whose device has gone (PortGone
  // tells which). A limit of 0 does not wait.
  virtual std::uint32_t ReadPortWithin(PortHandle handle, void* buffer, std::uint32_t count, std::uint32_t limitMs) = 0;
  // True when the device behind the open port has gone (unplugged, hung up), as opposed to
  // having nothing to say: nothing more will ever be read from this handle. The reason is
  // then in LastError. Bytes that came before may still be queued.
  virtual bool PortGone(PortHandle handle) = 0;
  // Writes the bytes, blocking at most kWriteTimeoutMs; returns what was written.
  virtual std::uint32_t WritePort(PortHandle handle, const void* data, std::uint32_t count) = 0;
  // The same, blocking at most limitMs: a probe of a port whose output may never drain.
  virtual std::uint32_t WritePortWithin(PortHandle handle, const void* data, std::uint32_t count,
                                        std::uint32_t limitMs) = 0;
  // Writes the bytes as WritePort does, but holds the last one back until the others have
  // left the driver, and sets queuedBeforeLast to the count of bytes waiting in the input
  // queue at that moment: the other end cannot have answered the bytes yet, so none of those
  // is an answer to them, however late the count is taken. The last byte joins the others
  // while the UART or adapter is still sending them, so no gap opens on the line. A driver
  // that never passes its bytes on (flow control, a stopped adapter) is waited for at most
  // kWriteTimeoutMs. Returns the count written.
  virtual std::uint32_t WritePortHoldingLast(PortHandle handle, const void* data, std::uint32_t count,
                                             std::uint32_t& queuedBeforeLast) = 0;
  // Puts back the line settings (and, on Windows, the time-outs) the port had when it was
  // opened, then closes it: a terminal in use by someone else that detection probed is
  // left as it was found.
  virtual void ClosePort(PortHandle handle) = 0;

  // Appends the names of the system's serial ports to names, in the system's order.
  virtual void ListPorts(std::vector<std::string>& names) = 0;

  // The code of the last failed system call of this thread, and the system's own text for
  // a code, in UTF-8, with trailing blanks, control characters and full stops cut off.
  virtual std::uint32_t LastError() = 0;
  virtual std::string ErrorText(std::uint32_t code) = 0;
  // What an error of OpenPort means for the operator: the port is held by another program,
  // this user may not use it, there is no such port, or something else. The one place a
  // system's error codes are read as such: every front end goes by this.
  virtual OpenFailure OpenFailureOf(std::uint32_t code) = 0;

  // The current local date and time (download file headers carry it).
  virtual DateTime LocalTime() = 0;

  // The latency timer, in milliseconds, of the USB-serial adapter behind the named port,
  // where the system keeps one the user can set (an FTDI adapter's device parameters on
  // Windows): the longest a reply of the pinpad may wait in the adapter. Empty when the
  // system says nothing, or the port's latency is already the lowest it can have.
  virtual std::optional<std::uint32_t> AdapterLatencyMs(const std::string& /*port*/) { return std::nullopt; }

  // The longest the driver or the adapter behind the open port (named port) may hold bytes
  // that have come in before a read can see them: 0 for a line that hands each byte on as it
  // comes (a pseudo-terminal), about 1 for a built-in UART or an adapter in low-latency
  // mode, an adapter's latency timer otherwise. Empty when the system cannot tell. By
  // default the adapter's latency timer, where the system keeps one.
  virtual std::optional<std::uint32_t> InputHoldMs(PortHandle /*handle*/, const std::string& port) {
    return AdapterLatencyMs(port);
  }

  // What the system tells about the device behind the named port (see PortDescription);
  // all empty for a port the system has no description of (a pseudo-terminal, say).
  virtual PortDescription DescribePort(const std::string& /*port*/) { return {}; }
  // A name of the same port that stays the same when its device is plugged in again under
  // another node (Linux: the /dev/serial/by-id link, made from the USB device's own
  // strings and serial number); empty where the system keeps none.
  virtual std::string StableName(const std::string& /*port*/) { return {}; }
  // Another process that has the named port open, where the system can tell (Linux: from
  // the open files of the processes this user may look at); empty otherwise. Asked after
  // an open failed with OpenFailure::kInUse.
  virtual std::optional<PortHolder> HolderOf(const std::string& /*port*/) { return std::nullopt; }

  // One entry in the system's log, under the program's name ("pinpadfix"), for the logs a
  // shop's IT already collects (Linux: a datagram to /dev/log, which journald or rsyslog
  // reads; Windows: the Application log). sentence is what a person reads, fields the run's
  // record as one JSON object of ASCII only; both already escaped by the caller. Never waits
  // for a log service more than kSystemLogWaitMs: false, with the system's reason, when it
  // did not take the entry, which is then lost and nothing else. Where there is no system
  // (the simulator, the tests) there is no entry, and nothing failed.
  virtual bool WriteSystemLog(SystemLogSeverity /*severity*/, const std::string& /*sentence*/,
                              const std::string& /*fields*/, std::string& /*reason*/) {
    return true;
  }
};

// Milliseconds from start to now on the wrapping tick counter.
inline std::uint32_t ElapsedMs(std::uint32_t start, std::uint32_t now) {
  return static_cast<std::uint32_t>(now - start);
}

// Puts back the settings of every port this process has open (through the system's
// platform, whichever object opened it), lifts its exclusive mode and closes it. Safe in a
// signal handler or a console control handler: for a program that ends at once, so that the
// next run (or any other program) finds the ports as they were.
void ReleaseOpenPortsNow();

// Cuts every trailing character of code 32 or less and every trailing full stop: system
// messages end in ".\r\n" on Windows and in a full stop in some locales.
std::string TrimSystemText(std::string text);

}  // namespace platform
