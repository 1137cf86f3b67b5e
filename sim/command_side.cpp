#include "sim/command_side.h"

namespace sim {
namespace {
constexpr char kCan = 0x18;
constexpr char kEot = 0x04;
// STX "M00" ETX and the XOR check of "M00" ETX.
constexpr std::string_view kDownloadModePacket("\x02M00\x03\x4E", 6);
}  // namespace

void CommandSide::AnswerCan(Line& line) {
  switch (config_.canReply) {
    case CanReply::kAtOnce: line.Send(std::string_view(&kEot, 1), turnaroundMs_); break;
    case CanReply::kAfterDelay:
      line.Send(std::string_view(&kEot, 1), config_.canDelayMs + turnaroundMs_);
      break;
    case CanReply::kNever: break;
    case CanReply::kAfterNoise: {
      std::uint32_t at = turnaroundMs_;
      for (char c : config_.noiseBeforeEot) {
        line.Send(std::string_view(&c, 1), at);
        at += config_.noiseIntervalMs;
      }
      line.Send(std::string_view(&kEot, 1), at);
      break;
    }
  }
}

std::size_t CommandSide::Receive(Line& line, std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char byte = bytes[i];
    record_.received.push_back(byte);
    modeWindow_.push_back(byte);
    if (modeWindow_.size() > kDownloadModePacket.size()) modeWindow_.erase(0, 1);
    if (modeWindow_ == kDownloadModePacket) {
      record_.downloadModePacket = true;
      modeWindow_.clear();
      return i + 1;
    }
    if (byte == kCan) {
      ++record_.cans;
      AnswerCan(line);
    }
  }
  return bytes.size();
}

}  // namespace sim
