// Low-latency mode of a serial port on Linux. Many USB-serial adapters hold the bytes they
// receive until a latency timer expires (16 ms by default on the most common chip family),
// so every one-byte acknowledgement of the download waits for the next tick; asking the
// driver for ASYNC_LOW_LATENCY makes those drivers use their shortest timer (1 ms). The
// flag belongs to the device, not to the descriptor: what is turned on at open is turned
// off again at close, so that other programs find the port as it was.
#pragma once

#include <linux/serial.h>

namespace platform {

// The two calls that read and write a port's serial settings (TIOCGSERIAL, TIOCSSERIAL).
// Each returns 0, or -1 with errno set when the port refuses, as ioctl does. Tests put a
// recorder in their place: no pseudo-terminal takes them.
class SerialInfoCalls {
 public:
  virtual ~SerialInfoCalls() = default;
  virtual int Get(int fd, serial_struct& info) = 0;
  virtual int Set(int fd, const serial_struct& info) = 0;
};

// The system's ioctls.
SerialInfoCalls& SystemSerialInfoCalls();

// Turns ASYNC_LOW_LATENCY on, every other setting kept. True only when this call turned it
// on, which obliges the caller to RestoreLatency at close. A port that refuses either call
// (a pseudo-terminal, a driver without serial settings) or already has the flag is left as
// it is: false, errno as it was.
bool RequestLowLatency(SerialInfoCalls& calls, int fd);

// Turns ASYNC_LOW_LATENCY off again. The settings are read afresh, so that what the driver
// changed while the port was open stays; a refusal is ignored (the port may have gone).
void RestoreLatency(SerialInfoCalls& calls, int fd);

// The same through the system's ioctls, async-signal-safe: for the handler that releases
// the open ports when a stop ends the program at once.
void RestoreLatencyNow(int fd);

}  // namespace platform
