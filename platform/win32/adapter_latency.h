// The latency timer of an FTDI USB-serial adapter on Windows. FTDI's driver holds the bytes
// it receives until its timer expires (16 ms unless someone changed it), so each one-byte
// acknowledgement of the download may wait that long. The timer is a value of the device's
// parameters in the registry, which any user may read and only an administrator may change:
// the program reads it and tells the operator, and changes nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// Where Windows keeps the devices of FTDI's bus driver, under HKEY_LOCAL_MACHINE: a key per
// device (vendor, product and serial number), a key per instance below it, and in that
// instance's "Device Parameters" the COM port's name ("PortName") and the timer in
// milliseconds ("LatencyTimer").
inline constexpr const char* kFtdiBusKey = "SYSTEM\\CurrentControlSet\\Enum\\FTDIBUS";

// The latency timer of the FTDI device whose port is port ("COM5", "com5" or "\\.\COM5"),
// read from the tree at busKey. Empty when no FTDI device has that port, or it has no timer
// value, or the registry cannot be read.
std::optional<std::uint32_t> FtdiLatencyTimerMs(const std::string& busKey, const std::string& port);

}  // namespace platform
