#include "sim/pinpad_sim_pty.h"

#include "sim/adapter_clock.h"
#include "platform/posix/baud_constants.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace sim {
namespace {

using Clock = std::chrono::steady_clock;

// A steady clock, so that setting the system time does not shift due times already queued.
std::int64_t NowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
}

}  // namespace

// ---- The pseudo-terminal --------------------------------------------------------------

std::optional<Pty> Pty::Open(speed_t speed) {
  // Non-blocking, because ReadOnce reads even when ppoll merely timed out, and DeliverEverything
  // reads until nothing is waiting.
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    std::perror("pinpad-sim: posix_openpt");
    if (master >= 0) close(master);
    return std::nullopt;
  }
  std::string path = ptsname(master);
  const int slave = open(path.c_str(), O_RDWR | O_NOCTTY);
  if (slave < 0) {
    std::perror("pinpad-sim: open device end");
    close(master);
    return std::nullopt;
  }
  termios tio{};
  tcgetattr(slave, &tio);
  // Without raw mode the terminal would echo bytes and translate or act on control characters,
  // altering binary packets.
  cfmakeraw(&tio);
  cfsetspeed(&tio, speed);
  tcsetattr(slave, TCSANOW, &tio);
  return Pty(master, slave, std::move(path));
}

Pty::Pty(Pty&& other) noexcept
    : master_(std::exchange(other.master_, -1)),
      slave_(std::exchange(other.slave_, -1)),
      path_(std::move(other.path_)) {}

Pty::~Pty() {
  if (slave_ >= 0) close(slave_);
  if (master_ >= 0) close(master_);
}

// ---- The link that publishes it --------------------------------------------------------

bool DeviceLink::Create() {
  if (link_.empty()) return true;
  // symlink fails if the path already exists, for example after a run that was killed.
  unlink(link_.c_str());
  if (symlink(target_.c_str(), link_.c_str()) != 0) {
    std::perror("pinpad-sim: symlink");
    return false;
  }
  linked_ = true;
  return true;
}

void DeviceLink::Follow(bool rebooting) {
  // The link is due for a change only when both flags are equal: restarting while linked, or
  // answering while unlinked.
  if (link_.empty() || rebooting != linked_) return;
  if (rebooting) {
    unlink(link_.c_str());
  } else if (symlink(target_.c_str(), link_.c_str()) != 0) {
    std::perror("pinpad-sim: symlink");
  }
  linked_ = !rebooting;
}

DeviceLink::~DeviceLink() {
  if (linked_) unlink(link_.c_str());
}

// ---- The line ------------------------------------------------------------------------------

PtyLine::PtyLine(int master, bool pace, std::uint32_t adapterLatencyMs, MicrosecondClock clock)
    : clock_(clock ? std::move(clock) : MicrosecondClock(NowUs)),
      master_(master),
      pace_(pace),
      adapterPeriodUs_(std::int64_t{adapterLatencyMs} * 1000),
      adapterStartUs_(Now()),
      speedsSinceData_{HostBaudRate()} {}

std::uint32_t PtyLine::NowMs() { return static_cast<std::uint32_t>(Now() / 1000); }

std::uint32_t PtyLine::HostBaudRate() {
  // Master and slave share one termios: the device sees the speed the host set.
  termios tio{};
  if (tcgetattr(master_, &tio) != 0) return 0;
  return platform::BaudOf(cfgetospeed(&tio));
}

void PtyLine::Send(std::string_view bytes, std::uint32_t delayMs) {
  const std::uint32_t baud = HostBaudRate();
  const std::int64_t base = reacting_ ? delivering_.dueUs : Now();
  // Replies leave in order, each after the one before has gone down the wire.
  const std::int64_t at = std::max(base + std::int64_t{delayMs} * 1000, outFreeUs_);
  const std::int64_t wire = WireUs(bytes.size(), baud);
  outFreeUs_ = at + wire;
  Phase& phase = PhaseAt(baud);
  phase.bytesToHost += bytes.size();
  phase.wireUs += wire;
  if (reacting_ && !replied_) {
    // The first reply to what the host sent waits the turnaround; the rest follow it.
    replied_ = true;
    ++phase.replies;
    phase.turnaroundUs += std::int64_t{delayMs} * 1000;
  }
  // The adapter has the bytes once they are off the wire; the host, at its next tick.
  out_.push_back(Chunk{AdapterDeliveryUs(outFreeUs_, adapterStartUs_, adapterPeriodUs_), std::string(bytes), {}});
  outDueUs_ = out_.back().dueUs;
}

PtyLine::Phase& PtyLine::PhaseAt(std::uint32_t baud) {
  // A phase runs until bytes at a speed not used before begin the next: a byte paced at an
  // earlier speed later on (the last EOT, read after the host put its port back to the
  // speed it had found) belongs to the phase under way.
  const bool seen = std::any_of(phases_.begin(), phases_.end(), [&](const Phase& p) { return p.baud == baud; });
  if (!seen) {
    phases_.push_back(Phase{});
    phases_.back().baud = baud;
  }
  return phases_.back();
}

void PtyLine::WaitAndRead(std::int64_t capUs) { WaitAndRead({this}, capUs); }

void PtyLine::WaitAndRead(const std::vector<PtyLine*>& lines, std::int64_t capUs) {
  std::vector<pollfd> fds;
  std::int64_t waitUs = capUs;
  bool paced = false;
  for (PtyLine* line : lines) {
    fds.push_back(pollfd{line->master_, POLLIN, 0});
    waitUs = std::min(waitUs, line->WaitUs(capUs));
    paced = paced || line->pace_;
  }
  const PtyLine& first = *lines.front();
  const std::int64_t dueUs = first.Now() + waitUs;
  // A timed wait wakes some tens of microseconds late; a paced line sleeps until shortly
  // before its next byte is due and looks at the clock for the rest, so that a reply leaves
  // when the line model says, not when the scheduler gets round to it.
  const std::int64_t sleepUs = dueUs - first.Now() - (paced ? kSpinUs : 0);
  bool input = false;
  if (sleepUs > 0) {
    const timespec wait{static_cast<time_t>(sleepUs / 1000000), static_cast<long>(sleepUs % 1000000) * 1000};
    input = ppoll(fds.data(), fds.size(), &wait, nullptr) > 0;
  }
  const timespec none{0, 0};
  while (!input && first.Now() < dueUs) input = ppoll(fds.data(), fds.size(), &none, nullptr) > 0;
  // What fell due goes out first; the reads and their bookkeeping can wait a few microseconds.
  for (PtyLine* line : lines) line->Flush();
  for (PtyLine* line : lines) line->ReadOnce();
}

std::size_t PtyLine::ReadOnce() {
  char buffer[4096];
  const ssize_t n = read(master_, buffer, sizeof buffer);
  const std::size_t count = n > 0 ? static_cast<std::size_t>(n) : 0;
  AfterRead(std::string_view(buffer, count), count == sizeof buffer);
  return count;
}

void PtyLine::AfterRead(std::string_view bytes, bool full) {
  const std::uint32_t now = HostBaudRate();
  auto note = [](std::vector<std::uint32_t>& speeds, std::uint32_t speed) {
    if (std::find(speeds.begin(), speeds.end(), speed) == speeds.end()) speeds.push_back(speed);
  };
  note(speedsSinceData_, now);
  if (bytes.empty()) return;
  std::vector<std::uint32_t> speeds = speedsBeforeData_;
  for (const std::uint32_t speed : speedsSinceData_) note(speeds, speed);
  const std::uint32_t baud = WrittenAt(speedsSinceData_);
  const std::int64_t start = Now();
  const std::int64_t wire = WireUs(bytes.size(), baud);
  Phase& phase = PhaseAt(baud);
  const std::int64_t busyUntilUs = std::max(inFreeUs_, outDueUs_);
  if (phase.firstUs >= 0 && start > busyUntilUs) phase.hostTurnsUs += start - busyUntilUs;
  inFreeUs_ = std::max(start, inFreeUs_) + wire;
  phase.bytesToDevice += bytes.size();
  phase.wireUs += wire;
  if (phase.firstUs < 0) phase.firstUs = start;
  // Bytes read from the host reach the device once their wire time has passed.
  in_.push_back(Chunk{inFreeUs_, std::string(bytes), std::move(speeds), baud});
  // A full read leaves the rest of the same writes waiting: they keep this stretch's speeds.
  if (full) return;
  speedsBeforeData_ = std::move(speedsSinceData_);
  speedsSinceData_ = {now};
}

std::uint32_t PtyLine::WrittenAt(const std::vector<std::uint32_t>& speeds) {
  // Bytes a read returns were, but for the kernel's lag that the acceptance check allows
  // for, written since the read before that returned bytes: the slowest speed seen since
  // then, so that the line is never faster than a real one (the switch packet read just
  // after the change to the download speed took its time at the command speed).
  std::uint32_t slowest = 0;
  for (const std::uint32_t speed : speeds) {
    if (speed != 0 && (slowest == 0 || speed < slowest)) slowest = speed;
  }
  return slowest;
}

bool PtyLine::HostSpeedIs(std::uint32_t baud) {
  const std::vector<std::uint32_t>& speeds = delivering_.speeds;
  // 0: the speed could not be read, so nothing is held against the bytes.
  return speeds.empty() || std::find(speeds.begin(), speeds.end(), 0u) != speeds.end() ||
         std::find(speeds.begin(), speeds.end(), baud) != speeds.end();
}

void PtyLine::Deliver(Device& device) {
  while (!in_.empty() && in_.front().dueUs <= Now()) {
    const std::string bytes = std::move(in_.front().bytes);
    delivering_ = std::move(in_.front());
    in_.pop_front();
    phases_.back().lastUs = delivering_.dueUs;
    reacting_ = true;
    replied_ = false;
    device.Receive(*this, bytes);
    reacting_ = false;
  }
}

void PtyLine::Flush() {
  while (!out_.empty() && out_.front().dueUs <= Now()) {
    lastWriteUs_ = Now();
    lateUs_ += lastWriteUs_ - out_.front().dueUs;
    WriteAll(out_.front().bytes);
    out_.pop_front();
  }
}

void PtyLine::WriteTiming(std::ostream& out) const {
  // "line: 19200 baud 0.140583 s floor 0.139000 s (..., host's turns 0.001200 s); ...; late 0.000412 s of 8.4 s (0.0049
  // %)"
  char text[256];
  out << "line:";
  for (const Phase& phase : phases_) {
    if (phase.baud == 0 || phase.firstUs < 0) continue;
    std::snprintf(
        text, sizeof text,
        " %u baud %.6f s floor %.6f s (%llu bytes to the device, %llu to the host, %u replies, host's turns %.6f s);",
        phase.baud, static_cast<double>(phase.lastUs - phase.firstUs) / 1e6, static_cast<double>(phase.FloorUs()) / 1e6,
        static_cast<unsigned long long>(phase.bytesToDevice), static_cast<unsigned long long>(phase.bytesToHost),
        phase.replies, static_cast<double>(phase.hostTurnsUs) / 1e6);
    out << text;
  }
  const std::int64_t floor = FloorUs();
  std::snprintf(text, sizeof text,
                " replies late by %.6f s in all, against %.6f s of wire time and turnaround (%.4f %%)\n",
                static_cast<double>(lateUs_) / 1e6, static_cast<double>(floor) / 1e6,
                floor > 0 ? 100.0 * static_cast<double>(lateUs_) / static_cast<double>(floor) : 0.0);
  out << text;
}

std::int64_t PtyLine::FloorUs() const {
  std::int64_t floor = 0;
  for (const Phase& phase : phases_) floor += phase.FloorUs();
  return floor;
}

void PtyLine::DeliverEverything(Device& device) {
  while (ReadOnce() > 0) {
  }
  const std::int64_t now = Now();
  for (Chunk& chunk : in_) chunk.dueUs = std::min(chunk.dueUs, now);
  Deliver(device);
}

std::int64_t PtyLine::WaitUs(std::int64_t capUs) const {
  const std::int64_t now = Now();
  std::int64_t next = now + capUs;
  if (!in_.empty()) next = std::min(next, in_.front().dueUs);
  if (!out_.empty()) next = std::min(next, out_.front().dueUs);
  return std::max<std::int64_t>(next - now, 0);
}

std::int64_t PtyLine::WireUs(std::size_t count, std::uint32_t baud) const {
  if (!pace_ || baud == 0) return 0;
  return (static_cast<std::int64_t>(count) * 10 * 1000000 + baud - 1) / baud;
}

void PtyLine::WriteAll(const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = write(master_, data.data() + done, data.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
      break;
    } else {
      // The terminal's buffer is full or a signal interrupted the write: wait up to 10 ms for
      // room, then go on from done.
      pollfd p{master_, POLLOUT, 0};
      poll(&p, 1, 10);
    }
  }
}

// ---- Serving the device ----------------------------------------------------------------------

void ServeUntilStopped(PinpadDevice& device, PtyLine& line, DeviceLink& link, const volatile sig_atomic_t& stop,
                       bool exitAfterEot) {
  // The kernel may otherwise let each timed wait run up to 50 us late (the default timer
  // slack): on 730 waits a load, a ruler that is visibly slow.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  while (!stop) {
    // A restarting USB pinpad leaves the port list and comes back.
    link.Follow(device.Rebooting(line.NowMs()));
    line.WaitAndRead(100000);
    line.Deliver(device);
    line.Flush();
    // Nothing is owed to the host after its EOT; the host does not wait for us either.
    if (exitAfterEot && device.Record().download.eots > 0 && line.Idle()) break;
  }
  line.DeliverEverything(device);
}

}  // namespace sim
