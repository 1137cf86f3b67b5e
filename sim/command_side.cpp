#include "sim/command_side.h"

#include "sim/control_bytes.h"

#include <algorithm>
#include <cstdio>

namespace sim {
namespace {
using control::kCan;
using control::kEot;
using control::kEtb;
using control::kSyn;
// STX "M00" ETX and the XOR check of "M00" ETX.
constexpr std::string_view kDownloadModePacket("\x02M00\x03\x4E", 6);
// This model's status for a command it does not know.
constexpr char kUnknownCommandStatus[] = "040";
// A command frame longer than this is taken for garbage and forgotten, so that a broken
// frame cannot deafen the device for good.
constexpr std::size_t kMaxCommandFrame = 8192;

constexpr std::size_t kMakerColumns = 20;
constexpr std::size_t kModelColumns = 6;
constexpr std::size_t kUnreadColumns = 38;  // 27 to 64
constexpr std::size_t kVersionColumns = 6;
// Where etbInInfoBlock puts its ETB: among the columns the host does not read.
constexpr std::size_t kFalseEtbColumn = 40;

std::string Padded(std::string text, std::size_t width) {
  text.resize(width, ' ');
  return text;
}

std::string ThreeDigits(std::size_t n) {
  char text[16];
  std::snprintf(text, sizeof text, "%03zu", n);
  return text;
}

// The parameters of a command frame's body (the name, each parameter as a three-digit
// length and its bytes, then ETB), and where that layout ends: at the body's ETB when the
// ETB ends the frame, past it when the ETB lies inside a parameter (a false end, more to
// come), before it when the layout breaks off (no length field where one must be).
struct Layout {
  std::vector<std::string> params;
  std::size_t end = 0;
};

Layout LayoutOf(std::string_view body) {
  Layout layout;
  const std::size_t etb = body.size() - 1;
  std::size_t at = 3;
  while (at + 3 <= etb) {
    const std::string_view digits = body.substr(at, 3);
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) break;
    const std::size_t length =
        static_cast<std::size_t>((digits[0] - '0') * 100 + (digits[1] - '0') * 10 + (digits[2] - '0'));
    if (at + 3 + length > etb) {
      layout.end = at + 3 + length;
      return layout;
    }
    layout.params.emplace_back(body.substr(at + 3, length));
    at += 3 + length;
  }
  layout.end = at;
  return layout;
}

}  // namespace

std::string DeviceCrc(std::string_view bytes) {
  unsigned crc = 0;
  for (const char c : bytes) {
    crc ^= static_cast<unsigned>(static_cast<unsigned char>(c)) << 8;
    for (int i = 0; i < 8; ++i) crc = (crc & 0x8000u) ? ((crc << 1) ^ 0x1021u) : (crc << 1);
    crc &= 0xFFFFu;
  }
  return std::string{static_cast<char>(crc >> 8), static_cast<char>(crc & 0xFFu)};
}

std::string DeviceFrame(std::string_view name, std::string_view status, const std::vector<std::string>& blocks) {
  std::string body(name);
  body += status;
  for (const std::string& block : blocks) body += ThreeDigits(block.size()) + block;
  body += kEtb;
  return kSyn + body + DeviceCrc(body);
}

std::string CommandSide::InfoBlock() const {
  if (config_.infoBlock) return *config_.infoBlock;
  // Columns 27 to 64 hold what a real block carries there (serial number and the like);
  // the host never reads them.
  return Padded(config_.maker, kMakerColumns) + Padded(config_.model, kModelColumns) +
         Padded("SN 00000000-0001", kUnreadColumns) + Padded(config_.version, kVersionColumns);
}

std::string CommandSide::ResponseFrame(const std::string& name) const {
  std::string frame;
  if (name == "OPN") {
    frame = DeviceFrame(name, config_.openStatus, {});
  } else if (name == "GIN") {
    std::vector<std::string> blocks;
    if (!config_.infoWithoutBlock) blocks.push_back(InfoBlock());
    frame = DeviceFrame(name, config_.infoStatus, blocks);
    if (config_.etbInInfoBlock && !blocks.empty() && blocks[0].size() >= kFalseEtbColumn + 2) {
      // SYN, name, status and the length field come before the block.
      const std::size_t at = 1 + 3 + 3 + 3 + kFalseEtbColumn - 1;
      frame[at] = kEtb;
      std::string after = "AB";
      if (DeviceCrc(std::string_view(frame).substr(1, at)) == after) after = "AC";
      frame.replace(at + 1, 2, after);
      const std::string body = frame.substr(1, frame.size() - 3);
      frame.replace(frame.size() - 2, 2, DeviceCrc(body));
    }
  } else {
    frame = DeviceFrame(name, kUnknownCommandStatus, {});
  }
  if (name == config_.corruptCrcFor) frame.back() = static_cast<char>(frame.back() ^ 0x5A);
  if (name == config_.answerFaultFor && config_.answerFaults > 0) {
    --config_.answerFaults;
    switch (config_.answerFault) {
      case AnswerFault::kBadCrc: frame.back() = static_cast<char>(frame.back() ^ 0x5A); break;
      case AnswerFault::kCut: frame.resize(frame.size() / 2); break;
      case AnswerFault::kMissing: frame.clear(); break;
    }
  }
  return frame;
}

void CommandSide::SendFrame(Line& line, const std::string& frame, std::uint32_t delayMs) {
  if (config_.splitBytes == 0) {
    line.Send(frame, delayMs);
    return;
  }
  std::uint32_t at = delayMs;
  for (std::size_t i = 0; i < frame.size(); i += config_.splitBytes) {
    line.Send(std::string_view(frame).substr(i, config_.splitBytes), at);
    at += config_.splitDelayMs;
  }
}

void CommandSide::Answer(Line& line, const ReceivedCommand& command) {
  if (!config_.silentFrom.empty() && command.name == config_.silentFrom) silent_ = true;
  if (silent_) return;
  const std::uint32_t at = turnaroundMs_;
  if (!config_.strayBeforeResponse.empty()) line.Send(config_.strayBeforeResponse, at);
  for (std::uint32_t i = 0; i < config_.notificationsBeforeResponse; ++i)
    SendFrame(line, DeviceFrame("NTM", "000", {}), at);
  const std::string frame = ResponseFrame(command.name);
  if (!frame.empty()) SendFrame(line, frame, at + config_.notificationLeadMs);
}

void CommandSide::AnswerCan(Line& line) {
  if (silent_) return;
  if (config_.canFaults > 0) {
    --config_.canFaults;
    line.Send(std::string_view(&config_.canFaultByte, 1), turnaroundMs_);
    return;
  }
  if (config_.lostEots > 0) {
    --config_.lostEots;
    return;
  }
  switch (config_.canReply) {
    case CanReply::kAtOnce: line.Send(std::string_view(&kEot, 1), turnaroundMs_); break;
    case CanReply::kAfterDelay: line.Send(std::string_view(&kEot, 1), config_.canDelayMs + turnaroundMs_); break;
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

bool CommandSide::CanIsCrcByte() const {
  const std::size_t size = frame_.size();
  if (frame_.back() == kEtb) return DeviceCrc(std::string_view(frame_).substr(1))[0] == kCan;
  if (size < 2 || frame_[size - 2] != kEtb) return false;
  const std::string crc = DeviceCrc(std::string_view(frame_).substr(1, size - 2));
  return frame_.back() == crc[0] && crc[1] == kCan;
}

void CommandSide::TakeByte(Line& line, char byte) {
  // A pinpad's cancel clears whatever it is doing, a frame half received included.
  if (byte == kCan && (frame_.empty() || (!config_.deafInFrame && !CanIsCrcByte()))) {
    if (!frame_.empty()) ++record_.cancelledFrames;
    frame_.clear();
    ++record_.cans;
    AnswerCan(line);
    return;
  }
  if (frame_.empty()) {
    if (byte == kSyn) frame_.push_back(byte);
    return;
  }
  frame_.push_back(byte);
  const std::size_t size = frame_.size();
  if (size > kMaxCommandFrame) {
    frame_.clear();
    return;
  }
  // SYN, a three-letter name, ETB and the CRC at the least.
  if (size < 7 || frame_[size - 3] != kEtb) return;
  const std::string body = frame_.substr(1, size - 3);
  const Layout layout = LayoutOf(body);
  if (DeviceCrc(body) != frame_.substr(size - 2)) {
    // An ETB inside a parameter is no end: reading goes on. Any other is the end of a frame
    // the line spoilt, which the pinpad drops to listen for the next.
    if (config_.deafInFrame || layout.end > body.size() - 1) return;
    frame_.clear();
    ++record_.droppedFrames;
    return;
  }

  const ReceivedCommand command{body.substr(0, 3), layout.params};
  frame_.clear();
  record_.commands.push_back(command);
  Answer(line, command);
}

std::size_t CommandSide::Receive(Line& line, std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char byte = bytes[i];
    record_.received.push_back(byte);
    modeWindow_.push_back(byte);
    if (modeWindow_.size() > kDownloadModePacket.size()) modeWindow_.erase(0, 1);
    if (modeWindow_ == kDownloadModePacket && config_.switchFaults > 0) {
      --config_.switchFaults;
      ++record_.switchesIgnored;
      modeWindow_.clear();
      continue;
    }
    if (modeWindow_ == kDownloadModePacket) {
      record_.downloadModePacket = true;
      switched_ = true;
      modeWindow_.clear();
      frame_.clear();
      return i + 1;
    }
    TakeByte(line, byte);
  }
  return bytes.size();
}

}  // namespace sim
