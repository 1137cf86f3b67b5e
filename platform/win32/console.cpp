#include "platform/win32/console.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <streambuf>
#include <vector>

#include "platform/win32/windows_api.h"

namespace platform {
namespace {

class SystemConsole final : public ConsoleApi {
 public:
  void* StdHandle(int stream) override {
    HANDLE handle = GetStdHandle(stream == 2 ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    return handle == INVALID_HANDLE_VALUE ? nullptr : handle;
  }
  bool GetMode(void* handle, std::uint32_t& mode) override {
    DWORD value = 0;
    if (handle == nullptr || !GetConsoleMode(handle, &value)) return false;
    mode = value;
    return true;
  }
  bool SetMode(void* handle, std::uint32_t mode) override { return SetConsoleMode(handle, mode) != FALSE; }
  void WriteConsoleText(void* handle, const std::wstring& text) override {
    // WriteConsoleW may take fewer characters than asked (a very long text): go on from there.
    std::size_t done = 0;
    while (done < text.size()) {
      DWORD written = 0;
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 8192));
      if (!WriteConsoleW(handle, text.data() + done, chunk, &written, nullptr) || written == 0) return;
      done += written;
    }
  }
  std::size_t Columns(void* handle) override {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (handle == nullptr || !GetConsoleScreenBufferInfo(handle, &info)) return 0;
    // The visible window, not the buffer, which may be far wider.
    const int width = info.srWindow.Right - info.srWindow.Left + 1;
    return width > 0 ? static_cast<std::size_t>(width) : 0;
  }
  void WriteBytes(void* handle, const std::string& bytes) override {
    std::size_t done = 0;
    while (done < bytes.size()) {
      DWORD written = 0;
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1 << 20));
      if (!WriteFile(handle, bytes.data() + done, chunk, &written, nullptr) || written == 0) return;
      done += written;
    }
  }
};

// One standard stream: collects what is written and hands it on when flushed (std::endl,
// std::flush) or when much has piled up.
class HandleBuffer final : public std::streambuf {
 public:
  static constexpr std::size_t kFlushBytes = 4096;

  HandleBuffer(ConsoleApi& api, void* handle, bool console) : api_(api), handle_(handle), console_(console) {}

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    pending_.push_back(traits_type::to_char_type(c));
    if (pending_.size() >= kFlushBytes) sync();
    return c;
  }
  std::streamsize xsputn(const char* data, std::streamsize count) override {
    pending_.append(data, static_cast<std::size_t>(count));
    if (pending_.size() >= kFlushBytes) sync();
    return count;
  }
  int sync() override {
    if (handle_ == nullptr) {
      pending_.clear();  // no stream at all (a program started without one): like NUL
      return 0;
    }
    if (!console_) {
      api_.WriteBytes(handle_, pending_);
      pending_.clear();
      return 0;
    }
    // A character split between two flushes waits for its other bytes.
    const std::size_t ready = CompleteUtf8Prefix(pending_);
    if (ready > 0) api_.WriteConsoleText(handle_, Utf8ToWide(pending_.substr(0, ready)));
    pending_.erase(0, ready);
    return 0;
  }

 private:
  ConsoleApi& api_;
  void* handle_;
  bool console_;
  std::string pending_;
};

struct Stream {
  void* handle = nullptr;
  bool console = false;
  bool modeChanged = false;
  std::uint32_t originalMode = 0;
  bool escapes = false;
};

std::atomic<ConsoleOutput*> gActive{nullptr};

BOOL WINAPI ControlHandler(DWORD event) { return RestoreConsoleOnControlEvent(event) ? TRUE : FALSE; }

}  // namespace

std::wstring Utf8ToWide(const std::string& text) {
  if (text.empty()) return {};
  const int length = static_cast<int>(text.size());
  const int wide = MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
  if (wide <= 0) return {};
  std::wstring out(static_cast<std::size_t>(wide), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), length, out.data(), wide);
  return out;
}

ConsoleApi& SystemConsoleApi() {
  static SystemConsole api;
  return api;
}

std::size_t CompleteUtf8Prefix(const std::string& bytes) {
  // Walk back over at most three continuation bytes to the last lead byte.
  std::size_t index = bytes.size();
  int continuation = 0;
  while (index > 0 && continuation < 3 && (static_cast<unsigned char>(bytes[index - 1]) & 0xC0) == 0x80) {
    --index;
    ++continuation;
  }
  if (index == 0) return bytes.size();  // continuation bytes only: nothing to wait for
  const auto lead = static_cast<unsigned char>(bytes[index - 1]);
  // ASCII, a stray continuation byte and the bytes no sequence starts with (C0, C1, F5-FF)
  // stand alone.
  const int length = lead < 0xC2 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead <= 0xF4 ? 4 : 1;
  if (length == 1) return bytes.size();
  return continuation + 1 < length ? index - 1 : bytes.size();
}

struct ConsoleOutput::State {
  explicit State(ConsoleApi& consoleApi) : api(consoleApi) {}
  ConsoleApi& api;
  Stream out;
  Stream err;
  std::unique_ptr<HandleBuffer> outBuffer;
  std::unique_ptr<HandleBuffer> errBuffer;
  std::unique_ptr<std::ostream> outStream;
  std::unique_ptr<std::ostream> errStream;
  std::mutex restoreMutex;
  bool restored = false;
  bool handlerInstalled = false;
};

ConsoleOutput::ConsoleOutput(ConsoleApi& api) : state_(std::make_unique<State>(api)) {
  for (int number : {1, 2}) {
    Stream& stream = number == 1 ? state_->out : state_->err;
    stream.handle = api.StdHandle(number);
    std::uint32_t mode = 0;
    stream.console = stream.handle != nullptr && api.GetMode(stream.handle, mode);
    if (!stream.console) continue;
    if ((mode & kVirtualTerminalProcessing) != 0) {
      stream.escapes = true;  // already on (another program's console, Windows Terminal)
      continue;
    }
    // Output and error may be the same console: once switched for one, the second read
    // already sees it on and leaves its restoring to the first.
    stream.originalMode = mode;
    stream.modeChanged = api.SetMode(stream.handle, mode | kVirtualTerminalProcessing);
    stream.escapes = stream.modeChanged;
  }
  state_->outBuffer = std::make_unique<HandleBuffer>(api, state_->out.handle, state_->out.console);
  state_->errBuffer = std::make_unique<HandleBuffer>(api, state_->err.handle, state_->err.console);
  state_->outStream = std::make_unique<std::ostream>(state_->outBuffer.get());
  state_->errStream = std::make_unique<std::ostream>(state_->errBuffer.get());
  gActive.store(this);
  state_->handlerInstalled = SetConsoleCtrlHandler(&ControlHandler, TRUE) != FALSE;
}

ConsoleOutput::~ConsoleOutput() {
  state_->outStream->flush();
  state_->errStream->flush();
  Restore();
  if (state_->handlerInstalled) SetConsoleCtrlHandler(&ControlHandler, FALSE);
  ConsoleOutput* self = this;
  gActive.compare_exchange_strong(self, nullptr);
}

std::ostream& ConsoleOutput::Out() { return *state_->outStream; }
std::ostream& ConsoleOutput::Err() { return *state_->errStream; }
bool ConsoleOutput::ErrIsConsole() const { return state_->err.console; }
bool ConsoleOutput::ErrUnderstandsEscapes() const { return state_->err.escapes; }
std::size_t ConsoleOutput::ErrColumns() const {
  return state_->err.console ? state_->api.Columns(state_->err.handle) : 0;
}

void ConsoleOutput::Restore() {
  std::lock_guard<std::mutex> lock(state_->restoreMutex);
  if (state_->restored) return;
  state_->restored = true;
  for (Stream* stream : {&state_->err, &state_->out}) {
    if (stream->modeChanged) state_->api.SetMode(stream->handle, stream->originalMode);
  }
}

bool RestoreConsoleOnControlEvent(std::uint32_t) {
  if (ConsoleOutput* active = gActive.load()) active->Restore();
  return false;  // not handled: the system ends the program as usual
}

}  // namespace platform
