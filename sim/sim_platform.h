// Platform in virtual time. Sleep advances a virtual clock; bytes the host writes reach the
// device on that port at once, or, with the wire time on, one by one as they come off the
// wire; bytes the device sends become readable when their virtual time comes. A 15,000 ms
// budget is tested in microseconds and gives the same result on every run.
#pragma once

#include <atomic>
#include <deque>
#include <optional>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "sim/line.h"

namespace platform {

class SimPlatform final : public Platform {
 public:
  // Error codes SimPlatform reports, with the texts of a Portuguese Windows.
  static constexpr std::uint32_t kErrorFileNotFound = 2;
  static constexpr std::uint32_t kErrorAccessDenied = 5;
  static constexpr std::uint32_t kErrorBadCommand = 22;  // a removed USB serial device
  static constexpr std::uint32_t kErrorInvalidParameter = 87;

  // How a port's driver takes the speeds asked of it. By default it makes every speed
  // exactly, as a pseudo-terminal does.
  struct SpeedDriver {
    // The fastest speed it makes; 0: no limit.
    std::uint32_t topBaud = 0;
    // Above topBaud: false keeps the line at its old speed without an error, as Linux's
    // 8250 does; true refuses with kErrorInvalidParameter and changes nothing, as Windows'
    // drivers do.
    bool refusesAbove = false;
    // Whether the system tells topBaud (SpeedLimit), as a UART's base rate or a comm
    // port's properties do.
    bool limitTold = true;
    // Speeds it makes as another one near them (an adapter's divisor: 460,800 as 461,538).
    std::map<std::uint32_t, std::uint32_t> takenAs{};
  };

  // One write of the host, as the device received it.
  struct Write {
    std::uint32_t timeMs;
    std::string bytes;
  };

  explicit SimPlatform(std::uint32_t startTickMs = 0x10000);
  ~SimPlatform() override;

  // Puts a port into the system's port list; device may be null (a port with nothing
  // connected). Ports are listed in the order they were added.
  void AddPort(const std::string& name, sim::Device* device);
  // Makes the port look held by another program: opening it fails with access denied.
  void SetHeldByOther(const std::string& name, bool held);
  // Who holds the port while it is held by another program (HolderOf); empty: the system
  // cannot tell.
  void SetHolder(const std::string& name, std::optional<PortHolder> holder);
  // What DescribePort tells of the port.
  void SetDescription(const std::string& name, const PortDescription& description);
  // What StableName tells of the port (empty, the default: none).
  void SetStableName(const std::string& name, std::string stable);
  // Makes opening the port fail with this system error code (0: opens again).
  void SetOpenError(const std::string& name, std::uint32_t code);
  // Makes applying line settings to the port fail with this system error code (0: they
  // apply again).
  void SetConfigureError(const std::string& name, std::uint32_t code);
  // How the port's driver takes speeds from now on.
  void SetSpeedDriver(const std::string& name, SpeedDriver driver);
  // The device goes away as if unplugged: what it had sent is lost, reads bring nothing,
  // writes fail and PortGone says so, until the port is closed. Plugging it back in
  // (false) lets the next open work.
  void SetUnplugged(const std::string& name, bool unplugged);
  // What LocalTime returns from now on; it does not move with the virtual clock.
  void SetLocalTime(const DateTime& time) { localTime_ = time; }
  // Called after every Sleep with the new time: lets a test act at a chosen moment.
  void SetOnSleep(std::function<void(std::uint32_t nowMs)> hook) { onSleep_ = std::move(hook); }
  // Called before every look at an open port's input (QueuedCount): lets a test keep bytes
  // coming and move the clock while the host reads, as a flooded line does.
  void SetOnRead(std::function<void(std::uint32_t nowMs)> hook) { onRead_ = std::move(hook); }
  // Moves the virtual clock on without calling the sleep hook.
  void Advance(std::uint32_t ms) { nowNs_ += std::uint64_t{ms} * kNsPerMs; }
  // Makes the line keep every byte for its wire time at the port's speed (10 bits a byte),
  // both ways: the host's bytes reach the device one after another as they come off the
  // wire, a write returns at once while they are still on their way (one that holds its last
  // byte back waits for the others), and the device's bytes arrive one wire time after each
  // other. Off (the
  // default), the line is instantaneous: what the host writes reaches the device the moment
  // it is written, and the device's replies arrive when the device sends them.
  void SetWireTime(const std::string& name, bool on);
  // Makes the port's output never drain: every write blocks for its whole limit and hands
  // over nothing.
  void SetOutputStalled(const std::string& name, bool stalled);
  // What InputHoldMs tells of the port (empty, the default: the system cannot tell).
  void SetInputHold(const std::string& name, std::optional<std::uint32_t> ms);
  // How many times the port has been opened.
  std::uint32_t Opens(const std::string& name) const;

  bool IsOpen(const std::string& name) const;
  std::uint32_t OpenCount() const;  // ports open now
  std::uint32_t BaudRate(const std::string& name) const;
  const LineSettings& Settings(const std::string& name) const;
  const std::vector<Write>& Writes(const std::string& name) const;
  // Everything the host wrote to the port, joined.
  std::string Written(const std::string& name) const;
  // Bytes the device sent that the host has not read yet (readable now or later).
  std::size_t Pending(const std::string& name) const;
  // Queues bytes for the host as if the device had sent them, delayMs from now.
  void Inject(const std::string& name, std::string_view bytes, std::uint32_t delayMs = 0);

  std::uint32_t TickCount() override { return TickAt(nowNs_); }
  void Sleep(std::uint32_t ms) override;
  PortHandle OpenPort(const std::string& name) override;
  // The speed goes through the port's SpeedDriver; what it made is read back as the real
  // platforms read theirs, and a speed other than the one asked for fails with
  // kErrorInvalidParameter, the port left at that speed.
  bool ConfigurePort(PortHandle handle, const LineSettings& settings) override;
  std::optional<std::uint32_t> LineSpeed(PortHandle handle) override;
  std::optional<std::uint32_t> SpeedLimit(PortHandle handle) override;
  std::uint32_t QueuedCount(PortHandle handle) override;
  std::uint32_t ReadPort(PortHandle handle, void* buffer, std::uint32_t count) override;
  // The clock moves on to the moment the device's next byte becomes readable, or to the
  // limit if that comes first, so that a wait ends exactly when its answer arrives. With a
  // sleep hook set it moves in steps of at most a millisecond, calling the hook after each,
  // as the polling loops' sleeps did: a test that acts at a chosen moment still does.
  std::uint32_t ReadPortWithin(PortHandle handle, void* buffer, std::uint32_t count, std::uint32_t limitMs) override;
  bool PortGone(PortHandle handle) override;
  std::uint32_t WritePort(PortHandle handle, const void* data, std::uint32_t count) override;
  std::uint32_t WritePortWithin(PortHandle handle, const void* data, std::uint32_t count,
                                std::uint32_t limitMs) override;
  // One write, as the device receives it and Writes lists it. With the wire time on, the
  // virtual clock moves on to the moment the bytes before the last have come off the wire.
  std::uint32_t WritePortHoldingLast(PortHandle handle, const void* data, std::uint32_t count,
                                     std::uint32_t& queuedBeforeLast) override;
  void ClosePort(PortHandle handle) override;
  void ListPorts(std::vector<std::string>& names) override;
  std::uint32_t LastError() override { return lastError_; }
  std::string ErrorText(std::uint32_t code) override;
  // As on Windows: access denied is a port another program holds.
  OpenFailure OpenFailureOf(std::uint32_t code) override {
    if (code == kErrorAccessDenied) return OpenFailure::kInUse;
    return code == kErrorFileNotFound ? OpenFailure::kNotFound : OpenFailure::kOther;
  }
  DateTime LocalTime() override { return localTime_; }
  PortDescription DescribePort(const std::string& name) override;
  std::string StableName(const std::string& name) override;
  std::optional<std::uint32_t> InputHoldMs(PortHandle handle, const std::string& name) override;
  std::optional<PortHolder> HolderOf(const std::string& name) override;

 private:
  static constexpr std::uint64_t kNsPerMs = 1000000;
  // The longest step a wait for input moves the clock in (see ReadPortWithin).
  static constexpr std::uint64_t kLongestStepNs = 20 * kNsPerMs;

  struct Port;
  Port* Find(const std::string& name) const;
  Port* FindOpen(PortHandle handle) const;
  // The tick count at a moment of the virtual clock.
  std::uint32_t TickAt(std::uint64_t ns) const { return static_cast<std::uint32_t>(startTickMs_ + ns / kNsPerMs); }
  // Both writes; with holdLast, the device gets the last byte only once the input queue has
  // been counted into queuedBeforeLast.
  std::uint32_t WriteBytes(PortHandle handle, const void* data, std::uint32_t count, std::uint32_t limitMs,
                           bool holdLast, std::uint32_t& queuedBeforeLast);
  // Hands bytes the host wrote to the port's device.
  void Deliver(Port& port, const std::string& bytes);

  std::uint32_t startTickMs_;
  // Moves the clock to ns unless another thread has moved it further already.
  void MoveClockTo(std::uint64_t ns);

  // Nanoseconds since the platform was made: fine enough for the wire time of one byte at
  // the download speed (about 21.7 microseconds), and never wrapping. The bench's workers
  // share it, each moving it forward only.
  std::atomic<std::uint64_t> nowNs_{0};
  std::uint32_t lastError_ = 0;
  PortHandle nextHandle_ = 100;
  std::vector<std::unique_ptr<Port>> ports_;
  std::function<void(std::uint32_t)> onSleep_;
  std::function<void(std::uint32_t)> onRead_;
  // Every field different, so that a field taken for another shows.
  DateTime localTime_{2001, 2, 3, 4, 5, 6};
};

}  // namespace platform
