// pinpad-sim: a simulated pinpad on a pseudo-terminal. Prints the path of the device end
// on its first line, then runs the device model in real time until it is stopped.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>

#include "sim/pinpad_device.h"

namespace {

volatile sig_atomic_t gStop = 0;
void OnSignal(int) { gStop = 1; }

std::uint32_t NowMs() {
  using namespace std::chrono;
  return static_cast<std::uint32_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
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

// The device end of the pseudo-terminal as the device model's line, in real time.
class PtyLine final : public sim::Line {
 public:
  explicit PtyLine(int master) : master_(master) {}

  std::uint32_t NowMs() override { return ::NowMs(); }
  std::uint32_t HostBaudRate() override {
    // Master and slave share one termios: the device sees the speed the host set.
    termios tio{};
    if (tcgetattr(master_, &tio) != 0) return 0;
    return BaudOf(cfgetospeed(&tio));
  }
  void Send(std::string_view bytes, std::uint32_t delayMs) override {
    std::uint32_t at = NowMs() + delayMs;
    if (!queue_.empty() && static_cast<std::int32_t>(queue_.back().at - at) > 0) at = queue_.back().at;
    queue_.push_back(Chunk{at, std::string(bytes)});
  }

  // Milliseconds until the next chunk is due, or -1 when nothing waits.
  int NextDueIn() const {
    if (queue_.empty()) return -1;
    const auto wait = static_cast<std::int32_t>(queue_.front().at - ::NowMs());
    return wait < 0 ? 0 : wait;
  }
  void Flush() {
    while (!queue_.empty() && static_cast<std::int32_t>(queue_.front().at - NowMs()) <= 0) {
      const std::string& data = queue_.front().bytes;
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
      queue_.pop_front();
    }
  }

 private:
  struct Chunk {
    std::uint32_t at;
    std::string bytes;
  };
  int master_;
  std::deque<Chunk> queue_;
};

void Usage() {
  std::cout << "Usage: pinpad-sim [options]\n"
               "  --path-file FILE   also write the device path to FILE\n"
               "  --link PATH        make PATH a symbolic link to the device\n"
               "  --can-reply MODE   at-once (default), never, delay:MS, noise:COUNT\n"
               "  --turnaround MS    delay before every reply\n"
            << sim::CommandOptionsHelp();
}

}  // namespace

int main(int argc, char** argv) {
  sim::DeviceConfig config;
  std::string pathFile;
  std::string link;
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
    } else if (arg == "--turnaround") {
      config.turnaroundMs = static_cast<std::uint32_t>(std::stoul(value()));
    } else if (arg == "--can-reply") {
      const std::string mode = value();
      if (mode == "at-once") {
        config.command.canReply = sim::CanReply::kAtOnce;
      } else if (mode == "never") {
        config.command.canReply = sim::CanReply::kNever;
      } else if (mode.rfind("delay:", 0) == 0) {
        config.command.canReply = sim::CanReply::kAfterDelay;
        config.command.canDelayMs = static_cast<std::uint32_t>(std::stoul(mode.substr(6)));
      } else if (mode.rfind("noise:", 0) == 0) {
        config.command.canReply = sim::CanReply::kAfterNoise;
        config.command.noiseBeforeEot.assign(std::stoul(mode.substr(6)), 'x');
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
  PtyLine line(master);
  char buffer[4096];
  while (!gStop) {
    pollfd p{master, POLLIN, 0};
    poll(&p, 1, line.NextDueIn() < 0 ? 100 : std::min(line.NextDueIn(), 100));
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n > 0) device.Receive(line, std::string_view(buffer, static_cast<std::size_t>(n)));
    line.Flush();
  }

  if (!link.empty()) unlink(link.c_str());
  close(slave);
  close(master);
  return 0;
}
