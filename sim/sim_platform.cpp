/*
 * Plays the operating system's serial ports in memory, on a virtual clock in nanoseconds that
 * moves when someone sleeps, waits or stalls, not with real time. What the host writes is handed
 * to the port's device inside the write call; the device answers through the same port, which
 * queues each byte with the moment it becomes readable. Reads then take the bytes whose moment the
 * clock has reached. Scenarios are set up by port name, after the port was added, while the host's
 * calls go by the handle from OpenPort. The clock is atomic and shared by all ports.
 */
#include "sim/sim_platform.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <thread>

namespace platform {

// One port seen from both sides: the state behind the host's handle, and the line the device talks
// to. The port is open exactly while handle differs from kInvalidHandle.
struct SimPlatform::Port final : sim::Line {
  SimPlatform* owner = nullptr;
  std::string name;
  sim::Device* device = nullptr;
  bool heldByOther = false;
  std::optional<PortHolder> holder;
  PortDescription description;
  std::string stableName;
  bool outputStalled = false;
  std::optional<std::uint32_t> inputHoldMs;
  bool wireTime = false;
  std::uint32_t opens = 0;
  std::uint32_t openError = 0;
  std::uint32_t configureError = 0;
  SpeedDriver speedDriver;
  bool unplugged = false;
  PortHandle handle = kInvalidHandle;
  LineSettings settings;
  std::vector<Write> writes;
  // Bytes from the device with the virtual time (ns) at which each becomes readable, in time
  // order (Send keeps it).
  std::deque<std::pair<std::uint64_t, char>> rx;
  // How many bytes at the front of rx are known to be readable. The clock only moves on, so
  // they stay readable; counting them again at every look made a host that reads a long
  // queue byte by byte pay for the whole queue at each byte.
  mutable std::size_t knownReadable = 0;
  // With the wire time on: when the host's last byte written leaves the wire, and when the
  // device's line is free for its next byte.
  std::uint64_t txFreeNs = 0;
  // Kept apart from rx, so that the next reply still waits its turn on the wire after the host has
  // emptied the queue.
  std::uint64_t rxFreeNs = 0;
  // While a byte of the host is being handed to the device: the moment it arrives, which is
  // the device's now.
  std::optional<std::uint64_t> deliveryNs;

  // With wire time on, a byte arrives later than the shared clock says, since the write does not
  // wait for it. The device's replies have to count from that arrival.
  std::uint64_t ClockNs() const { return deliveryNs ? *deliveryNs : owner->nowNs_.load(); }
  // Ten bits a byte: at 19,200 baud 10,000,000,000 / 19,200 gives 520,833 ns, rounded down. A
  // speed not set yet gives 0 instead of a division by zero.
  std::uint64_t ByteNs() const { return settings.baudRate == 0 ? 0 : 10u * 1000000000ull / settings.baudRate; }
  std::uint32_t NowMs() override { return owner->TickAt(ClockNs()); }
  std::uint32_t HostBaudRate() override { return handle == kInvalidHandle ? 0 : settings.baudRate; }
  void Send(std::string_view bytes, std::uint32_t delayMs) override {
    // Nobody hears a line whose port is closed, nor a device that was unplugged.
    if (handle == kInvalidHandle || unplugged) return;
    const std::uint64_t at = ClockNs() + std::uint64_t{delayMs} * kNsPerMs;
    for (char c : bytes) {
      // Keep the order of sends: a later send never overtakes an earlier one.
      std::uint64_t when = rx.empty() ? at : std::max(at, rx.back().first);
      if (wireTime) {
        // Each byte becomes readable when it has fully crossed the wire. Two bytes sent at 0 with
        // no delay at 19,200 baud are due at 520,833 and 1,041,666 ns.
        when = std::max(when, rxFreeNs) + ByteNs();
        rxFreeNs = when;
      }
      rx.emplace_back(when, c);
    }
  }
  // Stops at the first byte that is not due, which is enough because rx is in time order.
  std::size_t Readable() const {
    while (knownReadable < rx.size() && rx[knownReadable].first <= owner->nowNs_) ++knownReadable;
    return knownReadable;
  }
  // Call it only for a byte that Readable() has counted: with knownReadable at 0 the decrement
  // would wrap around.
  void PopFront() {
    rx.pop_front();
    --knownReadable;
  }
  // The two go together, as knownReadable counts positions in rx.
  void Clear() {
    rx.clear();
    knownReadable = 0;
  }
};

SimPlatform::SimPlatform(std::uint32_t startTickMs) : startTickMs_(startTickMs) {}
// Defined here, where Port is a complete type, because destroying ports_ deletes the ports.
SimPlatform::~SimPlatform() = default;

// The device is not owned and must outlive its use here. It may be null: writes are then recorded
// and nobody answers. With a name used twice, lookups by name find the first port.
void SimPlatform::AddPort(const std::string& name, sim::Device* device) {
  auto port = std::make_unique<Port>();
  port->owner = this;
  port->name = name;
  port->device = device;
  ports_.push_back(std::move(port));
}

SimPlatform::Port* SimPlatform::Find(const std::string& name) const {
  for (const auto& p : ports_)
    if (p->name == name) return p.get();
  return nullptr;
}

// Closed ports all carry kInvalidHandle, so without the first test that value would match one of
// them.
SimPlatform::Port* SimPlatform::FindOpen(PortHandle handle) const {
  if (handle == kInvalidHandle) return nullptr;
  for (const auto& p : ports_)
    if (p->handle == handle) return p.get();
  return nullptr;
}

// Takes effect at the next open; a handle the host already has keeps working. Like the other
// setters, it ignores an unknown name.
void SimPlatform::SetHeldByOther(const std::string& name, bool held) {
  if (Port* p = Find(name)) p->heldByOther = held;
}

void SimPlatform::SetHolder(const std::string& name, std::optional<PortHolder> holder) {
  if (Port* p = Find(name)) p->holder = std::move(holder);
}

void SimPlatform::SetDescription(const std::string& name, const PortDescription& description) {
  if (Port* p = Find(name)) p->description = description;
}

void SimPlatform::SetStableName(const std::string& name, std::string stable) {
  if (Port* p = Find(name)) p->stableName = std::move(stable);
}

std::string SimPlatform::StableName(const std::string& name) {
  const Port* p = Find(name);
  return p != nullptr ? p->stableName : std::string();
}

PortDescription SimPlatform::DescribePort(const std::string& name) {
  const Port* p = Find(name);
  return p != nullptr ? p->description : PortDescription{};
}

void SimPlatform::SetInputHold(const std::string& name, std::optional<std::uint32_t> ms) {
  if (Port* p = Find(name)) p->inputHoldMs = ms;
}

std::optional<std::uint32_t> SimPlatform::InputHoldMs(PortHandle handle, const std::string& /*name*/) {
  const Port* p = FindOpen(handle);
  return p != nullptr ? p->inputHoldMs : std::nullopt;
}

// A holder that was set is reported only while the port is also marked as held.
std::optional<PortHolder> SimPlatform::HolderOf(const std::string& name) {
  const Port* p = Find(name);
  return p != nullptr && p->heldByOther ? p->holder : std::nullopt;
}

void SimPlatform::SetOutputStalled(const std::string& name, bool stalled) {
  if (Port* p = Find(name)) p->outputStalled = stalled;
}

std::uint32_t SimPlatform::Opens(const std::string& name) const {
  const Port* p = Find(name);
  return p ? p->opens : 0;
}

void SimPlatform::SetWireTime(const std::string& name, bool on) {
  if (Port* p = Find(name)) p->wireTime = on;
}

void SimPlatform::SetOpenError(const std::string& name, std::uint32_t code) {
  if (Port* p = Find(name)) p->openError = code;
}

void SimPlatform::SetConfigureError(const std::string& name, std::uint32_t code) {
  if (Port* p = Find(name)) p->configureError = code;
}

void SimPlatform::SetSpeedDriver(const std::string& name, SpeedDriver driver) {
  if (Port* p = Find(name)) p->speedDriver = std::move(driver);
}

// The handle stays open, as with a real adapter pulled out: the host learns of it from PortGone
// and from failing calls. Plugged in again, the same handle works once more.
void SimPlatform::SetUnplugged(const std::string& name, bool unplugged) {
  Port* p = Find(name);
  if (p == nullptr) return;
  p->unplugged = unplugged;
  if (unplugged) p->Clear();
}

bool SimPlatform::IsOpen(const std::string& name) const {
  const Port* p = Find(name);
  return p != nullptr && p->handle != kInvalidHandle;
}

std::uint32_t SimPlatform::OpenCount() const {
  return static_cast<std::uint32_t>(
      std::count_if(ports_.begin(), ports_.end(), [](const auto& p) { return p->handle != kInvalidHandle; }));
}

std::uint32_t SimPlatform::BaudRate(const std::string& name) const { return Settings(name).baudRate; }

// The settings outlast a close, so they can be examined afterwards. An unknown name gets a shared
// default value, which keeps the returned reference valid.
const LineSettings& SimPlatform::Settings(const std::string& name) const {
  static const LineSettings none;
  const Port* p = Find(name);
  return p ? p->settings : none;
}

const std::vector<SimPlatform::Write>& SimPlatform::Writes(const std::string& name) const {
  static const std::vector<Write> none;
  const Port* p = Find(name);
  return p ? p->writes : none;
}

std::string SimPlatform::Written(const std::string& name) const {
  std::string all;
  for (const Write& w : Writes(name)) all += w.bytes;
  return all;
}

// Counts bytes still on their way too, unlike QueuedCount, which counts those already due.
std::size_t SimPlatform::Pending(const std::string& name) const {
  const Port* p = Find(name);
  return p ? p->rx.size() : 0;
}

// Goes through Send, so the bytes queue behind earlier ones and are lost if the port is closed or
// unplugged.
void SimPlatform::Inject(const std::string& name, std::string_view bytes, std::uint32_t delayMs) {
  if (Port* p = Find(name)) p->Send(bytes, delayMs);
}

// Moves the clock forward or not at all. A failed exchange reloads now: if another thread has
// meanwhile gone to 7 ms and the target was 5, the loop ends and the clock stays at 7.
void SimPlatform::MoveClockTo(std::uint64_t ns) {
  std::uint64_t now = nowNs_.load();
  while (now < ns && !nowNs_.compare_exchange_weak(now, ns)) {
  }
}

// Adds to the clock instead of aiming at a moment, so the sleeps of two threads add up.
void SimPlatform::Sleep(std::uint32_t ms) {
  // A zero sleep still lets a millisecond pass, or polling loops would never see time move.
  nowNs_ += std::uint64_t{ms == 0 ? 1u : ms} * kNsPerMs;
  if (onSleep_) onSleep_(TickCount());
}

PortHandle SimPlatform::OpenPort(const std::string& name) {
  Port* p = Find(name);
  if (p == nullptr) {
    lastError_ = kErrorFileNotFound;
    return kInvalidHandle;
  }
  if (p->unplugged) {
    lastError_ = kErrorFileNotFound;
    return kInvalidHandle;
  }
  // A set error comes before the check for a holder, so it is the one reported when both apply.
  if (p->openError != 0) {
    lastError_ = p->openError;
    return kInvalidHandle;
  }
  if (p->heldByOther || p->handle != kInvalidHandle) {
    lastError_ = kErrorAccessDenied;
    return kInvalidHandle;
  }
  // A fresh number for each open, so a handle kept from before a close does not match the reopened
  // port.
  p->handle = nextHandle_++;
  ++p->opens;
  return p->handle;
}

// Models a driver that may refuse a speed, keep the old one or take a near one. Above topBaud it
// refuses and leaves the settings alone, or keeps the earlier speed: with a top of 115,200 and the
// line at 19,200, asking for 460,800 leaves 19,200. The takenAs table is looked at only for speeds
// not above the top.
bool SimPlatform::ConfigurePort(PortHandle handle, const LineSettings& settings) {
  Port* p = FindOpen(handle);
  if (p == nullptr) return false;
  if (p->configureError != 0) {
    lastError_ = p->configureError;
    return false;
  }
  const SpeedDriver& driver = p->speedDriver;
  LineSettings made = settings;
  if (driver.topBaud != 0 && settings.baudRate > driver.topBaud) {
    if (driver.refusesAbove) {
      lastError_ = kErrorInvalidParameter;
      return false;
    }
    // A tty's speed before anyone set one.
    constexpr std::uint32_t kFirstBaud = 9600;
    made.baudRate = p->settings.baudRate != 0 ? p->settings.baudRate : kFirstBaud;
  } else if (const auto near = driver.takenAs.find(settings.baudRate); near != driver.takenAs.end()) {
    made.baudRate = near->second;
  }
  // Stored before the speed is judged, so a call that fails there has still changed the line, and
  // LineSpeed tells the speed really in force.
  p->settings = made;
  if (!SpeedTaken(settings.baudRate, made.baudRate)) {
    lastError_ = kErrorInvalidParameter;
    return false;
  }
  return true;
}

std::optional<std::uint32_t> SimPlatform::LineSpeed(PortHandle handle) {
  const Port* p = FindOpen(handle);
  if (p == nullptr || p->unplugged || p->settings.baudRate == 0) return std::nullopt;
  return p->settings.baudRate;
}

std::optional<std::uint32_t> SimPlatform::SpeedLimit(PortHandle handle) {
  const Port* p = FindOpen(handle);
  if (p == nullptr || p->speedDriver.topBaud == 0 || !p->speedDriver.limitTold) return std::nullopt;
  return p->speedDriver.topBaud;
}

std::uint32_t SimPlatform::QueuedCount(PortHandle handle) {
  // The callback runs before the count, so what it injects now can be seen. The port is looked up
  // again afterwards because the callback may have closed it.
  if (onRead_ && FindOpen(handle) != nullptr) onRead_(TickCount());
  const Port* p = FindOpen(handle);
  return p ? static_cast<std::uint32_t>(p->Readable()) : 0;
}

bool SimPlatform::PortGone(PortHandle handle) {
  const Port* p = FindOpen(handle);
  if (p == nullptr || !p->unplugged) return false;
  lastError_ = kErrorBadCommand;
  return true;
}

// Never waits: it takes what is due now, up to count, and gives 0 for a handle that is not open.
std::uint32_t SimPlatform::ReadPort(PortHandle handle, void* buffer, std::uint32_t count) {
  Port* p = FindOpen(handle);
  if (p == nullptr) return 0;
  const std::uint32_t n = std::min<std::uint32_t>(count, static_cast<std::uint32_t>(p->Readable()));
  auto* out = static_cast<char*>(buffer);
  for (std::uint32_t i = 0; i < n; ++i) {
    out[i] = p->rx.front().second;
    p->PopFront();
  }
  return n;
}

// Instead of polling, jumps the clock to the next byte's due time or the deadline. With a limit of
// 10 ms from 0, a byte due at 4 ms is read at 4; one due at 10 ms gives 0 and stays queued for the
// next call. A limit of 0 takes only what is already there.
std::uint32_t SimPlatform::ReadPortWithin(PortHandle handle, void* buffer, std::uint32_t count, std::uint32_t limitMs) {
  const std::uint64_t deadline = nowNs_ + std::uint64_t{limitMs} * kNsPerMs;
  for (;;) {
    if (onRead_ && FindOpen(handle) != nullptr) onRead_(TickCount());
    const Port* p = FindOpen(handle);
    if (p == nullptr || p->unplugged) return 0;
    if (p->Readable() > 0) return ReadPort(handle, buffer, count);
    if (nowNs_ >= deadline) return 0;
    // Readable() has counted every byte due by now, so the next one is due later.
    std::uint64_t until = deadline;
    if (p->knownReadable < p->rx.size()) until = std::min(until, p->rx[p->knownReadable].first);
    // With a callback set, the clock moves at most 1 ms a turn, so the callback can act in the
    // middle of the wait.
    if (onSleep_) until = std::min(until, nowNs_ + kNsPerMs);
    // The bench's workers share this clock: a long wait moves it in steps, letting the
    // others run between them, so that one pinpad's silence does not leap over the time
    // another's answers take.
    if (nowNs_ + kLongestStepNs < until) {
      until = nowNs_ + kLongestStepNs;
      std::this_thread::yield();
    }
    MoveClockTo(until);
    if (onSleep_) onSleep_(TickCount());
    // As in the loops that look, then see the time is up: a byte due at the limit is late.
    if (nowNs_ >= deadline) return 0;
  }
}

std::uint32_t SimPlatform::WritePort(PortHandle handle, const void* data, std::uint32_t count) {
  return WritePortWithin(handle, data, count, kWriteTimeoutMs);
}

std::uint32_t SimPlatform::WritePortWithin(PortHandle handle, const void* data, std::uint32_t count,
                                           std::uint32_t limitMs) {
  std::uint32_t ignored = 0;
  return WriteBytes(handle, data, count, limitMs, false, ignored);
}

std::uint32_t SimPlatform::WritePortHoldingLast(PortHandle handle, const void* data, std::uint32_t count,
                                                std::uint32_t& queuedBeforeLast) {
  return WriteBytes(handle, data, count, kWriteTimeoutMs, true, queuedBeforeLast);
}

// All or nothing: the result is count or 0. An unplugged or stalled port neither records the write
// nor shows it to the device, and a stalled one uses up the whole limit of virtual time.
std::uint32_t SimPlatform::WriteBytes(PortHandle handle, const void* data, std::uint32_t count, std::uint32_t limitMs,
                                      bool holdLast, std::uint32_t& queuedBeforeLast) {
  queuedBeforeLast = 0;
  Port* p = FindOpen(handle);
  if (p == nullptr) return 0;
  if (p->unplugged) {
    lastError_ = kErrorBadCommand;
    return 0;
  }
  if (p->outputStalled) {
    nowNs_ += std::uint64_t{limitMs} * kNsPerMs;
    return 0;
  }
  std::string bytes(static_cast<const char*>(data), count);
  p->writes.push_back(Write{TickCount(), bytes});
  if (!holdLast || bytes.empty()) {
    Deliver(*p, bytes);
    return count;
  }
  // For "ABC", the device first gets "AB", the answers readable by then are counted, and "C"
  // follows. This tells the caller whether the device spoke before the write was complete. A
  // single byte makes this first part empty, which Deliver ignores.
  Deliver(*p, bytes.substr(0, bytes.size() - 1));
  // Lets the earlier bytes leave the wire first; otherwise answers to them would still lie in the
  // future and go uncounted.
  if (p->wireTime) MoveClockTo(p->txFreeNs);
  queuedBeforeLast = static_cast<std::uint32_t>(p->Readable());
  Deliver(*p, bytes.substr(bytes.size() - 1));
  return count;
}

// Without wire time the device gets all the bytes in one call, at the current time. With it, each
// byte is a call of its own at its arrival time, while the shared clock stays put, as if a driver
// had buffered the write.
void SimPlatform::Deliver(Port& port, const std::string& bytes) {
  if (bytes.empty()) return;
  if (!port.wireTime) {
    if (port.device) port.device->Receive(port, bytes);
    return;
  }
  // A write made while the previous one is still on the wire starts where that one ends.
  std::uint64_t at = std::max(nowNs_.load(), port.txFreeNs);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    at += port.ByteNs();
    if (port.device) {
      port.deliveryNs = at;
      port.device->Receive(port, std::string_view(bytes).substr(i, 1));
    }
  }
  // Back to the shared clock; left set, it would freeze the device's time at the last byte.
  port.deliveryNs.reset();
  port.txFreeNs = at;
}

void SimPlatform::ClosePort(PortHandle handle) {
  if (Port* p = FindOpen(handle)) {
    p->handle = kInvalidHandle;
    // What the driver held, and what was still on its way, is gone with the handle.
    p->Clear();
  }
}

// Appends in the order the ports were added, without clearing names first.
void SimPlatform::ListPorts(std::vector<std::string>& names) {
  for (const auto& p : ports_) names.push_back(p->name);
}

std::string SimPlatform::ErrorText(std::uint32_t code) {
  switch (code) {
    case kErrorFileNotFound: return "O sistema não pode encontrar o arquivo especificado";
    case kErrorAccessDenied: return "Acesso negado";
    case kErrorBadCommand: return "O dispositivo não reconhece o comando";
    case kErrorInvalidParameter: return "O parâmetro está incorreto";
    default: return "Erro " + std::to_string(code);
  }
}

}  // namespace platform
