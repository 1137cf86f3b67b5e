// pinpad-sim: a simulated pinpad on a pseudo-terminal. Prints the path of the device end
// on its first line, then runs the device model in real time until it is stopped.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>

#include "platform/cp1252.h"
#include "sim/cli_options.h"
#include "sim/options.h"
#include "sim/pinpad_device.h"
#include "sim/sim_report.h"

namespace {

volatile sig_atomic_t gStop = 0;
void OnSignal(int) { gStop = 1; }

using Clock = std::chrono::steady_clock;

std::int64_t NowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
}

std::uint32_t BaudOf(speed_t speed) {
  switch (speed) {
    case B9600: return 9600;
    case B19200: return 19200;
    case B38400: return 38400;
    case B57600: return 57600;
    case B115200: return 115200;
    case B230400: return 230400;
    case B460800: return 460800;
    case B921600: return 921600;
    default: return 0;
  }
}

// The device end of the pseudo-terminal as the device model's line, in real time. A pty
// moves bytes as fast as memory does; with pacing on, the line keeps each byte for its wire
// time at the speed the host set (10 bits a byte: start, 8 data, stop), both ways, as a real
// serial line would.
class PtyLine final : public sim::Line {
 public:
  PtyLine(int master, bool pace) : master_(master), pace_(pace), speedAfterLastRead_(HostBaudRate()) {}

  std::uint32_t NowMs() override { return static_cast<std::uint32_t>(NowUs() / 1000); }
  std::uint32_t HostBaudRate() override {
    // Master and slave share one termios: the device sees the speed the host set.
    termios tio{};
    if (tcgetattr(master_, &tio) != 0) return 0;
    return BaudOf(cfgetospeed(&tio));
  }
  void Send(std::string_view bytes, std::uint32_t delayMs) override {
    // Replies leave in order, each after the one before has gone down the wire.
    const std::int64_t at = std::max(NowUs() + std::int64_t{delayMs} * 1000, outFreeUs_);
    outFreeUs_ = at + WireUs(bytes.size());
    out_.push_back(Chunk{outFreeUs_, std::string(bytes)});
  }

  // A pty carries no speed with its bytes, and the host changes the speed the moment after
  // it wrote the switch packet. Bytes a read returns were written after the read before it
  // and before this one: the speed in force when they were written is the one seen right
  // after the previous read, or, if the host changed it in between, the one seen right
  // after this read. Call this right after every read, whether it returned bytes or not.
  // full: the read filled its buffer, so more bytes written before it are still waiting.
  void AfterRead(std::string_view bytes, bool full) {
    const std::uint32_t now = HostBaudRate();
    if (!bytes.empty()) {
      inFreeUs_ = std::max(NowUs(), inFreeUs_) + WireUs(bytes.size());
      // Bytes read from the host reach the device once their wire time has passed.
      in_.push_back(Chunk{inFreeUs_, std::string(bytes), speedAfterLastRead_, now});
    }
    if (!full) speedAfterLastRead_ = now;
  }
  // Whether the bytes being handed over were written at this speed. The speed at the
  // moment of delivery does not count: the host may have changed it since.
  bool HostSpeedIs(std::uint32_t baud) override {
    return delivering_.speedBefore == 0 || delivering_.speedBefore == baud || delivering_.speedAfter == baud;
  }
  // Hands the device every received chunk whose time has come.
  void Deliver(sim::Device& device) {
    while (!in_.empty() && in_.front().dueUs <= NowUs()) {
      const std::string bytes = std::move(in_.front().bytes);
      delivering_ = in_.front();
      in_.pop_front();
      device.Receive(*this, bytes);
    }
  }
  // Writes every reply whose time has come.
  void Flush() {
    while (!out_.empty() && out_.front().dueUs <= NowUs()) {
      WriteAll(out_.front().bytes);
      out_.pop_front();
    }
  }
  bool Idle() const { return in_.empty() && out_.empty(); }
  // On the way out: whatever the host wrote, read or not, reaches the device now, so that
  // the summary holds every byte the host sent before it was stopped.
  void DeliverEverything(sim::Device& device) {
    char buffer[4096];
    for (;;) {
      const ssize_t n = read(master_, buffer, sizeof buffer);
      if (n <= 0) break;
      AfterRead(std::string_view(buffer, static_cast<std::size_t>(n)), n == sizeof buffer);
    }
    for (Chunk& chunk : in_) chunk.dueUs = 0;
    Deliver(device);
  }
  // Time until something is due, at most capUs: to the microsecond, so that pacing adds
  // no rounding to each packet.
  timespec NextDue(std::int64_t capUs) const {
    const std::int64_t now = NowUs();
    std::int64_t next = now + capUs;
    if (!in_.empty()) next = std::min(next, in_.front().dueUs);
    if (!out_.empty()) next = std::min(next, out_.front().dueUs);
    const std::int64_t waitUs = std::max<std::int64_t>(next - now, 0);
    return timespec{static_cast<time_t>(waitUs / 1000000), static_cast<long>(waitUs % 1000000) * 1000};
  }

 private:
  struct Chunk {
    std::int64_t dueUs;
    std::string bytes;
    // The host's speed right after the read before the one that returned these bytes,
    // and right after that read.
    std::uint32_t speedBefore = 0;
    std::uint32_t speedAfter = 0;
  };
  std::int64_t WireUs(std::size_t count) {
    const std::uint32_t baud = HostBaudRate();
    if (!pace_ || baud == 0) return 0;
    return static_cast<std::int64_t>(count) * 10 * 1000000 / baud;
  }
  void WriteAll(const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
      const ssize_t n = write(master_, data.data() + done, data.size() - done);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
      } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
        break;
      } else {
        pollfd p{master_, POLLOUT, 0};
        poll(&p, 1, 10);
      }
    }
  }

  int master_;
  bool pace_;
  std::deque<Chunk> in_;
  std::deque<Chunk> out_;
  std::int64_t inFreeUs_ = 0;
  std::int64_t outFreeUs_ = 0;
  std::uint32_t speedAfterLastRead_;
  Chunk delivering_{};
};

std::optional<std::string> ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct SimOptions {
  sim::DeviceConfig config;
  std::string pathFile;
  std::string link;
  std::string recordFile;
  std::optional<std::string> expected;
  bool pace = false;
  bool exitAfterEot = false;
};

bool ParseCanReply(const std::string& mode, sim::CommandConfig& config) {
  std::uint32_t count = 0;
  if (mode == "at-once") {
    config.canReply = sim::CanReply::kAtOnce;
  } else if (mode == "never") {
    config.canReply = sim::CanReply::kNever;
  } else if (mode.rfind("delay:", 0) == 0 && sim::ParseCount(mode.substr(6), config.canDelayMs)) {
    config.canReply = sim::CanReply::kAfterDelay;
  } else if (mode.rfind("noise:", 0) == 0 && sim::ParseCount(mode.substr(6), count)) {
    config.canReply = sim::CanReply::kAfterNoise;
    config.noiseBeforeEot.assign(count, 'x');
  } else {
    return false;
  }
  return true;
}

// Reads the command line into options; returns the exit code when the program should end
// (after --help, 0; on a usage error, 64, with the option named on standard error).
std::optional<int> ParseOptions(int argc, char** argv, SimOptions& options) {
  CLI::App app("A simulated pinpad on a pseudo-terminal. Prints the path of the device end on its first\n"
               "line, then runs the device model in real time until it is stopped. On exit (SIGINT,\n"
               "SIGTERM or --exit-after-eot) a summary goes to standard output.",
               "pinpad-sim");
  app.get_formatter()->column_width(32);
  const std::string general = "Simulator";
  const std::string command = "Command protocol (19,200 baud)";
  app.set_help_flag("-h,--help", std::string("print this help"))->group(general);
  app.add_option("--path-file", options.pathFile, std::string("also write the device path to FILE"))
      ->type_name("FILE")
      ->group(general);
  app.add_option("--link", options.link, std::string("make PATH a symbolic link to the device"))
      ->type_name("PATH")
      ->group(general);
  app.add_flag("--pace", options.pace, std::string("hold every byte for its wire time at the host's speed"))
      ->group(general);
  app.add_flag("--start-in-download-mode", options.config.startInDownloadMode,
               std::string("start as an interrupted load leaves the pinpad: in download\n"
                           "mode at 460,800 baud, waiting for the download's ENQ and deaf\n"
                           "to the command protocol"))
      ->group(general);
  app.add_flag("--exit-after-eot", options.exitAfterEot,
               std::string("end by itself once the download has ended with EOT"))
      ->group(general);
  std::string expectFile;
  app.add_option_function<std::string>(
         "--expect",
         [&options, &expectFile](const std::string& file) {
           expectFile = file;
           options.expected = ReadWholeFile(file);
         },
         std::string("judge the received DL_ZIP.zip against FILE; the exit code\n"
                     "is then 0 only when it arrived byte for byte"))
      ->type_name("FILE")
      ->group(general);
  app.add_option("--record", options.recordFile,
                 std::string("write what the device received as JSON to FILE on exit"))
      ->type_name("FILE")
      ->group(general);
  sim::AddParsedOption<sim::DeviceConfig>(
      app, "--turnaround", "MS", "delay before every reply", options.config,
      [](const std::string& value, sim::DeviceConfig& c) { return sim::ParseCount(value, c.turnaroundMs); })
      ->group(general);
  CLI::Option* reboot = sim::AddParsedOption<sim::DeviceConfig>(
      app, "--reboot-after-load", "MS",
      "after the download's EOT, restart: silent for MS, then answer\n"
      "again in command mode as the corrected version (--reboot-version);\n"
      "with --link, the link is gone while it restarts, as a USB pinpad\n"
      "leaves the port list",
      options.config, [](const std::string& value, sim::DeviceConfig& c) {
        std::uint32_t ms = 0;
        if (!sim::ParseCount(value, ms)) return false;
        c.rebootAfterLoadMs = ms;
        return true;
      });
  reboot->group(general)->excludes("--exit-after-eot");
  sim::AddParsedOption<sim::DeviceConfig>(app, "--reboot-version", "TEXT",
                                          "the version it answers with after the restart (default v4.30z)",
                                          options.config,
                                          [](const std::string& value, sim::DeviceConfig& c) {
                                            c.rebootVersion = cp1252::FromUtf8(value);
                                            return true;
                                          })
      ->group(general)
      ->needs(reboot);
  sim::AddParsedOption<sim::CommandConfig>(app, "--can-reply", "MODE", "at-once (default), never, delay:MS, noise:COUNT",
                                           options.config.command, ParseCanReply)
      ->group(command);
  sim::AddCommandOptions(app, options.config.command);
  sim::AddDownloadOptions(app, options.config.download);
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::cout << app.help();
    return 0;
  } catch (const CLI::ParseError& error) {
    std::cerr << "pinpad-sim: " << error.what() << "\n";
    return 64;
  }
  if (app.count("--expect") > 0 && !options.expected) {
    std::cerr << "pinpad-sim: --expect: cannot read " << expectFile << "\n";
    return 64;
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  SimOptions options;
  if (const std::optional<int> done = ParseOptions(argc, argv, options)) return *done;
  const sim::DeviceConfig& config = options.config;
  const std::string& pathFile = options.pathFile;
  const std::string& link = options.link;
  const std::string& recordFile = options.recordFile;
  const std::optional<std::string>& expected = options.expected;
  const bool pace = options.pace;
  const bool exitAfterEot = options.exitAfterEot;

  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    std::perror("pinpad-sim: posix_openpt");
    return 1;
  }
  const std::string path = ptsname(master);
  // Holding the device end open keeps the master readable between the host's opens (a
  // read after the last close gives EIO) and keeps the line settings.
  const int slave = open(path.c_str(), O_RDWR | O_NOCTTY);
  if (slave < 0) {
    std::perror("pinpad-sim: open device end");
    return 1;
  }
  termios tio{};
  tcgetattr(slave, &tio);
  cfmakeraw(&tio);
  cfsetspeed(&tio, config.startInDownloadMode ? B460800 : B19200);
  tcsetattr(slave, TCSANOW, &tio);

  if (!link.empty()) {
    unlink(link.c_str());
    if (symlink(path.c_str(), link.c_str()) != 0) {
      std::perror("pinpad-sim: symlink");
      return 1;
    }
  }
  std::cout << path << std::endl;
  if (!pathFile.empty()) {
    std::ofstream(pathFile) << path << "\n";
  }

  signal(SIGINT, OnSignal);
  signal(SIGTERM, OnSignal);
  signal(SIGPIPE, SIG_IGN);

  sim::PinpadDevice device(config);
  PtyLine line(master, pace);
  char buffer[4096];
  bool linked = !link.empty();
  while (!gStop) {
    // A restarting USB pinpad leaves the port list and comes back.
    const bool rebooting = device.Rebooting(line.NowMs());
    if (!link.empty() && rebooting == linked) {
      if (rebooting) {
        unlink(link.c_str());
      } else if (symlink(path.c_str(), link.c_str()) != 0) {
        std::perror("pinpad-sim: symlink");
      }
      linked = !rebooting;
    }
    pollfd p{master, POLLIN, 0};
    const timespec wait = line.NextDue(100000);
    ppoll(&p, 1, &wait, nullptr);
    const ssize_t n = read(master, buffer, sizeof buffer);
    line.AfterRead(std::string_view(buffer, n > 0 ? static_cast<std::size_t>(n) : 0), n == sizeof buffer);
    line.Deliver(device);
    line.Flush();
    // Nothing is owed to the host after its EOT; the host does not wait for us either.
    if (exitAfterEot && device.Record().download.eots > 0 && line.Idle()) break;
  }

  line.DeliverEverything(device);
  const sim::Verdict verdict = sim::JudgePackage(device.Record(), expected);
  sim::WriteSummary(std::cout, device.Record());
  std::cout << verdict.text << std::endl;
  if (!recordFile.empty()) {
    std::ofstream out(recordFile);
    sim::WriteJson(out, device.Record(), verdict);
  }
  if (linked) unlink(link.c_str());
  close(slave);
  close(master);
  return expected && !verdict.matches ? 1 : 0;
}
