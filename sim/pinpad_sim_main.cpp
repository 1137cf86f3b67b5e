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

void Usage() {
  std::cout << "Usage: pinpad-sim [options]\n"
               "  --path-file FILE   also write the device path to FILE\n"
               "  --link PATH        make PATH a symbolic link to the device\n"
               "  --can-reply MODE   at-once (default), never, delay:MS, noise:COUNT\n"
               "  --turnaround MS    delay before every reply\n"
               "  --pace             hold every byte for its wire time at the host's speed\n"
               "  --exit-after-eot   end by itself once the download has ended with EOT\n"
               "  --expect FILE      judge the received DL_ZIP.zip against FILE; the exit code\n"
               "                     is then 0 only when it arrived byte for byte\n"
               "  --record FILE      write what the device received as JSON to FILE on exit\n"
               "On exit (SIGINT, SIGTERM or --exit-after-eot) a summary goes to standard output.\n"
            << sim::CommandOptionsHelp() << sim::DownloadOptionsHelp();
}

}  // namespace

int main(int argc, char** argv) {
  sim::DeviceConfig config;
  std::string pathFile;
  std::string link;
  std::string recordFile;
  std::optional<std::string> expected;
  bool pace = false;
  bool exitAfterEot = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::cerr << "pinpad-sim: " << arg << " needs a value\n";
        std::exit(64);
      }
      return argv[++i];
    };
    auto optionalValue = [&]() -> std::optional<std::string> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string(argv[++i]);
    };
    std::string error;
    if (arg == "--help") {
      Usage();
      return 0;
    } else if (arg == "--path-file") {
      pathFile = value();
    } else if (arg == "--link") {
      link = value();
    } else if (arg == "--pace") {
      pace = true;
    } else if (arg == "--exit-after-eot") {
      exitAfterEot = true;
    } else if (arg == "--record") {
      recordFile = value();
    } else if (arg == "--expect") {
      const std::string file = value();
      expected = ReadWholeFile(file);
      if (!expected) {
        std::cerr << "pinpad-sim: cannot read " << file << "\n";
        return 64;
      }
    } else if (arg == "--turnaround") {
      const std::string text = value();
      if (!sim::ParseCount(text, config.turnaroundMs)) {
        std::cerr << "pinpad-sim: bad value for --turnaround: " << text << "\n";
        return 64;
      }
    } else if (arg == "--can-reply") {
      const std::string mode = value();
      std::uint32_t count = 0;
      if (mode == "at-once") {
        config.command.canReply = sim::CanReply::kAtOnce;
      } else if (mode == "never") {
        config.command.canReply = sim::CanReply::kNever;
      } else if (mode.rfind("delay:", 0) == 0 && sim::ParseCount(mode.substr(6), config.command.canDelayMs)) {
        config.command.canReply = sim::CanReply::kAfterDelay;
      } else if (mode.rfind("noise:", 0) == 0 && sim::ParseCount(mode.substr(6), count)) {
        config.command.canReply = sim::CanReply::kAfterNoise;
        config.command.noiseBeforeEot.assign(count, 'x');
      } else {
        std::cerr << "pinpad-sim: unknown --can-reply mode " << mode << "\n";
        return 64;
      }
    } else if (const sim::OptionResult taken = sim::ParseCommandOption(arg, optionalValue, config.command, error);
               taken != sim::OptionResult::kNotMine) {
      if (taken == sim::OptionResult::kBad) {
        std::cerr << "pinpad-sim: " << error << "\n";
        return 64;
      }
    } else if (const sim::OptionResult taken = sim::ParseDownloadOption(arg, optionalValue, config.download, error);
               taken != sim::OptionResult::kNotMine) {
      if (taken == sim::OptionResult::kBad) {
        std::cerr << "pinpad-sim: " << error << "\n";
        return 64;
      }
    } else {
      std::cerr << "pinpad-sim: unknown option " << arg << "\n";
      Usage();
      return 64;
    }
  }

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
  cfsetspeed(&tio, B19200);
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
  while (!gStop) {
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

  const sim::Verdict verdict = sim::JudgePackage(device.Record(), expected);
  sim::WriteSummary(std::cout, device.Record());
  std::cout << verdict.text << std::endl;
  if (!recordFile.empty()) {
    std::ofstream out(recordFile);
    sim::WriteJson(out, device.Record(), verdict);
  }
  if (!link.empty()) unlink(link.c_str());
  close(slave);
  close(master);
  return expected && !verdict.matches ? 1 : 0;
}
