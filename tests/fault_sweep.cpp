// A sweep of single-byte faults on the line before the load, in virtual time: every byte
// the pinpad sends before it is switched (the search's EOT, the cancel's EOT, the "OPN" and
// "GIN" answers), every byte the host sends in its requests (the search's CAN, the
// cancel's CAN, the "OPN" and "GIN" frames) and every byte of the host's download-mode
// packet is, in turn, dropped, has one bit flipped (bit 0, bit 7) or a noise byte in front
// of it, and one whole correction is run against the simulated pinpad; then a noise byte
// comes before the answer to each packet of the load in turn. Prints, per part of the
// line, how many of the faults still ended in a corrected pinpad, and the longest run. A
// tool that measures: it asserts nothing.
//
//   fault_sweep
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/flow/correction.h"
#include "sim/pinpad_device.h"
#include "sim/sim_platform.h"

namespace {

// kNoise: a noise byte (kNoiseByte) comes in front of the byte.
enum class Kind { kDrop, kFlipLow, kFlipHigh, kNoise };
constexpr Kind kKinds[] = {Kind::kDrop, Kind::kFlipLow, Kind::kFlipHigh, Kind::kNoise};
constexpr char kNoiseByte = 0x22;
const std::string kSwitchPacket("\x02M00\x03\x4E", 6);

// Applies the fault to the byte, or drops it.
void Spoil(std::string& out, char byte, Kind kind) {
  switch (kind) {
    case Kind::kDrop: return;
    case Kind::kFlipLow: out.push_back(static_cast<char>(byte ^ 0x01)); return;
    case Kind::kFlipHigh: out.push_back(static_cast<char>(byte ^ 0x80)); return;
    case Kind::kNoise:
      out.push_back(kNoiseByte);
      out.push_back(byte);
      return;
  }
}

// The line between the platform and the pinpad, with one fault at one byte: the at-th byte
// the pinpad sends in command mode, or the at-th byte of the host's first download-mode
// packet.
class FaultyDevice final : public sim::Device, private sim::Line {
 public:
  FaultyDevice(sim::PinpadDevice& inner, bool onSwitch, std::size_t at, Kind kind)
      : inner_(inner), onSwitch_(onSwitch), at_(at), kind_(kind) {}

  void Receive(sim::Line& line, std::string_view bytes) override {
    outer_ = &line;
    std::string passed(bytes);
    if (onSwitch_ && !switchSeen_ && bytes == kSwitchPacket) {
      switchSeen_ = true;
      passed.clear();
      for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == at_)
          Spoil(passed, bytes[i], kind_);
        else
          passed.push_back(bytes[i]);
      }
    }
    if (!passed.empty()) inner_.Receive(*this, passed);
  }
  // Bytes the pinpad sent in command mode so far.
  std::size_t Sent() const { return sent_; }

 private:
  std::uint32_t NowMs() override { return outer_->NowMs(); }
  std::uint32_t HostBaudRate() override { return outer_->HostBaudRate(); }
  bool HostSpeedIs(std::uint32_t baud) override { return outer_->HostSpeedIs(baud); }
  void Send(std::string_view bytes, std::uint32_t delayMs) override {
    if (inner_.CurrentMode() != sim::PinpadDevice::Mode::kCommand || onSwitch_) {
      outer_->Send(bytes, delayMs);
      return;
    }
    std::string passed;
    for (const char byte : bytes) {
      if (sent_++ == at_)
        Spoil(passed, byte, kind_);
      else
        passed.push_back(byte);
    }
    if (!passed.empty()) outer_->Send(passed, delayMs);
  }

  sim::PinpadDevice& inner_;
  sim::Line* outer_ = nullptr;
  bool onSwitch_;
  std::size_t at_;
  Kind kind_;
  bool switchSeen_ = false;
  std::size_t sent_ = 0;
};

class QuietUi final : public app::Ui {
 public:
  void BeginRun() override {}
  void EndRun() override {}
  void AddLogLine(const std::string&) override {}
  void Progress(std::int64_t, std::int64_t) override {}
  void Silence(const app::LoadSilence&) override {}
  void ShowNotice(const app::Notice&) override {}
  bool Confirm(const app::Notice&) override { return false; }
  bool KeepWaiting() override { return true; }
};

struct Result {
  app::Outcome outcome;
  std::uint32_t ms;
  std::size_t sent;
  std::uint32_t packets = 0;  // download packets the pinpad received, resends included
};

// One whole correction, the pinpad behind line.
Result Correct(sim::Device& line) {
  platform::SimPlatform os;
  os.AddPort("COM1", &line);
  QuietUi ui;
  app::CorrectionOptions options;
  options.allowStandIn = true;
  app::Correction correction(os, ui, options);
  const std::uint32_t start = os.TickCount();
  const app::Outcome outcome = correction.Run();
  return Result{outcome, platform::ElapsedMs(start, os.TickCount()), 0};
}

sim::DeviceConfig Pinpad() {
  sim::DeviceConfig config;
  config.turnaroundMs = 1;
  return config;
}

Result RunOnce(bool onSwitch, std::size_t at, Kind kind) {
  sim::PinpadDevice pinpad(Pinpad());
  FaultyDevice line(pinpad, onSwitch, at, kind);
  Result result = Correct(line);
  result.sent = line.Sent();
  return result;
}

// ---- Faults in the host's own requests ----
// The line with one fault in what the host sends while the pinpad is in command mode: the
// at-th byte of it arrives spoilt, or not at all.
class FaultyRequests final : public sim::Device {
 public:
  FaultyRequests(sim::PinpadDevice& inner, std::size_t at, Kind kind) : inner_(inner), at_(at), kind_(kind) {}
  void Receive(sim::Line& line, std::string_view bytes) override {
    std::string passed;
    for (const char byte : bytes) {
      if (inner_.CurrentMode() == sim::PinpadDevice::Mode::kCommand && received_++ == at_)
        Spoil(passed, byte, kind_);
      else
        passed.push_back(byte);
    }
    if (!passed.empty()) inner_.Receive(line, passed);
  }

 private:
  sim::PinpadDevice& inner_;
  std::size_t at_;
  Kind kind_;
  std::size_t received_ = 0;
};

Result RunWithFaultyRequest(std::size_t at, Kind kind) {
  sim::PinpadDevice pinpad(Pinpad());
  FaultyRequests line(pinpad, at, kind);
  return Correct(line);
}
// The host's requests as they go out: the search's CAN, the cancel's CAN, then the frames.
constexpr std::size_t kOpnRequestAt = 2;
constexpr std::size_t kGinRequestAt = kOpnRequestAt + 7;    // SYN "OPN" ETB and the CRC
constexpr std::size_t kGinRequestEnd = kGinRequestAt + 12;  // SYN "GIN" "002" "00" ETB, CRC
// ---- end of the host's requests ----

// ---- Noise before the load's answers ----
// One noise byte around the answer to one packet of the load (1-based, as the pinpad counts
// them).
Result RunWithLoadNoise(std::uint32_t packet, sim::NoiseAt at) {
  sim::DeviceConfig config = Pinpad();
  config.download.noise = {sim::LineNoise{packet, std::string(1, kNoiseByte), at}};
  sim::PinpadDevice pinpad(config);
  FaultyDevice line(pinpad, false, static_cast<std::size_t>(-1), Kind::kDrop);
  Result result = Correct(line);
  result.packets = pinpad.Record().download.packets;
  return result;
}

// In front of the answer to each packet in turn, and the moment each has come in (a
// turnaround before its answer): the runs corrected, and the most packets sent again.
void SweepLoadNoise(std::uint32_t packets) {
  for (const sim::NoiseAt at : {sim::NoiseAt::kBeforeReply, sim::NoiseAt::kOnArrival}) {
    std::size_t corrected = 0;
    std::uint32_t longest = 0;
    std::uint32_t mostResent = 0;
    for (std::uint32_t packet = 1; packet <= packets; ++packet) {
      const Result r = RunWithLoadNoise(packet, at);
      if (r.outcome == app::Outcome::kCorrected) ++corrected;
      if (r.ms > longest) longest = r.ms;
      if (r.packets > packets + mostResent) mostResent = r.packets - packets;
    }
    std::printf("%-24s %3u falhas: %3zu corrigidos, %3zu não; a mais longa %.3f s; no máximo %u reenvio(s)\n",
                at == sim::NoiseAt::kBeforeReply ? "ruído antes da resposta" : "ruído antes do turno", packets,
                corrected, packets - corrected, longest / 1000.0, mostResent);
  }
}
// ---- end of the noise before the load's answers ----

struct Part {
  const char* name;
  std::size_t first;
  std::size_t last;  // inclusive
  std::function<Result(std::size_t at, Kind kind)> run;
};

}  // namespace

int main() {
  // A fault far past every byte measures how many bytes the pinpad sends before the load.
  const Result clean = RunOnce(false, static_cast<std::size_t>(-1), Kind::kDrop);
  const std::size_t opnEnd = 2 + 10;  // the two EOTs, then SYN "OPN" "000" ETB and the CRC
  std::printf("sem falha: %s em %.3f s; o pinpad envia %zu bytes antes da carga\n",
              clean.outcome == app::Outcome::kCorrected ? "corrigido" : "falhou", clean.ms / 1000.0, clean.sent);
  const auto sent = [](std::size_t at, Kind kind) { return RunOnce(false, at, kind); };
  const auto onSwitch = [](std::size_t at, Kind kind) { return RunOnce(true, at, kind); };
  const Part parts[] = {{"busca (EOT)", 0, 0, sent},
                        {"cancelamento (EOT)", 1, 1, sent},
                        {"resposta ao OPN", 2, opnEnd - 1, sent},
                        {"resposta ao GIN", opnEnd, clean.sent - 1, sent},
                        {"busca (CAN)", 0, 0, RunWithFaultyRequest},
                        {"cancelamento (CAN)", 1, 1, RunWithFaultyRequest},
                        {"pedido OPN", kOpnRequestAt, kGinRequestAt - 1, RunWithFaultyRequest},
                        {"pedido GIN", kGinRequestAt, kGinRequestEnd - 1, RunWithFaultyRequest},
                        {"pacote de modo de carga", 0, kSwitchPacket.size() - 1, onSwitch}};
  for (const Part& part : parts) {
    std::size_t faults = 0;
    std::size_t corrected = 0;
    std::uint32_t longest = 0;
    for (std::size_t at = part.first; at <= part.last; ++at) {
      for (const Kind kind : kKinds) {
        const Result r = part.run(at, kind);
        ++faults;
        if (r.outcome == app::Outcome::kCorrected) ++corrected;
        if (r.ms > longest) longest = r.ms;
      }
    }
    std::printf("%-24s %3zu falhas: %3zu corrigidos, %3zu não; a mais longa %.3f s\n", part.name, faults, corrected,
                faults - corrected, longest / 1000.0);
  }
  SweepLoadNoise(RunWithLoadNoise(0, sim::NoiseAt::kBeforeReply).packets);
  return 0;
}
