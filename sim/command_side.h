// The pinpad's command-protocol side at 19,200 baud: EOT for CAN, responses to commands,
// notifications, and the packet that switches the device to download mode.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "sim/line.h"

namespace sim {

enum class CanReply {
  kAtOnce,      // EOT right after each CAN
  kAfterDelay,  // EOT canDelayMs after each CAN
  kNever,       // no answer: a device that is not a pinpad
  kAfterNoise,  // noiseBeforeEot first, one byte per noiseIntervalMs, then EOT
};

struct CommandConfig {
  CanReply canReply = CanReply::kAtOnce;
  std::uint32_t canDelayMs = 0;
  std::string noiseBeforeEot;
  std::uint32_t noiseIntervalMs = 1;
};

struct CommandRecord {
  std::string received;      // every byte the host sent while in command mode
  std::uint32_t cans = 0;    // CAN bytes seen outside frames
  bool downloadModePacket = false;
};

class CommandSide {
 public:
  CommandSide(const CommandConfig& config, CommandRecord& record, std::uint32_t& turnaroundMs)
      : config_(config), record_(record), turnaroundMs_(turnaroundMs) {}
  // Takes the host's bytes; returns how many it consumed before the device switched to
  // download mode (all of them when it did not).
  std::size_t Receive(Line& line, std::string_view bytes);

 private:
  void AnswerCan(Line& line);

  const CommandConfig& config_;
  CommandRecord& record_;
  std::uint32_t& turnaroundMs_;
  std::string modeWindow_;  // the last bytes seen, to spot the download-mode packet
};

}  // namespace sim
