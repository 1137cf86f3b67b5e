// TPortaSerial over real pseudo-terminals and the POSIX platform.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>

#include "pinpad/pinpad.h"
#include "platform/posix/posix_platform.h"
#include "sim/sim_platform.h"
#include "serial/serial.h"
#include "tests/case_name.h"
#include "tests/pty_helpers.h"

namespace {

TPortaSerial MakePort(platform::Platform& os, const std::string& path, std::int32_t baud = 19200, char parity = 'N') {
  TPortaSerial port(os);
  port.Port = path;
  port.BaudRate = baud;
  port.ByteSize = 8;
  port.Parity = parity;
  port.StopBits = 1;
  return port;
}

TEST(SerialPty, ReadNeverWaitsAndTakesAtMostTheMaximum) {
  testing_pty::Pty pty;
  platform::PosixPlatform os;
  TPortaSerial port = MakePort(os, pty.Path());
  ASSERT_TRUE(port.Open());

  char buffer[16];
  const std::uint32_t before = os.TickCount();
  EXPECT_EQ(port.Read(buffer, sizeof buffer), 0u);
  EXPECT_LT(platform::ElapsedMs(before, os.TickCount()), 50u);

  pty.Send("0123456789");
  EXPECT_EQ(port.Read(buffer, 1), 1u);
  EXPECT_EQ(buffer[0], '0');
  EXPECT_EQ(os.QueuedCount(port.Handle), 9u);
  EXPECT_EQ(port.Read(buffer, sizeof buffer), 9u);
  EXPECT_EQ(std::string(buffer, 9), "123456789");
  port.Close();
}

TEST(SerialPty, BinaryBytesPassUnchangedBothWays) {
  testing_pty::Pty pty;
  platform::PosixPlatform os;
  TPortaSerial port = MakePort(os, pty.Path());
  ASSERT_TRUE(port.Open());
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  EXPECT_EQ(port.Write(all), 256u);
  std::string got;
  for (int i = 0; i < 20 && got.size() < all.size(); ++i) got += pty.Receive();
  EXPECT_EQ(got, all);

  pty.Send(all);
  char buffer[512];
  std::string back;
  for (int i = 0; i < 100 && back.size() < all.size(); ++i) {
    back.append(buffer, port.Read(buffer, sizeof buffer));
    if (back.size() < all.size()) os.Sleep(2);
  }
  EXPECT_EQ(back, all);
  port.Close();
}

// A port that will not open: the open fails with nothing left open, the system's code and text
// are there for the notice, the code reads as what the operator can do about it, and the
// port opens once the cause is gone.
enum class Cause { kOpenHere, kLockedByAnotherProgram, kNoSuchDevice, kNotATerminal };

struct OpenFailureCase {
  const char* what = "";
  Cause cause = Cause::kOpenHere;
  int error = 0;
  platform::OpenFailure failure = platform::OpenFailure::kOther;
  std::string text{};  // the system's text; empty: any
};

void PrintTo(const OpenFailureCase& c, std::ostream* os) { *os << c.what; }

class SerialPtyOpenFailure : public ::testing::TestWithParam<OpenFailureCase> {};

TEST_P(SerialPtyOpenFailure, IsReportedAndClassified) {
  const OpenFailureCase& c = GetParam();
  testing_pty::Pty pty;
  platform::PosixPlatform os;
  std::string path = pty.Path();
  std::optional<TPortaSerial> first;
  std::optional<testing_pty::PortHolder> holder;
  switch (c.cause) {
    case Cause::kOpenHere:
      first.emplace(MakePort(os, path));
      ASSERT_TRUE(first->Open());
      break;
    case Cause::kLockedByAnotherProgram: holder.emplace(path); break;
    case Cause::kNoSuchDevice: path = "/dev/nonexistent-pinpad-port"; break;
    case Cause::kNotATerminal:
      path = ::testing::TempDir() + "pinpadfix-not-a-terminal";
      std::ofstream(path) << "x";
      break;
  }
  TPortaSerial port = MakePort(os, path);
  EXPECT_FALSE(port.Open());
  EXPECT_EQ(port.Handle, platform::kInvalidHandle);
  const std::uint32_t error = os.LastError();
  EXPECT_EQ(error, static_cast<std::uint32_t>(c.error));
  EXPECT_EQ(os.OpenFailureOf(error), c.failure);
  EXPECT_FALSE(os.ErrorText(error).empty());
  if (!c.text.empty()) {
    EXPECT_EQ(os.ErrorText(error), c.text);
  }

  if (c.cause == Cause::kNotATerminal) std::remove(path.c_str());
  if (c.cause == Cause::kNoSuchDevice || c.cause == Cause::kNotATerminal) return;
  if (first) first->Close();
  holder.reset();
  EXPECT_TRUE(port.Open());
  port.Close();
}

INSTANTIATE_TEST_SUITE_P(Causes, SerialPtyOpenFailure,
                         ::testing::Values(OpenFailureCase{.what = "open already in this program",
                                                           .cause = Cause::kOpenHere,
                                                           .error = EBUSY,
                                                           .failure = platform::OpenFailure::kInUse},
                                           OpenFailureCase{.what = "locked by another program",
                                                           .cause = Cause::kLockedByAnotherProgram,
                                                           .error = EBUSY,
                                                           .failure = platform::OpenFailure::kInUse},
                                           OpenFailureCase{.what = "no such device",
                                                           .cause = Cause::kNoSuchDevice,
                                                           .error = ENOENT,
                                                           .failure = platform::OpenFailure::kNotFound,
                                                           .text = "No such file or directory"},
                                           OpenFailureCase{.what = "a file where the port was",
                                                           .cause = Cause::kNotATerminal,
                                                           .error = ENOTTY,
                                                           .failure = platform::OpenFailure::kNotSerial}),
                         testing_names::ByWhat());

TEST(SerialPty, SpeedAndRawFramingReachTheTerminal) {
  // A pty keeps no parity bit, so parity is checked against the codes (below); speed,
  // size, stop bits and the raw mode that keeps binary data intact are checked here.
  for (const auto& [baud, speed] : {std::pair{19200, B19200}, std::pair{460800, B460800}}) {
    testing_pty::Pty pty;
    platform::PosixPlatform os;
    TPortaSerial port = MakePort(os, pty.Path(), baud);
    ASSERT_TRUE(port.Open());
    termios tio{};
    ASSERT_EQ(tcgetattr(static_cast<int>(port.Handle), &tio), 0);
    EXPECT_EQ(cfgetospeed(&tio), speed);
    EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(tio.c_cflag & CSTOPB, 0u);
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(tio.c_iflag & (ICRNL | IXON), 0u);
    port.Close();
  }
}

TEST(SerialPort, ParityLettersBecomeWindowsCodes) {
  struct Case {
    char letter;
    std::uint8_t code;
  };
  // Lower-case and unknown letters are never asked for; they fall back to no parity.
  const Case cases[] = {{'N', 0}, {'O', 1}, {'E', 2}, {'M', 3}, {'S', 4}, {'n', 0}, {'X', 0}};
  for (const Case& c : cases) {
    platform::SimPlatform os;
    os.AddPort("COM1", nullptr);
    TPortaSerial port = MakePort(os, "COM1", 19200, c.letter);
    ASSERT_TRUE(port.Open());
    EXPECT_EQ(os.Settings("COM1").parity, c.code) << c.letter;
    EXPECT_EQ(os.Settings("COM1").stopBits, 0u);
    EXPECT_EQ(os.Settings("COM1").byteSize, 8u);
    port.Close();
  }
}

// A speed termios has no constant for would leave the line at its old speed: the open
// fails with the system's reason and lets the port go, so that a right speed can open it.
TEST(SerialPty, UnsupportedSpeedIsAnOpenErrorThatLetsThePortGo) {
  testing_pty::Pty pty;
  platform::PosixPlatform os;
  TPortaSerial port = MakePort(os, pty.Path(), 12345);
  EXPECT_FALSE(port.Open());
  EXPECT_EQ(port.Handle, platform::kInvalidHandle);
  EXPECT_EQ(os.LastError(), static_cast<std::uint32_t>(EINVAL));
  TPortaSerial again = MakePort(os, pty.Path(), 19200);
  EXPECT_TRUE(again.Open());
  again.Close();
}

// A device that hangs up is told apart from one that has nothing to say.
TEST(SerialPty, AHungUpDeviceIsGoneAndASilentOneIsNot) {
  testing_pty::Pty pty;
  platform::PosixPlatform os;
  TPortaSerial port = MakePort(os, pty.Path());
  ASSERT_TRUE(port.Open());
  char buffer[8];
  EXPECT_EQ(port.Read(buffer, sizeof buffer), 0u);
  EXPECT_FALSE(port.Gone());

  pty.HangUp();
  EXPECT_EQ(port.Read(buffer, sizeof buffer), 0u);
  EXPECT_TRUE(port.Gone());
  EXPECT_EQ(os.LastError(), static_cast<std::uint32_t>(EIO));
  port.Close();
}

// After a hang-up the port is left as after any close: not exclusive, so that the next
// program (one without root's privilege to ignore the mode) can open it.
TEST(SerialPty, AHungUpPortIsNotLeftExclusive) {
  if (::geteuid() != 0) GTEST_SKIP() << "hanging up a terminal (TIOCVHANGUP) needs root";
  testing_pty::Pty pty;
  platform::PosixPlatform os;
  TPortaSerial port = MakePort(os, pty.Path());
  ASSERT_TRUE(port.Open());
  ASSERT_TRUE(pty.HangUpHostEnd());
  ASSERT_TRUE(port.Gone());
  port.Close();
  const int fd = open(pty.Path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  int exclusive = -1;
  ASSERT_EQ(ioctl(fd, TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 0);
  close(fd);
}

// Bytes that came before the open (an EOT answering an earlier probe) are not read as an
// answer to what this program sends: a dead pinpad with a stale EOT in its port is not
// found.
TEST(SerialPty, InputQueuedBeforeTheOpenIsDiscarded) {
  testing_pty::Pty pty;
  pty.Send("\x04\x04junk");
  platform::PosixPlatform os;
  TPortaSerial port = MakePort(os, pty.Path());
  ASSERT_TRUE(port.Open());
  EXPECT_EQ(os.QueuedCount(port.Handle), 0u);
  port.Close();

  pty.Send("\x04");
  std::string found = "unset";
  std::vector<TPinpadSerialProtocol::Unopened> unopened;
  TPinpadSerialProtocol::DetectPort(os, {pty.Path()}, found, unopened);
  EXPECT_EQ(found, "");
  // The probe, and the second CAN of a port silent for 1,000 ms.
  EXPECT_EQ(pty.Receive(), "\x18\x18") << "the probe still went out";
}

TEST(SystemText, TrailingBlanksControlsAndFullStopsAreCut) {
  EXPECT_EQ(platform::TrimSystemText("Acesso negado.\r\n"), "Acesso negado");
  EXPECT_EQ(platform::TrimSystemText("a. . \t"), "a");
  EXPECT_EQ(platform::TrimSystemText(" x.y "), " x.y");
  EXPECT_EQ(platform::TrimSystemText("..."), "");
}

}  // namespace

namespace {

// A sysfs tty folder as the kernel lays it out: device links for real ports, a UART type
// for the 8250 ports.
TEST(PosixPortList, RealDevicesInNaturalOrderThenThePathsOfPinpadPorts) {
  const std::filesystem::path root =
      std::filesystem::temp_directory_path() / ("pinpadfix-sysfs-" + std::to_string(::getpid()));
  struct Entry {
    const char* name;
    bool device;
    const char* type;  // null: no type attribute
  };
  for (const Entry& e :
       {Entry{"ttyS0", true, "4"}, Entry{"ttyS1", true, "0"}, Entry{"ttyS10", true, "4"}, Entry{"ttyS2", true, "4"},
        Entry{"ttyUSB0", true, nullptr}, Entry{"ttyACM0", false, nullptr}, Entry{"ttyACM1", true, nullptr},
        Entry{"tty1", true, nullptr}, Entry{"console", false, nullptr}}) {
    std::filesystem::create_directories(root / e.name);
    if (e.device) std::filesystem::create_directories(root / e.name / "device");
    if (e.type) std::ofstream(root / e.name / "type") << e.type << "\n";
  }
  ::setenv(platform::PosixPlatform::kExtraPortsVariable, "/tmp/a::/tmp/b", 1);
  platform::PosixPlatform os;
  os.SetSysClassTty(root.string());
  std::vector<std::string> ports{"kept"};
  TPortaSerial::ListPorts(os, ports);
  EXPECT_EQ(ports, (std::vector<std::string>{"kept", "/dev/ttyACM1", "/dev/ttyS0", "/dev/ttyS2", "/dev/ttyS10",
                                             "/dev/ttyUSB0", "/tmp/a", "/tmp/b"}));
  ::unsetenv(platform::PosixPlatform::kExtraPortsVariable);
  std::filesystem::remove_all(root);

  // A missing folder is no error: only the extra paths, or nothing.
  os.SetSysClassTty((root / "gone").string());
  std::vector<std::string> none;
  TPortaSerial::ListPorts(os, none);
  EXPECT_TRUE(none.empty());
}

// A device named twice (its path and a link to it) is listed once, under the name that came
// first; a name that is no device yet keeps its place. Numbers longer than any integer
// still sort, after the shorter ones.
TEST(PosixPortList, EachDeviceOnceAndAnyNumberSorts) {
  const std::filesystem::path root =
      std::filesystem::temp_directory_path() / ("pinpadfix-ports-" + std::to_string(::getpid()));
  std::filesystem::remove_all(root);
  for (const char* name : {"ttyS99999999999999999999999", "ttyS7", "ttyS0100"}) {
    std::filesystem::create_directories(root / "sys" / name / "device");
    std::ofstream(root / "sys" / name / "type") << "4\n";
  }
  testing_pty::Pty first;
  testing_pty::Pty second;
  const std::string link = (root / "pinpad").string();
  std::filesystem::create_symlink(first.Path(), link);
  const std::string missing = (root / "not-yet").string();
  const std::string extra = link + ":" + second.Path() + ":" + first.Path() + ":" + missing + ":" + link;
  ::setenv(platform::PosixPlatform::kExtraPortsVariable, extra.c_str(), 1);
  platform::PosixPlatform os;
  os.SetSysClassTty((root / "sys").string());
  std::vector<std::string> ports;
  TPortaSerial::ListPorts(os, ports);
  ::unsetenv(platform::PosixPlatform::kExtraPortsVariable);
  EXPECT_EQ(ports, (std::vector<std::string>{"/dev/ttyS7", "/dev/ttyS0100", "/dev/ttyS99999999999999999999999", link,
                                             second.Path(), missing}));
  std::filesystem::remove_all(root);
}

}  // namespace

namespace {

// A terminal in someone else's use, as detection may find it: line editing and echo on,
// hardware and software flow control, 9,600 baud.
termios CookedTerminal(int fd) {
  termios tio{};
  tcgetattr(fd, &tio);
  tio.c_lflag |= ICANON | ECHO | ISIG;
  tio.c_iflag |= ICRNL | IXON | IXOFF | IXANY;
  tio.c_cflag |= CRTSCTS;
  tio.c_oflag |= OPOST | ONLCR;
  cfsetspeed(&tio, B9600);
  tcsetattr(fd, TCSANOW, &tio);
  tcgetattr(fd, &tio);
  return tio;
}

void ExpectSameSettings(const termios& a, const termios& b) {
  EXPECT_EQ(a.c_iflag, b.c_iflag);
  EXPECT_EQ(a.c_oflag, b.c_oflag);
  EXPECT_EQ(a.c_cflag, b.c_cflag);
  EXPECT_EQ(a.c_lflag, b.c_lflag);
  EXPECT_EQ(cfgetospeed(&a), cfgetospeed(&b));
  EXPECT_NE(b.c_cflag & CRTSCTS, 0u) << "the terminal did not take the flow control to restore";
  EXPECT_EQ(a.c_cc[VMIN], b.c_cc[VMIN]);
  EXPECT_EQ(a.c_cc[VTIME], b.c_cc[VTIME]);
}

TEST(SerialPtySettings, APortIsLeftWithTheSettingsItHadWhenOpened) {
  testing_pty::Pty pty;
  const termios before = CookedTerminal(pty.Master());
  platform::PosixPlatform os;
  TPortaSerial port = MakePort(os, pty.Path());
  ASSERT_TRUE(port.Open());
  termios during{};
  tcgetattr(pty.Master(), &during);
  EXPECT_EQ(during.c_lflag & (ICANON | ECHO), 0u);
  // No write may wait for a signal or an XON the pinpad never gives.
  EXPECT_EQ(during.c_cflag & CRTSCTS, 0u);
  EXPECT_EQ(during.c_iflag & (IXON | IXOFF | IXANY), 0u);
  port.Close();
  termios after{};
  tcgetattr(pty.Master(), &after);
  ExpectSameSettings(after, before);
}

TEST(SerialPtySettings, DetectionLeavesEveryProbedPortAsItWas) {
  testing_pty::Pty first;
  testing_pty::Pty second;
  const termios firstBefore = CookedTerminal(first.Master());
  const termios secondBefore = CookedTerminal(second.Master());
  platform::PosixPlatform os;
  std::string found;
  std::vector<TPinpadSerialProtocol::Unopened> unopened;
  TPinpadSerialProtocol::DetectPort(os, {first.Path(), second.Path()}, found, unopened);
  EXPECT_EQ(found, "");
  // The search's CAN, and the second one a port silent for 1,000 ms gets.
  EXPECT_EQ(first.Receive(), "\x18\x18");
  termios after{};
  tcgetattr(first.Master(), &after);
  ExpectSameSettings(after, firstBefore);
  tcgetattr(second.Master(), &after);
  ExpectSameSettings(after, secondBefore);
}

// The switch to the download speed happens on the open port: it is never let go, so a
// program that polls for the port's lock cannot take it in between, and the bytes written
// before the change are not lost.
TEST(SerialPtySettings, TheSpeedChangesOnTheOpenPort) {
  testing_pty::Pty pty;
  platform::PosixPlatform os;
  TPortaSerial port = MakePort(os, pty.Path());
  ASSERT_TRUE(port.Open());
  const std::string modePacket("\x02M00\x03\x4E", 6);
  port.Write(modePacket);
  port.SetSpeed(460800);
  termios tio{};
  tcgetattr(pty.Master(), &tio);
  EXPECT_EQ(cfgetospeed(&tio), static_cast<speed_t>(B460800));
  EXPECT_EQ(pty.Receive(), modePacket);
  // Still held: another program's lock is refused.
  const int other = open(pty.Path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(other, 0);
  EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0);
  close(other);
  port.Close();
}

}  // namespace

namespace {

// The stable name of a port is the by-id link that leads to its device, the first in name
// order when several do; a port no link leads to has none.
TEST(PosixStableName, IsTheLinkThatLeadsToThePortsDevice) {
  testing_pty::Pty pty;
  testing_pty::Pty other;
  const std::filesystem::path byId =
      std::filesystem::temp_directory_path() / ("pinpadfix-by-id-" + std::to_string(::getpid()));
  std::filesystem::create_directories(byId);
  std::filesystem::create_symlink(pty.Path(), byId / "usb-FTDI_FT232R_USB_UART_A1-if00-port0");
  std::filesystem::create_symlink(pty.Path(), byId / "usb-FTDI_FT232R_USB_UART_A1-if00-port1");
  std::filesystem::create_symlink("/dev/nonexistent-pinpad-port", byId / "usb-dangling");
  platform::PosixPlatform os;
  os.SetSerialById(byId.string());
  EXPECT_EQ(os.StableName(pty.Path()), (byId / "usb-FTDI_FT232R_USB_UART_A1-if00-port0").string());
  EXPECT_EQ(os.StableName((byId / "usb-FTDI_FT232R_USB_UART_A1-if00-port1").string()),
            (byId / "usb-FTDI_FT232R_USB_UART_A1-if00-port0").string());
  EXPECT_EQ(os.StableName(other.Path()), "");
  EXPECT_EQ(os.StableName("/dev/nonexistent-pinpad-port"), "");
  std::filesystem::remove_all(byId);
  EXPECT_EQ(os.StableName(pty.Path()), "") << "no folder, no name";
}

}  // namespace
