// pinpadfix-cli's console on Windows, through a recorder of the console calls: text reaches a
// console as UTF-16 and a file or pipe as UTF-8, escape sequences are switched on only where
// the console takes them, and the console's modes come back on every way out.
#include <gtest/gtest.h>

#include <initializer_list>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/cli/cli.h"
#include "app/flow/correction.h"
#include "sim/sim_platform.h"
#include "platform/win32/console.h"
#include "platform/win32/windows_api.h"
#include "sim/pinpad_device.h"

namespace {

constexpr std::uint32_t kVt = platform::ConsoleOutput::kVirtualTerminalProcessing;
constexpr std::uint32_t kCookedMode = ENABLE_PROCESSED_OUTPUT | ENABLE_WRAP_AT_EOL_OUTPUT;

// Handles are the addresses of these; a stream that is the same console as another shares
// its handle, and so its mode.
char gOutHandle, gErrHandle;

struct FakeConsole final : platform::ConsoleApi {
  bool outConsole = true;
  bool errConsole = true;
  bool sameConsole = true;  // output and error are one console window
  bool acceptsVt = true;    // false: a console from before Windows 10
  std::map<void*, std::uint32_t> modes;
  int setModeCalls = 0;
  std::map<void*, std::wstring> text;
  std::map<void*, std::string> bytes;

  void* Out() { return &gOutHandle; }
  void* Err() { return sameConsole && outConsole && errConsole ? Out() : &gErrHandle; }
  bool IsConsole(void* handle) { return handle == Out() ? outConsole : errConsole; }

  void* StdHandle(int stream) override { return stream == 2 ? Err() : Out(); }
  bool GetMode(void* handle, std::uint32_t& mode) override {
    if (!IsConsole(handle)) return false;
    mode = modes.count(handle) ? modes[handle] : kCookedMode;
    return true;
  }
  bool SetMode(void* handle, std::uint32_t mode) override {
    ++setModeCalls;
    if ((mode & kVt) != 0 && !acceptsVt) return false;
    modes[handle] = mode;
    return true;
  }
  void WriteConsoleText(void* handle, const std::wstring& written) override { text[handle] += written; }
  void WriteBytes(void* handle, const std::string& written) override { bytes[handle] += written; }
};

TEST(Console, EscapesAreSwitchedOnWhereTakenAndTheModesComeBack) {
  struct Case {
    const char* name = "";
    bool outConsole = false, errConsole = false, sameConsole = false, acceptsVt = false;
    bool errIsConsole = false, escapes = false;
  };
  const Case cases[] = {
      {.name = "one console, Windows 10",
       .outConsole = true,
       .errConsole = true,
       .sameConsole = true,
       .acceptsVt = true,
       .errIsConsole = true,
       .escapes = true},
      {.name = "one console, Windows 7",
       .outConsole = true,
       .errConsole = true,
       .sameConsole = true,
       .acceptsVt = false,
       .errIsConsole = true,
       .escapes = false},
      {.name = "error to a pipe",
       .outConsole = true,
       .errConsole = false,
       .sameConsole = false,
       .acceptsVt = true,
       .errIsConsole = false,
       .escapes = false},
      {.name = "output to a file",
       .outConsole = false,
       .errConsole = true,
       .sameConsole = false,
       .acceptsVt = true,
       .errIsConsole = true,
       .escapes = true},
      {.name = "both redirected",
       .outConsole = false,
       .errConsole = false,
       .sameConsole = false,
       .acceptsVt = true,
       .errIsConsole = false,
       .escapes = false},
  };
  for (const Case& c : cases) {
    FakeConsole console;
    console.outConsole = c.outConsole;
    console.errConsole = c.errConsole;
    console.sameConsole = c.sameConsole;
    console.acceptsVt = c.acceptsVt;
    {
      platform::ConsoleOutput output(console);
      EXPECT_EQ(output.ErrIsConsole(), c.errIsConsole) << c.name;
      EXPECT_EQ(output.ErrUnderstandsEscapes(), c.escapes) << c.name;
      if (c.escapes) {
        EXPECT_EQ(console.modes[console.Err()], kCookedMode | kVt) << c.name;
      }
    }
    for (void* handle : {console.Out(), console.Err()}) {
      if (console.modes.count(handle)) {
        EXPECT_EQ(console.modes[handle], kCookedMode) << c.name;
      }
    }
  }
}

TEST(Console, ACtrlCPutsTheConsoleBackOnceAndLetsTheProgramEnd) {
  FakeConsole console;
  {
    platform::ConsoleOutput output(console);
    ASSERT_EQ(console.modes[console.Out()], kCookedMode | kVt);
    for (const DWORD event : std::initializer_list<DWORD>{CTRL_C_EVENT, CTRL_BREAK_EVENT}) {
      EXPECT_FALSE(platform::RestoreConsoleOnControlEvent(event)) << "the system must still end the program";
      EXPECT_EQ(console.modes[console.Out()], kCookedMode);
    }
    console.modes[console.Out()] = kCookedMode | kVt;  // changed again after the restore
  }
  EXPECT_EQ(console.setModeCalls, 2) << "restored more than once";
  // With no console output alive, the handler has nothing to do and still lets the end go on.
  EXPECT_FALSE(platform::RestoreConsoleOnControlEvent(CTRL_C_EVENT));
}

TEST(Console, TextReachesAConsoleAsUtf16AndAPipeAsUtf8) {
  FakeConsole console;
  console.errConsole = false;
  console.sameConsole = false;
  {
    platform::ConsoleOutput output(console);
    // A character split between two flushes is held until its last byte comes.
    output.Out() << "Vers\xC3" << std::flush;
    EXPECT_EQ(console.text[console.Out()], L"Vers");
    output.Out() << "\xA3o v4.30y\n" << std::flush;
    output.Err() << "Versão\n";  // flushed when the output ends
    output.Out() << "Operação concluida";
  }
  EXPECT_EQ(console.text[console.Out()], L"Vers\u00e3o v4.30y\nOpera\u00e7\u00e3o concluida");
  EXPECT_EQ(console.bytes[console.Err()], "Versão\n");
  EXPECT_TRUE(console.bytes[console.Out()].empty());
}

TEST(Console, CompleteUtf8PrefixHoldsBackOnlyAnUnfinishedCharacter) {
  const struct {
    std::string bytes;
    std::size_t ready;
  } cases[] = {
      {"", 0},         {"abc", 3},          {"a\xC3", 1},         {"a\xC3\xA3", 3},
      {"\xE2\x82", 0}, {"\xE2\x82\xAC", 3}, {"x\xF0\x9F\x98", 1}, {"x\xF0\x9F\x98\x80", 5},
      {"a\xFF", 2},  // invalid: passed on, the conversion shows a replacement character
      {"\x80\x80", 2},
  };
  for (const auto& c : cases)
    EXPECT_EQ(platform::CompleteUtf8Prefix(c.bytes), c.ready) << testing::PrintToString(c.bytes);
}

// The whole program on a console that refuses virtual-terminal processing: the bar reaches it
// without a single escape character.
TEST(Console, NoEscapeReachesAConsoleThatRefusesVirtualTerminalProcessing) {
  for (const bool acceptsVt : {false, true}) {
    FakeConsole console;
    console.acceptsVt = acceptsVt;
    sim::PinpadDevice device;
    device.Config().turnaroundMs = 5;
    platform::SimPlatform os;
    os.AddPort("COM1", &device);
    int code = -1;
    {
      platform::ConsoleOutput output(console);
      code = app::RunCli(
          {"--port", "COM1"}, os,
          app::CliStreams{output.Out(), output.Err(), output.ErrIsConsole(), output.ErrUnderstandsEscapes()});
    }
    EXPECT_EQ(code, app::kExitCorrected);
    const std::wstring& shown = console.text[console.Err()];
    EXPECT_NE(shown.find(L"\r[####################] 100% 365.537 de 365.537 bytes"), std::wstring::npos);
    EXPECT_EQ(shown.find(L'\x1b') != std::wstring::npos, acceptsVt) << "accepts " << acceptsVt;
    EXPECT_NE(shown.find(L"Vers\u00e3o v4.30y"), std::wstring::npos);
  }
}

}  // namespace
