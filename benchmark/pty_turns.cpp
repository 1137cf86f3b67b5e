// pty-turns: what a stop-and-wait host pays for its turns on this machine's
// pseudo-terminals, whatever its own work. A child process plays a host that does nothing
// but answer: at each ACK it writes the next 1,010-byte packet at once. pinpad-sim's paced
// line (460,800 baud, 1 ms turnaround) plays the pinpad, acknowledging each whole packet.
// Prints the transfer's time against its floor and the host's turns as pinpad-sim counts
// them: the kernel's hand-over of the bytes each way and the wake-ups, nothing else.
//
//   pty-turns [PACKETS]   (default 388, as many replies as a load of the package has)
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "sim/pinpad_sim_pty.h"

namespace {

constexpr std::size_t kPacketBytes = 1010;

// Acknowledges each whole packet after the line's turnaround.
class Acker final : public sim::Device {
 public:
  void Receive(sim::Line& line, std::string_view bytes) override {
    received_ += bytes.size();
    for (; received_ >= kPacketBytes; received_ -= kPacketBytes) {
      line.Send("\x06", 1);
      ++acks;
    }
  }
  unsigned acks = 0;

 private:
  std::size_t received_ = 0;
};

// The host: a packet, then another at each ACK, until count were acknowledged.
[[noreturn]] void Host(const std::string& path, unsigned count) {
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
  termios tio{};
  if (fd < 0 || tcgetattr(fd, &tio) != 0) _exit(1);
  cfmakeraw(&tio);
  cfsetspeed(&tio, B460800);
  tcsetattr(fd, TCSANOW, &tio);
  const std::string packet(kPacketBytes, 'D');
  char buffer[64];
  for (unsigned acked = 0; acked < count;) {
    if (write(fd, packet.data(), packet.size()) != static_cast<ssize_t>(packet.size())) _exit(1);
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 5000) <= 0) _exit(1);
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) _exit(1);
    acked += static_cast<unsigned>(n);
  }
  _exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  const unsigned count = argc > 1 ? static_cast<unsigned>(std::strtoul(argv[1], nullptr, 10)) : 388;
  std::optional<sim::Pty> pty = sim::Pty::Open(B460800);
  if (!pty || count == 0) return 1;
  sim::PtyLine line(pty->Master(), true);
  const pid_t host = fork();
  if (host == 0) Host(pty->Path(), count);
  Acker device;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!(device.acks >= count && line.Idle()) && std::chrono::steady_clock::now() < limit) {
    line.WaitAndRead(100000);
    line.Deliver(device);
    line.Flush();
  }
  int status = 0;
  waitpid(host, &status, 0);
  if (line.Phases().empty() || device.acks < count) return 1;
  const sim::PtyLine::Phase& phase = line.Phases().front();
  const double seconds = static_cast<double>(phase.lastUs - phase.firstUs) / 1e6;
  const double floor = static_cast<double>(phase.FloorUs()) / 1e6;
  std::printf(
      "pty-turns: %u packets in %.6f s = %.4f x its floor %.6f s; the host's turns %.6f s in all, %.0f us a "
      "turn; replies late by %.6f s\n",
      count, seconds, seconds / floor, floor, static_cast<double>(phase.hostTurnsUs) / 1e6,
      static_cast<double>(phase.hostTurnsUs) / (count > 1 ? count - 1 : 1), static_cast<double>(line.LateUs()) / 1e6);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}
