// Port descriptions from a made-up sysfs tree laid out as the kernel lays out a USB-serial
// adapter, a modem-class USB device and a UART, and pinpadfix-cli --list-ports over it, with a
// pseudo-terminal that opens and one another process holds.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app/flow/port_description.h"
#include "platform/posix/posix_platform.h"
#include "tests/build_paths.h"
#include "tests/child_process.h"
#include "tests/pty_helpers.h"

namespace {

namespace fs = std::filesystem;
using testing_process::Child;
using testing_process::Clock;
using testing_process::kHangGuard;

// root/class/tty/NAME is a link into root/devices, where NAME's device hangs from its
// parents; drivers and subsystems are links into root/bus.
class FakeSysfs {
 public:
  FakeSysfs() : root_(fs::temp_directory_path() / ("pinpadfix-describe-" + std::to_string(::getpid()))) {
    fs::remove_all(root_);
    // An FTDI adapter: USB device 1-2, interface 1-2:1.0, usb-serial port ttyUSB7.
    const fs::path usb = Dir("devices/pci0000:00/0000:00:14.0/usb1/1-2");
    Attributes(usb, {{"idVendor", "0403"},
                     {"idProduct", "6001"},
                     {"manufacturer", "FTDI"},
                     {"product", "FT232R USB UART"},
                     {"serial", "A50285BI"}});
    const fs::path port = Dir("devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/ttyUSB7");
    Link(port / "driver", "bus/usb-serial/drivers/ftdi_sio");
    Link(port / "subsystem", "bus/usb-serial");
    Tty("ttyUSB7", port, nullptr);
    // A modem-class device: the tty hangs from the interface, driven by cdc_acm.
    const fs::path acm = Dir("devices/pci0000:00/0000:00:14.0/usb1/1-3");
    Attributes(acm, {{"idVendor", "1234"}, {"idProduct", "5678"}, {"product", "Pinpad USB"}});
    const fs::path interface = Dir("devices/pci0000:00/0000:00:14.0/usb1/1-3/1-3:1.0");
    Link(interface / "driver", "bus/usb/drivers/cdc_acm");
    Tty("ttyACM5", interface, nullptr);
    // A UART behind the kernel's serial-base port and controller devices (Linux 6.5 on).
    const fs::path pnp = Dir("devices/pnp0/00:05");
    Link(pnp / "driver", "bus/pnp/drivers/serial");
    Link(pnp / "subsystem", "bus/pnp");
    const fs::path ctrl = Dir("devices/pnp0/00:05/00:05:0");
    Link(ctrl / "driver", "bus/serial-base/drivers/ctrl");
    Link(ctrl / "subsystem", "bus/serial-base");
    const fs::path uart = Dir("devices/pnp0/00:05/00:05:0/00:05:0.0");
    Link(uart / "driver", "bus/serial-base/drivers/port");
    Link(uart / "subsystem", "bus/serial-base");
    Tty("ttyS99", uart, "4");
  }
  ~FakeSysfs() { fs::remove_all(root_); }

  std::string ClassTty() const { return (root_ / "class/tty").string(); }

 private:
  fs::path Dir(const std::string& relative) {
    fs::create_directories(root_ / relative);
    return root_ / relative;
  }
  void Link(const fs::path& at, const std::string& target) {
    fs::create_directories(root_ / target);
    fs::create_directory_symlink(root_ / target, at);
  }
  static void Attributes(const fs::path& folder, std::initializer_list<std::pair<const char*, const char*>> values) {
    for (const auto& [name, value] : values) std::ofstream(folder / name) << value << "\n";
  }
  void Tty(const std::string& name, const fs::path& device, const char* type) {
    const fs::path tty = Dir((device / "tty" / name).lexically_relative(root_).string());
    fs::create_directory_symlink(device, tty / "device");
    if (type != nullptr) std::ofstream(tty / "type") << type << "\n";
    fs::create_directories(root_ / "class/tty");
    fs::create_directory_symlink(tty, root_ / "class/tty" / name);
  }

  fs::path root_;
};

TEST(PortDescriptionSysfs, DriverAndTheUsbDeviceAboveThePort) {
  FakeSysfs sysfs;
  platform::PosixPlatform os;
  os.SetSysClassTty(sysfs.ClassTty());
  const platform::PortDescription ftdi = os.DescribePort("/dev/ttyUSB7");
  EXPECT_EQ(ftdi.driver, "ftdi_sio");
  EXPECT_EQ(ftdi.usbVendorId, "0403");
  EXPECT_EQ(ftdi.usbProductId, "6001");
  EXPECT_EQ(ftdi.manufacturer, "FTDI");
  EXPECT_EQ(ftdi.product, "FT232R USB UART");
  EXPECT_EQ(ftdi.serialNumber, "A50285BI");
  EXPECT_EQ(app::DescriptionText(os.DescribePort("/dev/ttyACM5")), "Pinpad USB, cdc_acm, USB 1234:5678");
  EXPECT_EQ(app::DescriptionText(os.DescribePort("/dev/ttyS99")), "serial");
  // Nothing in sysfs: a pseudo-terminal, a name the system does not have.
  testing_pty::Pty pty;
  EXPECT_TRUE(os.DescribePort(pty.Path()).Empty());
  EXPECT_TRUE(os.DescribePort("/dev/ttyUSB8").Empty());
}

// The list names every port with its description, or says there is none, and whether it
// opens; a port another process holds names that process. Exit 0.
TEST(PortList, CliListsEachPortWithItsDescriptionAndWhetherItOpens) {
  FakeSysfs sysfs;
  testing_pty::Pty free;
  testing_pty::Pty held;
  testing_pty::ChildPortHolder holder(held.Path(), "segura-porta");
  ::setenv("PINPAD_SYS_CLASS_TTY", sysfs.ClassTty().c_str(), 1);
  ::setenv("PINPAD_PORTS", (free.Path() + ":" + held.Path()).c_str(), 1);
  const std::string holderText = "segura-porta (PID " + std::to_string(holder.Pid()) + ")";
  const std::string missing = std::string(" (") + std::strerror(ENOENT) + ")";
  const std::string busy = std::string(" (") + std::strerror(EBUSY) + ")";

  Child text({PINPADFIX_CLI, "--list-ports"}, true);
  ASSERT_TRUE(text.ReadUntil(Clock::now() + kHangGuard));
  EXPECT_EQ(text.Wait(), 0) << text.err;
  EXPECT_EQ(text.out,
            "/dev/ttyACM5: Pinpad USB, cdc_acm, USB 1234:5678; não pode ser aberta: a porta não existe" + missing +
                "\n/dev/ttyS99: serial; não pode ser aberta: a porta não existe" + missing +
                "\n/dev/ttyUSB7: FTDI FT232R USB UART, ftdi_sio, USB 0403:6001, nº de série A50285BI; não pode ser "
                "aberta: a porta não existe" +
                missing + "\n" + free.Path() + ": sem descrição do sistema; pode ser aberta\n" + held.Path() +
                ": sem descrição do sistema; não pode ser aberta: em uso por " + holderText + busy + "\n");

  Child json({PINPADFIX_CLI, "--list-ports", "--json"}, true);
  ASSERT_TRUE(json.ReadUntil(Clock::now() + kHangGuard));
  EXPECT_EQ(json.Wait(), 0) << json.err;
  const nlohmann::json ports = nlohmann::json::parse(json.out);
  ASSERT_EQ(ports.size(), 5u) << json.out;
  const nlohmann::json& ftdi = ports[2];
  EXPECT_EQ(ftdi.at("porta"), "/dev/ttyUSB7");
  EXPECT_EQ(ftdi.at("descricao"), "FTDI FT232R USB UART, ftdi_sio, USB 0403:6001, nº de série A50285BI");
  EXPECT_EQ(ftdi.at("driver"), "ftdi_sio");
  EXPECT_EQ(ftdi.at("usb_vid"), "0403");
  EXPECT_EQ(ftdi.at("usb_pid"), "6001");
  EXPECT_EQ(ftdi.at("fabricante"), "FTDI");
  EXPECT_EQ(ftdi.at("produto"), "FT232R USB UART");
  EXPECT_EQ(ftdi.at("numero_serie"), "A50285BI");
  EXPECT_EQ(ftdi.at("abre"), false);
  EXPECT_EQ(ftdi.at("falha"), "nao_existe");
  EXPECT_EQ(ftdi.at("erro"), ENOENT);
  EXPECT_EQ(ports[3].at("porta"), free.Path());
  EXPECT_EQ(ports[3].at("abre"), true);
  EXPECT_FALSE(ports[3].contains("falha"));
  const nlohmann::json& busyPort = ports[4];
  EXPECT_EQ(busyPort.at("falha"), "em_uso");
  EXPECT_EQ(busyPort.at("ocupante").at("programa"), "segura-porta");
  EXPECT_EQ(busyPort.at("ocupante").at("pid"), holder.Pid());
  ::unsetenv("PINPAD_PORTS");
  ::unsetenv("PINPAD_SYS_CLASS_TTY");
}

// A port another program holds in exclusive mode only (no lock), listed by root, whom the
// system lets open it: busy, with its holder, and still exclusive once the list is done.
// The holder is the only process with the port open: this test keeps only the device end.
TEST(PortList, APortHeldInExclusiveModeIsListedBusyAndStaysExclusive) {
  const int device = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(device, 0);
  ASSERT_EQ(grantpt(device), 0);
  ASSERT_EQ(unlockpt(device), 0);
  const std::string port = ptsname(device);
  std::optional<testing_pty::ChildPortHolder> holder(std::in_place, port, "segura-excl", testing_pty::Hold::kExclusive);
  ::setenv("PINPAD_SYS_CLASS_TTY", "/nonexistent", 1);
  ::setenv("PINPAD_PORTS", port.c_str(), 1);
  for (const bool json : {false, true}) {
    SCOPED_TRACE(json ? "--json" : "text");
    std::vector<std::string> args{PINPADFIX_CLI, "--list-ports"};
    if (json) args.push_back("--json");
    Child cli(args, true);
    ASSERT_TRUE(cli.ReadUntil(Clock::now() + kHangGuard));
    EXPECT_EQ(cli.Wait(), 0) << cli.err;
    if (json) {
      const nlohmann::json ports = nlohmann::json::parse(cli.out);
      ASSERT_EQ(ports.size(), 1u) << cli.out;
      EXPECT_EQ(ports[0].at("abre"), false);
      EXPECT_EQ(ports[0].at("falha"), "em_uso");
      EXPECT_EQ(ports[0].at("ocupante").at("pid"), holder->Pid());
    } else {
      EXPECT_EQ(cli.out, port + ": sem descrição do sistema; não pode ser aberta: em uso por segura-excl (PID " +
                             std::to_string(holder->Pid()) + ") (" + std::strerror(EBUSY) + ")\n");
    }
    EXPECT_TRUE(testing_pty::ChildPortHolder::Exclusive(port)) << "the list lifted the holder's exclusive mode";
  }
  holder.reset();
  close(device);
  ::unsetenv("PINPAD_PORTS");
  ::unsetenv("PINPAD_SYS_CLASS_TTY");
}

}  // namespace
