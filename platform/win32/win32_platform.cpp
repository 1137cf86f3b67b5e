#include "platform/win32/win32_platform.h"

#include "platform/win32/comm_settings.h"
#include "platform/win32/windows_api.h"

#include <atomic>

namespace platform {
namespace {

// The code of the last failure of this layer, taken at the failing call: whatever the
// caller does before asking (logging, freeing memory) cannot overwrite it.
thread_local DWORD tLastError = 0;

HANDLE ToHandle(PortHandle handle) { return reinterpret_cast<HANDLE>(handle); }

// A port's settings as it was found.
struct Saved {
  DCB dcb;
  COMMTIMEOUTS timeouts;
};

// The open ports with the settings each had, in lock-free slots that the console's control
// handler can reach from its own thread. A slot's handle is null when free and
// INVALID_HANDLE_VALUE while its settings are being written.
struct OpenSlot {
  std::atomic<HANDLE> handle{nullptr};
  Saved saved{};
};
OpenSlot gOpenSlots[64];

void Publish(HANDLE h, const Saved& saved) {
  for (OpenSlot& slot : gOpenSlots) {
    HANDLE expected = nullptr;
    if (!slot.handle.compare_exchange_strong(expected, INVALID_HANDLE_VALUE)) continue;
    slot.saved = saved;
    slot.handle.store(h);
    return;
  }
}

// Takes the port's slot; false when it has none (already released).
bool Withdraw(HANDLE h, Saved& saved) {
  for (OpenSlot& slot : gOpenSlots) {
    if (slot.handle.load() != h) continue;
    saved = slot.saved;
    HANDLE expected = h;
    return slot.handle.compare_exchange_strong(expected, nullptr);
  }
  return false;
}

// How long a speed change or a close waits for written bytes to leave: far more than the
// longest packet needs at 19,200 baud, and short enough that a line whose output never
// drains does not hold the program.
constexpr DWORD kDrainLimitMs = 200;

// Waits until the bytes written have left the driver, or until limitMs pass. The driver's
// queue is watched rather than flushed: FlushFileBuffers may return only once an adapter
// reports its own buffer empty, after the line went idle, and never on a line whose output
// does not drain.
void Drain(HANDLE h, DWORD limitMs) {
  const DWORD start = GetTickCount();
  for (;;) {
    DWORD errors = 0;
    COMSTAT status{};
    if (!ClearCommError(h, &errors, &status) || status.cbOutQue == 0) return;
    if (GetTickCount() - start >= limitMs) return;
    ::Sleep(1);
  }
}

std::string WideToUtf8(const wchar_t* text, int length) {
  if (length <= 0) return {};
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return {};
  std::string out(static_cast<std::size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), bytes, nullptr, nullptr);
  return out;
}

// One value of the port key as a string. Non-string values are not port names: they are
// passed over instead of ending the listing.
bool ReadStringValue(DWORD type, const std::string& data, std::string& value) {
  if (type != REG_SZ && type != REG_EXPAND_SZ) return false;
  value = data;
  // The stored string may or may not carry its terminating zero.
  const std::size_t end = value.find('\0');
  if (end != std::string::npos) value.resize(end);
  return true;
}

}  // namespace

std::string AnsiToUtf8(const std::string& text) {
  if (text.empty()) return {};
  const int length = static_cast<int>(text.size());
  const int wide = MultiByteToWideChar(CP_ACP, 0, text.data(), length, nullptr, 0);
  if (wide <= 0) return {};
  std::wstring buffer(static_cast<std::size_t>(wide), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), length, buffer.data(), wide);
  return WideToUtf8(buffer.data(), wide);
}

std::uint32_t Win32Platform::TickCount() { return GetTickCount(); }

// Sleep(0) on Windows only yields, and returns at once on an idle machine: a loop that
// sleeps 0 between reads (the wait for a download acknowledgement) then keeps a core busy
// for as long as it waits. Measured under Wine: about 4 million Sleep(0) calls and 990 ms of
// CPU per second, against 925 Sleep(1) calls and 20 ms of CPU; a whole load against
// pinpad-sim at the pace of a real 460,800-baud line took 8.2 s of CPU in 8.5 s with
// Sleep(0) and 0.3 s of CPU in 8.8 s with Sleep(1). A zero sleep therefore sleeps 1 ms;
// while a port is open the system timer runs at 1 ms (timeBeginPeriod), so that this is
// 1 ms on Windows too and not a 15.6 ms timer tick. Without winmm.dll the sleep still sleeps
// (up to a tick): slower, never busy.
void Win32Platform::Sleep(std::uint32_t ms) { ::Sleep(ms == 0 ? 1 : ms); }

Win32Platform::~Win32Platform() {
  std::lock_guard<std::mutex> lock(periodMutex_);
  if (openPorts_ > 0 && timerPeriod_.Available()) timerPeriod_.end(1);
}

PortHandle Win32Platform::OpenPort(const std::string& name) {
  const std::string path = "\\\\.\\" + name;
  // Exclusive (no sharing) and synchronous (no overlapped flag): a port another program
  // holds is refused, and every call completes before it returns.
  HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    tLastError = GetLastError();
    return kInvalidHandle;
  }
  // What the driver received before this open belongs to whoever had the port before (an
  // EOT that answered an earlier probe, say): read now, it would pass for an answer.
  PurgeComm(handle, PURGE_RXCLEAR);
  Saved saved{};
  saved.dcb.DCBlength = sizeof saved.dcb;
  GetCommState(handle, &saved.dcb);
  GetCommTimeouts(handle, &saved.timeouts);
  {
    std::lock_guard<std::mutex> lock(periodMutex_);
    if (openPorts_++ == 0 && timerPeriod_.Available()) timerPeriod_.begin(1);
  }
  Publish(handle, saved);
  return reinterpret_cast<PortHandle>(handle);
}

void ApplyLineSettings(DCB& dcb, const LineSettings& settings) {
  dcb.BaudRate = settings.baudRate;
  dcb.ByteSize = settings.byteSize;
  dcb.Parity = settings.parity;
  dcb.StopBits = settings.stopBits;
  dcb.ErrorChar = 0;
  dcb.fOutxCtsFlow = FALSE;
  dcb.fOutxDsrFlow = FALSE;
  dcb.fDsrSensitivity = FALSE;
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
}

bool IsDeviceGoneError(std::uint32_t code) {
  switch (code) {
    case ERROR_ACCESS_DENIED:
    case ERROR_BAD_COMMAND:
    case ERROR_GEN_FAILURE:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_DEVICE_REMOVED: return true;
    default: return false;
  }
}

namespace {

// The time-outs a configured port keeps. MAXDWORD interval with zero read multiplier and
// constant: ReadFile returns at once with what is queued. With readWaitMs, the read
// multiplier at MAXDWORD too: ReadFile returns as soon as a byte is queued, or after
// readWaitMs with nothing. Writes give up after kWriteTimeoutMs.
COMMTIMEOUTS PortTimeouts(DWORD readWaitMs = 0) {
  COMMTIMEOUTS timeouts{};
  timeouts.ReadIntervalTimeout = MAXDWORD;
  timeouts.ReadTotalTimeoutMultiplier = readWaitMs == 0 ? 0 : MAXDWORD;
  timeouts.ReadTotalTimeoutConstant = readWaitMs;
  timeouts.WriteTotalTimeoutMultiplier = 0;
  timeouts.WriteTotalTimeoutConstant = kWriteTimeoutMs;
  return timeouts;
}

}  // namespace

bool Win32Platform::ConfigurePort(PortHandle handle, const LineSettings& settings) {
  HANDLE h = ToHandle(handle);
  COMMTIMEOUTS timeouts = PortTimeouts();
  if (!SetCommTimeouts(h, &timeouts)) {
    tLastError = GetLastError();
    return false;
  }

  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!GetCommState(h, &dcb)) {
    tLastError = GetLastError();
    return false;
  }
  ApplyLineSettings(dcb, settings);
  // Bytes still in the driver were written at the old speed and must leave at it.
  Drain(h, kDrainLimitMs);
  // A driver that cannot make the speed refuses it here (ERROR_INVALID_PARAMETER).
  if (!SetCommState(h, &dcb)) {
    tLastError = GetLastError();
    return false;
  }
  // One that takes it reports back what it made; a layer that passes the request on (Wine
  // to a Linux driver that keeps the old speed) reports the speed the line kept.
  const std::optional<std::uint32_t> taken = LineSpeed(handle);
  if (!taken) {
    tLastError = GetLastError();
    return false;
  }
  if (!SpeedTaken(settings.baudRate, *taken)) {
    tLastError = ERROR_INVALID_PARAMETER;
    return false;
  }
  return true;
}

std::optional<std::uint32_t> Win32Platform::LineSpeed(PortHandle handle) {
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!GetCommState(ToHandle(handle), &dcb) || dcb.BaudRate == 0) return std::nullopt;
  return dcb.BaudRate;
}

std::optional<std::uint32_t> Win32Platform::SpeedLimit(PortHandle handle) {
  COMMPROP properties{};
  if (!GetCommProperties(ToHandle(handle), &properties)) return std::nullopt;
  return SpeedLimitOf(properties.dwMaxBaud, properties.dwSettableBaud);
}

std::optional<std::uint32_t> SpeedLimitOf(DWORD maxBaud, DWORD settableBaud) {
  // The fixed speeds by their flags, fastest first.
  static constexpr struct {
    DWORD flag;
    std::uint32_t baud;
  } kSpeeds[] = {{BAUD_128K, 128000}, {BAUD_115200, 115200}, {BAUD_57600, 57600}, {BAUD_56K, 56000},
                 {BAUD_38400, 38400}, {BAUD_19200, 19200},   {BAUD_14400, 14400}, {BAUD_9600, 9600},
                 {BAUD_7200, 7200},   {BAUD_4800, 4800},     {BAUD_2400, 2400},   {BAUD_1800, 1800},
                 {BAUD_1200, 1200},   {BAUD_600, 600},       {BAUD_300, 300},     {BAUD_150, 150},
                 {BAUD_110, 110},     {BAUD_075, 75}};
  if (maxBaud == BAUD_USER) return std::nullopt;  // any speed the driver can make: no figure told
  for (const auto& speed : kSpeeds)
    if (maxBaud == speed.flag) return speed.baud;
  // No maximum named: with no speed of the program's own choosing settable, the fastest
  // fixed one is the limit.
  if ((settableBaud & BAUD_USER) != 0) return std::nullopt;
  for (const auto& speed : kSpeeds)
    if ((settableBaud & speed.flag) != 0) return speed.baud;
  return std::nullopt;
}

std::uint32_t Win32Platform::QueuedCount(PortHandle handle) {
  DWORD errors = 0;
  COMSTAT status{};
  if (!ClearCommError(ToHandle(handle), &errors, &status)) {
    tLastError = GetLastError();
    return 0;
  }
  return status.cbInQue;
}

bool Win32Platform::PortGone(PortHandle handle) {
  DWORD errors = 0;
  COMSTAT status{};
  if (ClearCommError(ToHandle(handle), &errors, &status)) return false;
  const DWORD error = GetLastError();
  if (!IsDeviceGoneError(error)) return false;
  tLastError = error;
  return true;
}

std::uint32_t Win32Platform::ReadPort(PortHandle handle, void* buffer, std::uint32_t count) {
  DWORD read = 0;
  if (!ReadFile(ToHandle(handle), buffer, count, &read, nullptr)) tLastError = GetLastError();
  return read;
}

std::uint32_t Win32Platform::ReadPortWithin(PortHandle handle, void* buffer, std::uint32_t count,
                                            std::uint32_t limitMs) {
  if (limitMs == 0 || count == 0) return ReadPort(handle, buffer, count);
  HANDLE h = ToHandle(handle);
  // MAXDWORD itself would mean "no time-out" to the driver.
  COMMTIMEOUTS waiting = PortTimeouts(limitMs < MAXDWORD ? limitMs : MAXDWORD - 1);
  if (!SetCommTimeouts(h, &waiting)) {
    tLastError = GetLastError();
    return 0;
  }
  DWORD read = 0;
  if (!ReadFile(h, buffer, count, &read, nullptr)) tLastError = GetLastError();
  // Every other read of the port expects to return at once.
  COMMTIMEOUTS immediate = PortTimeouts();
  SetCommTimeouts(h, &immediate);
  return read;
}

std::uint32_t Win32Platform::WritePort(PortHandle handle, const void* data, std::uint32_t count) {
  DWORD written = 0;
  if (!WriteFile(ToHandle(handle), data, count, &written, nullptr)) tLastError = GetLastError();
  return written;
}

std::uint32_t Win32Platform::WritePortWithin(PortHandle handle, const void* data, std::uint32_t count,
                                             std::uint32_t limitMs) {
  HANDLE h = ToHandle(handle);
  COMMTIMEOUTS timeouts{};
  GetCommTimeouts(h, &timeouts);
  COMMTIMEOUTS limited = timeouts;
  limited.WriteTotalTimeoutMultiplier = 0;
  limited.WriteTotalTimeoutConstant = limitMs == 0 ? 1 : limitMs;
  SetCommTimeouts(h, &limited);
  DWORD written = 0;
  if (!WriteFile(h, data, count, &written, nullptr)) tLastError = GetLastError();
  SetCommTimeouts(h, &timeouts);
  return written;
}

std::uint32_t Win32Platform::WritePortHoldingLast(PortHandle handle, const void* data, std::uint32_t count,
                                                  std::uint32_t& queuedBeforeLast) {
  queuedBeforeLast = 0;
  if (count == 0) return 0;
  HANDLE h = ToHandle(handle);
  const std::uint32_t head = WritePort(handle, data, count - 1);
  if (head < count - 1) return head;
  Drain(h, kWriteTimeoutMs);
  queuedBeforeLast = QueuedCount(handle);
  return head + WritePort(handle, static_cast<const unsigned char*>(data) + head, 1);
}

void Win32Platform::ClosePort(PortHandle handle) {
  // A port detection probed is left as it was found, once the last bytes have left.
  Saved saved{};
  if (Withdraw(ToHandle(handle), saved)) {
    Drain(ToHandle(handle), kDrainLimitMs);
    SetCommState(ToHandle(handle), &saved.dcb);
    SetCommTimeouts(ToHandle(handle), &saved.timeouts);
  }
  if (!CloseHandle(ToHandle(handle))) return;
  std::lock_guard<std::mutex> lock(periodMutex_);
  if (openPorts_ > 0 && --openPorts_ == 0 && timerPeriod_.Available()) timerPeriod_.end(1);
}

// For the console's control handler, which runs on a thread of its own.
void ReleaseOpenPortsNow() {
  for (OpenSlot& slot : gOpenSlots) {
    HANDLE h = slot.handle.load();
    if (h == nullptr || h == INVALID_HANDLE_VALUE) continue;
    HANDLE expected = h;
    if (!slot.handle.compare_exchange_strong(expected, nullptr)) continue;
    SetCommState(h, &slot.saved.dcb);
    SetCommTimeouts(h, &slot.saved.timeouts);
    CloseHandle(h);
  }
}

OpenFailure Win32Platform::OpenFailureOf(std::uint32_t code) {
  // Windows refuses a port another program holds with access denied.
  if (code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION) return OpenFailure::kInUse;
  // No such port, or a USB serial device that went as it was opened.
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_DEVICE_NOT_CONNECTED || code == ERROR_DEVICE_REMOVED)
    return OpenFailure::kNotFound;
  return OpenFailure::kOther;
}

void Win32Platform::ListPorts(std::vector<std::string>& names) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, serialCommKey_.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return;  // no serial port was ever installed: nothing to add
  }
  DWORD maxName = 0;
  DWORD maxData = 0;
  RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &maxName, &maxData, nullptr,
                   nullptr);
  std::string name(maxName + 1, '\0');
  std::string data(maxData + 1, '\0');
  for (DWORD index = 0;; ++index) {
    DWORD nameLength = static_cast<DWORD>(name.size());
    DWORD dataLength = static_cast<DWORD>(data.size());
    DWORD type = 0;
    const LSTATUS rc = RegEnumValueA(key, index, name.data(), &nameLength, nullptr, &type,
                                     reinterpret_cast<BYTE*>(data.data()), &dataLength);
    if (rc == ERROR_MORE_DATA) {
      // A port was added while we read: grow the buffers and read this index again.
      name.resize(name.size() * 2 + 256);
      data.resize(data.size() * 2 + 256);
      --index;
      continue;
    }
    if (rc != ERROR_SUCCESS) break;  // ERROR_NO_MORE_ITEMS ends the list
    std::string value;
    if (ReadStringValue(type, data.substr(0, dataLength), value)) names.push_back(value);
  }
  RegCloseKey(key);
}

std::uint32_t Win32Platform::LastError() { return tLastError; }

std::string Win32Platform::ErrorText(std::uint32_t code) {
  char buffer[kErrorTextBufferBytes];
  const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                                      buffer, sizeof buffer, nullptr);
  std::string text = TrimSystemText(AnsiToUtf8(std::string(buffer, length)));
  // A code the system has no text for (or whose text does not fit) would leave the box
  // empty; the number at least tells a technician what happened.
  if (text.empty()) text = "Erro " + std::to_string(code);
  return text;
}

DateTime Win32Platform::LocalTime() {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  return DateTime{now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
}

}  // namespace platform
