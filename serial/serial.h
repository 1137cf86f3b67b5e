// The one object through which the program touches a serial line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

class TPortaSerial {
 public:
  explicit TPortaSerial(platform::Platform& os) : os_(os) {}

  platform::PortHandle Handle = platform::kInvalidHandle;
  char Parity = 'N';
  std::int32_t BaudRate = 0;
  std::int32_t ByteSize = 8;
  std::int32_t StopBits = 1;
  std::string Port;

  // Names the port and sets the framing every pinpad line uses, in both of its modes:
  // baud, 8 data bits, no parity, one stop bit.
  void Use8N1(const std::string& port, std::int32_t baud) {
    Port = port;
    BaudRate = baud;
    ByteSize = 8;
    Parity = 'N';
    StopBits = 1;
  }
  // Opens Port exclusively and applies the line settings. False when the port will not
  // open or the driver does not take the settings (refuses the speed, or keeps another:
  // SpeedRefused tells); the port is then closed again and the system's reason is in
  // Os().LastError().
  bool Open();
  // Returns the count the system reports as written; blocks at most the write time-out.
  std::uint32_t Write(const void* bytes, std::uint32_t count);
  std::uint32_t Write(const std::string& bytes) {
    return Write(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
  }
  // The same, blocking at most limitMs.
  std::uint32_t WriteWithin(const void* bytes, std::uint32_t count, std::uint32_t limitMs);
  // Changes the speed of the open port in place: the port is never let go, so no other
  // program can take it between two speeds, and bytes already written leave at the old one.
  // False when the driver does not take the speed (the reason is in Os().LastError());
  // the line may then run at another one.
  bool SetSpeed(std::int32_t baudRate);
  // How TrySpeed went.
  enum class SpeedTrial {
    kTaken,    // the driver makes the speed
    kRefused,  // it refused it or kept another: this port cannot carry it
    kFailed,   // the port failed (gone, say), or would not go back to BaudRate
  };
  // Asks the open port for baudRate, reads back what its driver made of it, and sets the
  // port back to BaudRate, all before the call returns. Nothing is written meanwhile, so
  // the device on the line notices nothing: a port is found unable to carry a speed before
  // the device is told to change to it. With kFailed the reason is in Os().LastError().
  SpeedTrial TrySpeed(std::int32_t baudRate);
  // After Open, SetSpeed or TrySpeed failed: true when the port worked but its driver would
  // not make the speed asked for (it refused it, or kept another), as opposed to a port
  // that failed. The port cannot carry that speed.
  bool SpeedRefused() const { return speedRefused_; }
  // With SpeedRefused: the highest speed the system said the port runs at; empty when it
  // did not say.
  const std::optional<std::uint32_t>& SpeedLimit() const { return speedLimit_; }
  // Copies what is already queued, at most maxCount bytes; never waits. 0 when nothing
  // waits or the read failed.
  std::uint32_t Read(void* buffer, std::uint32_t maxCount);
  // Waits until a byte is there or limitMs pass, then reads as Read does: the wait wakes
  // as the byte arrives (Platform::ReadPortWithin). 0 when nothing came in time, or at once
  // on a port whose device has gone (Gone tells).
  std::uint32_t ReadWithin(void* buffer, std::uint32_t maxCount, std::uint32_t limitMs);
  // Waits the same way without taking anything: true when input waits to be read. What the
  // wait brought is kept here and read first by every read after it.
  bool WaitInput(std::uint32_t limitMs);
  // Takes what is queued at this moment, at most maxCount bytes, and no more: a line that
  // never stops sending cannot hold the caller here.
  std::string TakeQueued(std::uint32_t maxCount = 0xFFFFFFFFu);
  // Writes the bytes, the last one only once the others have left the driver; queuedBefore
  // is how many bytes were waiting to be read then (see Platform::WritePortHoldingLast).
  std::uint32_t WriteHoldingLast(const std::string& bytes, std::uint32_t& queuedBefore);
  // True when the device behind the open port has gone (unplugged, hung up): unlike a Read
  // that finds nothing waiting, nothing more will ever come. The system's reason is then in
  // Os().LastError(). False for a port that failed to open.
  bool Gone();
  // Closes Handle, which keeps its value.
  void Close();

  // Appends the name of every serial port of the system to the list.
  static void ListPorts(platform::Platform& os, std::vector<std::string>& list);

  platform::Platform& Os() const { return os_; }

 private:
  platform::LineSettings Settings() const;
  // Applies Settings() to the open port, and when they do not take, finds out whether the
  // speed is why (SpeedRefused).
  bool Configure();

  // Copies up to maxCount bytes of held_ to buffer and drops them from it.
  std::uint32_t TakeHeld(void* buffer, std::uint32_t maxCount);

  platform::Platform& os_;
  // Bytes a wait for input read from the driver and nobody has taken yet: they came before
  // anything still in the driver's queue.
  std::string held_;
  bool speedRefused_ = false;
  std::optional<std::uint32_t> speedLimit_;
};
