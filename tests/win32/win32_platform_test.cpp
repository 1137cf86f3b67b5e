// The Win32 platform's own calls, run under Wine (or Windows): the registry's port list,
// the system's error texts, the package resource and a failed open.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/win32/comm_settings.h"
#include "platform/win32/win32_platform.h"
#include "platform/win32/windows_api.h"
#include "resources/embedded.h"
#include "serial/serial.h"
#include "tests/build_paths.h"
#include "tests/win32/test_registry.h"

namespace {

// A port key of the test's own under HKEY_LOCAL_MACHINE, removed again afterwards.
class PortKey : public ::testing::Test {
 protected:
  const std::string kKey = testreg::Key("SERIALCOMM");

  void SetUp() override {
    testreg::RemoveTree();
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kKey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_, nullptr),
              ERROR_SUCCESS);
    os_.SetSerialCommKey(kKey);
  }
  void TearDown() override {
    if (key_ != nullptr) RegCloseKey(key_);
    testreg::RemoveTree();
  }
  void SetValue(const char* name, DWORD type, const std::string& data) {
    ASSERT_EQ(RegSetValueExA(key_, name, 0, type, reinterpret_cast<const BYTE*>(data.data()),
                             static_cast<DWORD>(data.size())),
              ERROR_SUCCESS);
  }

  HKEY key_ = nullptr;
  platform::Win32Platform os_;
};

TEST_F(PortKey, AppendsEveryStringValueInEnumerationOrder) {
  SetValue("\\Device\\Serial0", REG_SZ, std::string("COM3", 5));  // with its zero
  SetValue("\\Device\\VCP0", REG_SZ, "COM10");                    // stored without one
  SetValue("Flags", REG_DWORD, std::string("\x01\x00\x00\x00", 4));
  SetValue("\\Device\\Serial1", REG_EXPAND_SZ, std::string("COM4", 5));

  std::vector<std::string> expected{"kept"};
  char name[256];
  for (DWORD i = 0;; ++i) {
    DWORD length = sizeof name;
    DWORD type = 0;
    if (RegEnumValueA(key_, i, name, &length, nullptr, &type, nullptr, nullptr) != ERROR_SUCCESS) break;
    if (std::string(name) == "\\Device\\Serial0") expected.push_back("COM3");
    if (std::string(name) == "\\Device\\VCP0") expected.push_back("COM10");
    if (std::string(name) == "\\Device\\Serial1") expected.push_back("COM4");
  }
  ASSERT_EQ(expected.size(), 4u);

  std::vector<std::string> names{"kept"};
  TPortaSerial::ListPorts(os_, names);
  EXPECT_EQ(names, expected);
}

TEST_F(PortKey, LongNamesAndAnEmptyKey) {
  std::vector<std::string> names{"kept"};
  TPortaSerial::ListPorts(os_, names);
  EXPECT_EQ(names, std::vector<std::string>{"kept"});

  const std::string longName(300, 'P');
  SetValue("\\Device\\Serial0", REG_SZ, longName);
  TPortaSerial::ListPorts(os_, names);
  EXPECT_EQ(names, (std::vector<std::string>{"kept", longName}));
}

TEST(Win32Platform, MissingPortKeyLeavesTheListAsItWas) {
  platform::Win32Platform os;
  os.SetSerialCommKey(testreg::Key("NoSuchKey"));
  std::vector<std::string> names{"COM1", "COM2"};
  TPortaSerial::ListPorts(os, names);
  EXPECT_EQ(names, (std::vector<std::string>{"COM1", "COM2"}));
}

TEST(Win32Platform, ErrorTextIsTheSystemMessageWithoutItsEnding) {
  platform::Win32Platform os;
  for (const DWORD code :
       std::initializer_list<DWORD>{ERROR_ACCESS_DENIED, ERROR_FILE_NOT_FOUND, ERROR_SHARING_VIOLATION}) {
    char raw[256];
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                                        raw, sizeof raw, nullptr);
    ASSERT_GT(length, 0u) << code;
    const std::string text = os.ErrorText(code);
    ASSERT_FALSE(text.empty()) << code;
    const unsigned char last = static_cast<unsigned char>(text.back());
    EXPECT_TRUE(last > 32 && last != '.') << text;
    // What was cut is only the ending. Compared where the system's text is ASCII (English
    // systems, Wine): elsewhere the conversion to UTF-8 changes the bytes.
    const std::string rawText(raw, length);
    if (std::all_of(rawText.begin(), rawText.end(), [](char c) { return (c & 0x80) == 0; })) {
      EXPECT_EQ(rawText.rfind(text, 0), 0u) << text;
      EXPECT_EQ(rawText.substr(text.size()).find_first_not_of(". \r\n"), std::string::npos);
    }
  }
}

TEST(Win32Platform, ErrorTextOfAnUnknownCodeNamesTheCode) {
  platform::Win32Platform os;
  EXPECT_EQ(os.ErrorText(0x2000ABCDu), "Erro 536914893");
}

TEST(Win32Platform, AnsiTextBecomesUtf8) {
  // A Portuguese system's ANSI code page is 1252; elsewhere the bytes mean other letters.
  if (GetACP() != 1252) GTEST_SKIP() << "ANSI code page " << GetACP();
  EXPECT_EQ(platform::AnsiToUtf8("Acesso negado \xe0 porta \xe7\xe3o"), "Acesso negado à porta ção");
  EXPECT_EQ(platform::AnsiToUtf8(""), "");
}

TEST(Win32Platform, OpeningAnAbsentPortFailsWithTheSystemsReason) {
  platform::Win32Platform os;
  TPortaSerial port(os);
  port.Port = "COM199";
  port.BaudRate = 19200;
  EXPECT_FALSE(port.Open());
  EXPECT_EQ(port.Handle, platform::kInvalidHandle);
  // Taken at the failing call: later calls that touch the thread's error code do not move it.
  SetLastError(0);
  EXPECT_EQ(os.LastError(), static_cast<std::uint32_t>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(os.OpenFailureOf(os.LastError()), platform::OpenFailure::kNotFound);
}

// What an open error means, for every front end alike: a port another program holds is
// refused with access denied, or a sharing violation through some drivers.
TEST(Win32Platform, OpenErrorsAnOperatorCanActOn) {
  platform::Win32Platform os;
  const struct {
    DWORD code;
    platform::OpenFailure failure;
  } cases[] = {
      {ERROR_ACCESS_DENIED, platform::OpenFailure::kInUse},
      {ERROR_SHARING_VIOLATION, platform::OpenFailure::kInUse},
      {ERROR_FILE_NOT_FOUND, platform::OpenFailure::kNotFound},
      {ERROR_GEN_FAILURE, platform::OpenFailure::kOther},
      // A USB serial device that went as it was opened.
      {ERROR_DEVICE_NOT_CONNECTED, platform::OpenFailure::kNotFound},
      {ERROR_DEVICE_REMOVED, platform::OpenFailure::kNotFound},
  };
  for (const auto& c : cases) EXPECT_EQ(os.OpenFailureOf(c.code), c.failure) << c.code;
}

// A port another program left with flow control gets none, whatever its DCB held; the DTR
// and RTS lines and the special characters stay as the driver has them.
TEST(Win32CommSettings, FlowControlOffTheRestAsTheDriverHasIt) {
  for (const bool found : {false, true}) {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    dcb.fBinary = TRUE;
    dcb.fOutxCtsFlow = found;
    dcb.fOutxDsrFlow = found;
    dcb.fDsrSensitivity = found;
    dcb.fOutX = found;
    dcb.fInX = found;
    dcb.fDtrControl = found ? DTR_CONTROL_HANDSHAKE : DTR_CONTROL_ENABLE;
    dcb.fRtsControl = found ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_DISABLE;
    dcb.fTXContinueOnXoff = found;
    dcb.fParity = found;
    dcb.XonChar = 0x11;
    dcb.XoffChar = 0x13;
    dcb.XonLim = 2048;
    dcb.ErrorChar = '?';
    DCB before = dcb;
    platform::LineSettings settings;
    settings.baudRate = 460800;
    platform::ApplyLineSettings(dcb, settings);
    EXPECT_EQ(dcb.BaudRate, 460800u);
    EXPECT_EQ(dcb.ByteSize, 8);
    EXPECT_EQ(dcb.Parity, NOPARITY);
    EXPECT_EQ(dcb.StopBits, ONESTOPBIT);
    EXPECT_EQ(dcb.ErrorChar, 0);
    EXPECT_EQ(dcb.fOutxCtsFlow, 0u) << found;
    EXPECT_EQ(dcb.fOutxDsrFlow, 0u) << found;
    EXPECT_EQ(dcb.fDsrSensitivity, 0u) << found;
    EXPECT_EQ(dcb.fOutX, 0u) << found;
    EXPECT_EQ(dcb.fInX, 0u) << found;
    // Everything else as it was: compared with the fields this program sets put back.
    dcb.BaudRate = before.BaudRate;
    dcb.ByteSize = before.ByteSize;
    dcb.Parity = before.Parity;
    dcb.StopBits = before.StopBits;
    dcb.ErrorChar = before.ErrorChar;
    before.fOutxCtsFlow = before.fOutxDsrFlow = before.fDsrSensitivity = before.fOutX = before.fInX = FALSE;
    EXPECT_EQ(std::memcmp(&dcb, &before, sizeof dcb), 0) << found;
  }
}

// A port's limit as its comm properties name it: a fixed maximum (a 16550 under serial.sys),
// none where any speed of the program's choosing may be asked for.
TEST(Win32CommSettings, TheSpeedLimitIsWhatTheCommPropertiesName) {
  const struct {
    const char* what;
    DWORD maxBaud;
    DWORD settableBaud;
    std::optional<std::uint32_t> limit;
  } cases[] = {
      {"a 16550", BAUD_115200, BAUD_9600 | BAUD_19200 | BAUD_115200 | BAUD_USER, 115200},
      {"any speed the driver can make", BAUD_USER, BAUD_19200 | BAUD_USER, std::nullopt},
      {"no maximum, fixed speeds only", 0, BAUD_9600 | BAUD_19200 | BAUD_57600, 57600},
      {"no maximum, speeds of one's own", 0, BAUD_19200 | BAUD_USER, std::nullopt},
      {"nothing said", 0, 0, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::SpeedLimitOf(c.maxBaud, c.settableBaud), c.limit) << c.what;
}

// The package is the executable's own RCDATA resource, handed out where the loader mapped
// it: the same bytes as the file the build embedded, inside the module's image.
TEST(EmbeddedResources, PackageIsTheExecutablesResourceInPlace) {
  const std::span<const unsigned char> view = resources::FindEmbedded("ZURODUR430A");
  ASSERT_NE(view.data(), nullptr);

  std::ifstream file(PINPAD_PACKAGE_WINE_PATH, std::ios::binary);
  ASSERT_TRUE(file) << PINPAD_PACKAGE_WINE_PATH;
  const std::string expected((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  ASSERT_EQ(view.size(), expected.size());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(view.data()), view.size()), expected);

  const auto* base = reinterpret_cast<const unsigned char*>(GetModuleHandleA(nullptr));
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  EXPECT_GE(view.data(), base);
  EXPECT_LE(view.data() + view.size(), base + nt->OptionalHeader.SizeOfImage);

  EXPECT_EQ(resources::FindEmbedded("ZURODUR430A").data(), view.data());
  const std::span<const unsigned char> absent = resources::FindEmbedded("NOSUCHPACKAGE");
  EXPECT_EQ(absent.data(), nullptr);
  EXPECT_EQ(absent.size(), 0u);
}

}  // namespace
