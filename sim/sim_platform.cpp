#include "sim/sim_platform.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace platform {

struct SimPlatform::Port final : sim::Line {
  SimPlatform* owner = nullptr;
  std::string name;
  sim::Device* device = nullptr;
  bool heldByOther = false;
  bool outputStalled = false;
  std::uint32_t opens = 0;
  std::uint32_t openError = 0;
  std::uint32_t configureError = 0;
  bool unplugged = false;
  PortHandle handle = kInvalidHandle;
  LineSettings settings;
  std::vector<Write> writes;
  // Bytes from the device with the virtual time at which each becomes readable, in time
  // order (Send keeps it).
  std::deque<std::pair<std::uint32_t, char>> rx;
  // How many bytes at the front of rx are known to be readable. The clock only moves on, so
  // they stay readable; counting them again at every look made a host that reads a long
  // queue byte by byte pay for the whole queue at each byte.
  mutable std::size_t knownReadable = 0;

  std::uint32_t NowMs() override { return owner->now_; }
  std::uint32_t HostBaudRate() override { return handle == kInvalidHandle ? 0 : settings.baudRate; }
  void Send(std::string_view bytes, std::uint32_t delayMs) override {
    // Nobody hears a line whose port is closed, nor a device that was unplugged.
    if (handle == kInvalidHandle || unplugged) return;
    std::uint32_t at = owner->now_ + delayMs;
    // Keep the order of sends: a later send never overtakes an earlier one.
    if (!rx.empty() && ElapsedMs(at, rx.back().first) < 0x80000000u) at = rx.back().first;
    for (char c : bytes) rx.emplace_back(at, c);
  }
  std::size_t Readable() const {
    // Readable when its time is not in the future (wrap-safe).
    while (knownReadable < rx.size() && ElapsedMs(rx[knownReadable].first, owner->now_) < 0x80000000u)
      ++knownReadable;
    return knownReadable;
  }
  void Clear() {
    rx.clear();
    knownReadable = 0;
  }
};

SimPlatform::SimPlatform(std::uint32_t startTickMs) : now_(startTickMs) {}
SimPlatform::~SimPlatform() = default;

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

SimPlatform::Port* SimPlatform::FindOpen(PortHandle handle) const {
  if (handle == kInvalidHandle) return nullptr;
  for (const auto& p : ports_)
    if (p->handle == handle) return p.get();
  return nullptr;
}

void SimPlatform::SetHeldByOther(const std::string& name, bool held) {
  if (Port* p = Find(name)) p->heldByOther = held;
}

void SimPlatform::SetOutputStalled(const std::string& name, bool stalled) {
  if (Port* p = Find(name)) p->outputStalled = stalled;
}

std::uint32_t SimPlatform::Opens(const std::string& name) const {
  const Port* p = Find(name);
  return p ? p->opens : 0;
}

void SimPlatform::SetOpenError(const std::string& name, std::uint32_t code) {
  if (Port* p = Find(name)) p->openError = code;
}

void SimPlatform::SetConfigureError(const std::string& name, std::uint32_t code) {
  if (Port* p = Find(name)) p->configureError = code;
}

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
  return static_cast<std::uint32_t>(std::count_if(
      ports_.begin(), ports_.end(), [](const auto& p) { return p->handle != kInvalidHandle; }));
}

std::uint32_t SimPlatform::BaudRate(const std::string& name) const { return Settings(name).baudRate; }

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

std::size_t SimPlatform::Pending(const std::string& name) const {
  const Port* p = Find(name);
  return p ? p->rx.size() : 0;
}

void SimPlatform::Inject(const std::string& name, std::string_view bytes, std::uint32_t delayMs) {
  if (Port* p = Find(name)) p->Send(bytes, delayMs);
}

void SimPlatform::Sleep(std::uint32_t ms) {
  // A zero sleep still lets a millisecond pass, or polling loops would never see time move.
  now_ += ms == 0 ? 1 : ms;
  if (onSleep_) onSleep_(now_);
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
  if (p->openError != 0) {
    lastError_ = p->openError;
    return kInvalidHandle;
  }
  if (p->heldByOther || p->handle != kInvalidHandle) {
    lastError_ = kErrorAccessDenied;
    return kInvalidHandle;
  }
  p->handle = nextHandle_++;
  ++p->opens;
  return p->handle;
}

bool SimPlatform::ConfigurePort(PortHandle handle, const LineSettings& settings) {
  Port* p = FindOpen(handle);
  if (p == nullptr) return false;
  if (p->configureError != 0) {
    lastError_ = p->configureError;
    return false;
  }
  p->settings = settings;
  return true;
}

std::uint32_t SimPlatform::QueuedCount(PortHandle handle) {
  if (onRead_ && FindOpen(handle) != nullptr) onRead_(now_);
  const Port* p = FindOpen(handle);
  return p ? static_cast<std::uint32_t>(p->Readable()) : 0;
}

bool SimPlatform::PortGone(PortHandle handle) {
  const Port* p = FindOpen(handle);
  if (p == nullptr || !p->unplugged) return false;
  lastError_ = kErrorBadCommand;
  return true;
}

std::uint32_t SimPlatform::ReadPort(PortHandle handle, void* buffer, std::uint32_t count) {
  Port* p = FindOpen(handle);
  if (p == nullptr) return 0;
  const std::uint32_t n = std::min<std::uint32_t>(count, static_cast<std::uint32_t>(p->Readable()));
  auto* out = static_cast<char*>(buffer);
  for (std::uint32_t i = 0; i < n; ++i) {
    out[i] = p->rx.front().second;
    p->rx.pop_front();
    --p->knownReadable;
  }
  return n;
}

std::uint32_t SimPlatform::WritePort(PortHandle handle, const void* data, std::uint32_t count) {
  return WritePortWithin(handle, data, count, kWriteTimeoutMs);
}

std::uint32_t SimPlatform::WritePortWithin(PortHandle handle, const void* data, std::uint32_t count,
                                           std::uint32_t limitMs) {
  Port* p = FindOpen(handle);
  if (p == nullptr) return 0;
  if (p->unplugged) {
    lastError_ = kErrorBadCommand;
    return 0;
  }
  if (p->outputStalled) {
    now_ += limitMs;
    return 0;
  }
  std::string bytes(static_cast<const char*>(data), count);
  p->writes.push_back(Write{now_, bytes});
  if (p->device) p->device->Receive(*p, bytes);
  return count;
}

void SimPlatform::ClosePort(PortHandle handle) {
  if (Port* p = FindOpen(handle)) {
    p->handle = kInvalidHandle;
    // What the driver held, and what was still on its way, is gone with the handle.
    p->Clear();
  }
}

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
