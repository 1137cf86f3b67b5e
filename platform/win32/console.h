// pinpadfix-cli's standard output and error on Windows. To a console, text goes through
// WriteConsoleW, converted from the program's UTF-8, so accents show right whatever the
// console's code page (which is left alone); to a file or a pipe it goes as UTF-8 bytes.
// Where the console understands escape sequences (virtual-terminal processing, Windows 10
// and later) they are switched on for the program's run; the console's modes are put back
// on every way out: the end of main, and Ctrl+C, Ctrl+Break or the console being closed.
//
// The header is free of <windows.h>, like the platform's own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

namespace platform {

// UTF-8 to the UTF-16 the wide Win32 calls take (an empty text for bytes that are not UTF-8).
std::wstring Utf8ToWide(const std::string& text);

// The console calls ConsoleOutput makes: the system's, or a recorder in tests.
class ConsoleApi {
 public:
  virtual ~ConsoleApi() = default;
  // The standard handle of stream 1 (output) or 2 (error); may be null.
  virtual void* StdHandle(int stream) = 0;
  // False when the handle is no console (a file, a pipe, nothing).
  virtual bool GetMode(void* handle, std::uint32_t& mode) = 0;
  // False when the console refuses the mode (virtual-terminal processing before Windows 10).
  virtual bool SetMode(void* handle, std::uint32_t mode) = 0;
  virtual void WriteConsoleText(void* handle, const std::wstring& text) = 0;
  virtual void WriteBytes(void* handle, const std::string& bytes) = 0;
  // The width of the console window in characters (GetConsoleScreenBufferInfo); 0 when the
  // handle is no console or the system will not tell.
  virtual std::size_t Columns(void* /*handle*/) { return 0; }
};

// The real calls (GetStdHandle, GetConsoleMode, SetConsoleMode, WriteConsoleW, WriteFile).
ConsoleApi& SystemConsoleApi();

class ConsoleOutput {
 public:
  // ENABLE_VIRTUAL_TERMINAL_PROCESSING of an output console.
  static constexpr std::uint32_t kVirtualTerminalProcessing = 0x0004;

  // Takes over the two standard output handles for its lifetime and installs the control
  // handler. One at a time in a process.
  explicit ConsoleOutput(ConsoleApi& api = SystemConsoleApi());
  ~ConsoleOutput();  // flushes both streams, then Restore()
  ConsoleOutput(const ConsoleOutput&) = delete;
  ConsoleOutput& operator=(const ConsoleOutput&) = delete;

  std::ostream& Out();
  std::ostream& Err();
  // Standard error is a console: the progress bar redraws one line.
  bool ErrIsConsole() const;
  // ... and that console acts on escape sequences (ESC[K); otherwise the bar must be drawn
  // with a carriage return and spaces only.
  bool ErrUnderstandsEscapes() const;
  // The width of standard error's console window now, in characters; 0 when it is no console.
  std::size_t ErrColumns() const;

  // Puts back every console mode this object changed, in the reverse order; later calls do
  // nothing. Safe from the control handler's thread.
  void Restore();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// What the control handler does on Ctrl+C, Ctrl+Break, closing the console, log-off or
// shut-down: restores the console of the ConsoleOutput alive, if any, and returns false so
// that the system goes on to end the program as it would have. Tests call it directly.
bool RestoreConsoleOnControlEvent(std::uint32_t event);

// The longest prefix of `bytes` that does not end inside a UTF-8 sequence: what can be
// converted now, the rest waiting for the bytes that complete it. A sequence that can never
// be completed (an invalid byte) is not held back.
std::size_t CompleteUtf8Prefix(const std::string& bytes);

}  // namespace platform
