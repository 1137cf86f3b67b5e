// pinpad-sim's pseudo-terminal: the device end the host opens as its serial port, the line
// that carries the device model's bytes over it in real time, the symbolic link that
// publishes it, and the loop that serves the device until the program is stopped.
#pragma once

#include <signal.h>
#include <termios.h>
#include <time.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <ostream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sim/line.h"
#include "sim/pinpad_device.h"

namespace sim {

// Both ends of a pseudo-terminal, closed with it. Holding the device end open keeps the
// master readable between the host's opens (a read after the last close gives EIO) and
// keeps the line settings.
class Pty {
 public:
  // A raw line at speed; nothing, with the failed call reported on standard error, when
  // the system refuses.
  static std::optional<Pty> Open(speed_t speed);
  Pty(Pty&& other) noexcept;
  Pty& operator=(Pty&&) = delete;
  Pty(const Pty&) = delete;
  ~Pty();

  int Master() const { return master_; }
  // The device end's path, what the host opens.
  const std::string& Path() const { return path_; }

 private:
  Pty(int master, int slave, std::string path) : master_(master), slave_(slave), path_(std::move(path)) {}
  int master_;
  int slave_;
  std::string path_;
};

// A symbolic link to the device end (none when its path is empty), which disappears while
// the pinpad restarts, as a USB pinpad leaves the port list, and is removed on the way out.
class DeviceLink {
 public:
  DeviceLink(std::string target, std::string link) : target_(std::move(target)), link_(std::move(link)) {}
  DeviceLink(const DeviceLink&) = delete;
  DeviceLink& operator=(const DeviceLink&) = delete;
  ~DeviceLink();

  // Replaces whatever the link's path holds; false, reported on standard error, when the
  // link cannot be made.
  bool Create();
  // Removes the link while the device restarts and makes it again once it answers.
  void Follow(bool rebooting);

 private:
  std::string target_;
  std::string link_;
  bool linked_ = false;
};

// The device end of the pseudo-terminal as the device model's line, in real time. A pty
// moves bytes as fast as memory does; with pacing on, the line keeps each byte for its wire
// time at the speed the host set (10 bits a byte: start, 8 data, stop), both ways, as a real
// serial line would. With an adapter latency, what the device sends reaches the host only at
// the next tick of a free-running clock of that period (see adapter_clock.h).
class PtyLine final : public Line {
 public:
  // The line's clock in microseconds; the steady clock unless a test hands in one of its own.
  using MicrosecondClock = std::function<std::int64_t()>;
  PtyLine(int master, bool pace, std::uint32_t adapterLatencyMs = 0, MicrosecondClock clock = {});

  std::uint32_t NowMs() override;
  std::uint32_t HostBaudRate() override;
  void Send(std::string_view bytes, std::uint32_t delayMs) override;

  // Waits until the host has written something or the next chunk is due (at most capUs),
  // then takes what the host wrote.
  void WaitAndRead(std::int64_t capUs);
  // The same for several lines at once (a relay between two): what falls due on any of
  // them is written first, then each takes what its host wrote.
  static void WaitAndRead(const std::vector<PtyLine*>& lines, std::int64_t capUs);
  // A pty carries no speed with its bytes, and the host changes the speed the moment after
  // it wrote the switch packet. A read does not show bytes the moment they are written
  // either: the kernel hands them to the master side a little later (on a busy machine,
  // after a read that came back empty, or with only part of one write). So the bytes a
  // read returns may have been written at any speed seen since the read before the
  // previous one that returned bytes, and are taken as written at any of those. Call this
  // right after every read, whether it returned bytes or not.
  // full: the read filled its buffer, so more bytes written before it are still waiting.
  void AfterRead(std::string_view bytes, bool full);
  // Whether the bytes being handed over were written at this speed. The speed at the
  // moment of delivery does not count: the host may have changed it since.
  bool HostSpeedIs(std::uint32_t baud) override;
  // Hands the device every received chunk whose time has come.
  void Deliver(Device& device);
  // Writes every reply whose time has come.
  void Flush();
  bool Idle() const { return in_.empty() && out_.empty(); }
  // When the last bytes went to the host (-1: none yet).
  std::int64_t LastWriteUs() const { return lastWriteUs_; }
  // On the way out: whatever the host wrote, read or not, reaches the device now, so that
  // the summary holds every byte the host sent before it was stopped.
  void DeliverEverything(Device& device);

  // What the paced line carried in one phase, begun by the first bytes at a speed not used
  // before (the command phase's 19,200 baud, the load's 460,800): the floor of that phase is
  // its bytes' wire time, both ways, plus the device's turnaround before each of its replies.
  struct Phase {
    std::uint32_t baud = 0;
    std::uint64_t bytesToDevice = 0;
    std::uint64_t bytesToHost = 0;
    std::int64_t wireUs = 0;
    std::uint32_t replies = 0;
    std::int64_t turnaroundUs = 0;
    std::int64_t firstUs = -1;  // the phase's first host byte entered the line
    std::int64_t lastUs = -1;   // its last one reached the device
    // How long the line stood idle, both ways, waiting for the host: from when the host had
    // everything the device sent (and the device everything the host sent) to the host's
    // next bytes. The host's own turns, with what the pseudo-terminal adds to them.
    std::int64_t hostTurnsUs = 0;
    std::int64_t FloorUs() const { return wireUs + turnaroundUs; }
  };
  // In the order the speeds were first used.
  const std::vector<Phase>& Phases() const { return phases_; }
  // How late the device's replies reached the host, all told, against when the line model
  // said they were due (never early). The host's bytes reaching the device late delay
  // nothing the host sees: the device's reply is timed from when they were due.
  std::int64_t LateUs() const { return lateUs_; }
  // The wire time and turnaround of everything the line carried, both ways.
  std::int64_t FloorUs() const;
  // One line for the benchmark: each phase's time against its floor, and the line's error.
  void WriteTiming(std::ostream& out) const;

 private:
  struct Chunk {
    std::int64_t dueUs;
    std::string bytes;
    // The host's speeds seen while these bytes may have been written (see AfterRead).
    std::vector<std::uint32_t> speeds;
    std::uint32_t baud = 0;  // the one its wire time was taken at
  };
  std::int64_t Now() const { return clock_(); }
  // Which of the speeds bytes may have been written at they are paced at.
  static std::uint32_t WrittenAt(const std::vector<std::uint32_t>& speeds);
  Phase& PhaseAt(std::uint32_t baud);
  // Microseconds until something is due, at most capUs: to the microsecond, so that pacing
  // adds no rounding to each packet.
  std::int64_t WaitUs(std::int64_t capUs) const;
  // How long before a due time a paced line stops sleeping and watches the clock.
  static constexpr std::int64_t kSpinUs = 200;
  // Reads once what the host wrote (up to a buffer) and files it with AfterRead; the number
  // of bytes read, 0 when none were waiting.
  std::size_t ReadOnce();
  // The wire time of count bytes at baud (10 bits a byte), rounded up: a paced line is never
  // faster than a real one.
  std::int64_t WireUs(std::size_t count, std::uint32_t baud) const;
  void WriteAll(const std::string& data);

  MicrosecondClock clock_;
  int master_;
  bool pace_;
  std::deque<Chunk> in_;
  std::deque<Chunk> out_;
  std::int64_t inFreeUs_ = 0;
  std::int64_t outDueUs_ = 0;  // when the last reply sent reaches the host
  std::int64_t outFreeUs_ = 0;
  std::int64_t adapterPeriodUs_;
  std::int64_t adapterStartUs_;  // the adapter's clock ticks from here
  // The speeds seen at each read since the last one that returned bytes (that read's
  // included), and those seen in the stretch before it.
  std::vector<std::uint32_t> speedsSinceData_;
  std::vector<std::uint32_t> speedsBeforeData_;
  Chunk delivering_{};
  // While the device reacts to a chunk, its replies are timed from the moment that chunk's
  // last byte arrived, not from when this process got round to it: timers on absolute
  // deadlines, so a late wake-up never adds to the next reply's time.
  bool reacting_ = false;
  bool replied_ = false;
  std::vector<Phase> phases_;
  std::int64_t lateUs_ = 0;
  std::int64_t lastWriteUs_ = -1;
};

// Serves the device over the line until stop is set, or, with exitAfterEot, until the
// download has ended with EOT and nothing is owed to the host; keeps the link in step with
// the device's restarts. Whatever the host wrote before the end has reached the device.
void ServeUntilStopped(PinpadDevice& device, PtyLine& line, DeviceLink& link, const volatile sig_atomic_t& stop,
                       bool exitAfterEot);

}  // namespace sim
