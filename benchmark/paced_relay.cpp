// paced-relay: two pseudo-terminals joined by one paced serial line, for measuring another
// transfer protocol over the same kind of line pinpad-sim gives the pinpad: every byte held
// for its wire time at the speed the sending side set, and a turnaround before each reply of
// the receiving side. Prints the two device paths (sending side first), relays until stopped
// (SIGINT, SIGTERM), then prints one line of figures.
//
//   paced-relay TURNAROUND_MS
#include <signal.h>
#include <termios.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "sim/pinpad_sim_pty.h"

namespace {

volatile sig_atomic_t gStop = 0;
void OnSignal(int) { gStop = 1; }

// Hands what one side wrote to the other side's line.
class Forward final : public sim::Device {
 public:
  Forward(sim::Line& to, std::uint32_t delayMs, sim::PtyLine::MicrosecondClock clock)
      : to_(to), delayMs_(delayMs), clock_(std::move(clock)) {}
  void Receive(sim::Line&, std::string_view bytes) override {
    if (firstUs < 0) firstUs = clock_();
    ++chunks;
    to_.Send(bytes, delayMs_);
  }
  std::int64_t firstUs = -1;
  std::uint32_t chunks = 0;

 private:
  sim::Line& to_;
  std::uint32_t delayMs_;
  sim::PtyLine::MicrosecondClock clock_;
};

std::int64_t SteadyUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: paced-relay TURNAROUND_MS\n";
    return 64;
  }
  const auto turnaroundMs = static_cast<std::uint32_t>(std::strtoul(argv[1], nullptr, 10));
  std::optional<sim::Pty> sender = sim::Pty::Open(B460800);
  std::optional<sim::Pty> receiver = sim::Pty::Open(B460800);
  if (!sender || !receiver) return 1;
  std::cout << sender->Path() << "\n" << receiver->Path() << std::endl;
  signal(SIGINT, OnSignal);
  signal(SIGTERM, OnSignal);

  // All the pacing is on the sender's line, both ways: its bytes take their wire time on
  // the way in, the receiver's replies theirs (and the turnaround) on the way out. The
  // receiver's own line only passes bytes on.
  sim::PtyLine senderLine(sender->Master(), true, 0, SteadyUs);
  sim::PtyLine receiverLine(receiver->Master(), false, 0, SteadyUs);
  Forward toReceiver(receiverLine, 0, SteadyUs);
  Forward toSender(senderLine, turnaroundMs, SteadyUs);
  // When the receiver's last two replies reached the sender: a transfer ends with the
  // receiver's answer to the sender's end, which some receivers hold back (lrzsz's rx waits
  // a second before it acknowledges the end): the span to the reply before it is the data's.
  std::int64_t lastUs = -1;
  std::int64_t beforeLastUs = -1;
  while (!gStop) {
    sim::PtyLine::WaitAndRead({&senderLine, &receiverLine}, 100000);
    senderLine.Deliver(toReceiver);
    receiverLine.Deliver(toSender);
    senderLine.Flush();
    receiverLine.Flush();
    if (senderLine.LastWriteUs() != lastUs) {
      beforeLastUs = lastUs;
      lastUs = senderLine.LastWriteUs();
    }
  }
  // The floor: every byte's wire time both ways, and one turnaround for each of the
  // receiver's replies (each chunk it wrote).
  std::int64_t wireUs = 0;
  std::uint64_t toDevice = 0;
  std::uint64_t toHost = 0;
  std::int64_t turnsUs = 0;
  for (const sim::PtyLine::Phase& phase : senderLine.Phases()) {
    turnsUs += phase.hostTurnsUs;
    wireUs += phase.wireUs;
    toDevice += phase.bytesToDevice;
    toHost += phase.bytesToHost;
  }
  const std::int64_t floorUs = wireUs + std::int64_t{toSender.chunks} * turnaroundMs * 1000;
  const std::int64_t firstUs = toReceiver.firstUs;
  auto seconds = [&](std::int64_t endUs) {
    return firstUs >= 0 && endUs >= firstUs ? static_cast<double>(endUs - firstUs) / 1e6 : 0.0;
  };
  std::printf(
      "relay: %.6f s to the last reply, %.6f s to the one before; floor %.6f s (%llu bytes to the "
      "receiver, %llu to the sender, %u replies); the sender's turns %.6f s; replies late by %.6f s in all\n",
      seconds(lastUs), seconds(beforeLastUs), static_cast<double>(floorUs) / 1e6,
      static_cast<unsigned long long>(toDevice), static_cast<unsigned long long>(toHost), toSender.chunks,
      static_cast<double>(turnsUs) / 1e6, static_cast<double>(senderLine.LateUs()) / 1e6);
  return 0;
}
