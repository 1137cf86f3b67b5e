// The pinpad's command-protocol side at 19,200 baud: EOT for CAN, responses to "OPN" and
// "GIN", notifications, stray event bytes, and the packet that switches the device to
// download mode. Frames are parsed and built here with this model's own CRC routine, never
// the host's, so that a fault shared by both ends cannot hide.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/line.h"

namespace sim {

enum class CanReply {
  kAtOnce,      // EOT right after each CAN
  kAfterDelay,  // EOT canDelayMs after each CAN
  kNever,       // no answer: a device that is not a pinpad
  kAfterNoise,  // noiseBeforeEot first, one byte per noiseIntervalMs, then EOT
};

// How a one-off answer fault leaves the answer, as a single fault on the line would.
enum class AnswerFault {
  kBadCrc,   // whole, but its CRC fails
  kCut,      // only its first half goes out
  kMissing,  // nothing goes out
};

// Fault switches and the device's identity. A test may change them between commands.
struct CommandConfig {
  CanReply canReply = CanReply::kAtOnce;
  std::uint32_t canDelayMs = 0;
  std::string noiseBeforeEot;
  std::uint32_t noiseIntervalMs = 1;

  // The identity block of the "GIN" response, in Windows-1252: the maker in columns 1 to
  // 20, the model in 21 to 26 and the software version in 65 to 70, each padded with
  // blanks (and cut if longer). The default is a Vx810 that still needs the correction.
  std::string maker = "VERIFONE";
  std::string model = "VX810;";
  std::string version = "v4.30y";
  // When set, sent as the whole first block instead of the one built from the above.
  std::optional<std::string> infoBlock;
  // "GIN" answered with its status and no data block at all.
  bool infoWithoutBlock = false;
  std::string openStatus = "000";
  std::string infoStatus = "000";

  // Before each response: these bytes outside any frame (ACK, EM...), then this many "NTM"
  // notifications; the response itself follows notificationLeadMs after them.
  std::string strayBeforeResponse;
  std::uint32_t notificationsBeforeResponse = 0;
  std::uint32_t notificationLeadMs = 0;
  // Every frame goes out in pieces of splitBytes bytes, splitDelayMs apart; 0 sends whole.
  std::size_t splitBytes = 0;
  std::uint32_t splitDelayMs = 0;
  // Puts an ETB inside the identity block (in the columns the host does not read), followed
  // by two bytes that are not the CRC of the frame up to there: a false end of frame.
  bool etbInInfoBlock = false;
  // The response to this command carries a wrong CRC; empty for none.
  std::string corruptCrcFor;
  // From the arrival of this command on the device answers nothing, CAN included; empty
  // for never.
  std::string silentFrom;

  // One-off faults, which the host can recover from by asking again; each count goes down
  // with every fault it makes.
  // The next answerFaults answers to answerFaultFor ("OPN", "GIN") go out as answerFault says.
  std::string answerFaultFor;
  AnswerFault answerFault = AnswerFault::kBadCrc;
  std::uint32_t answerFaults = 0;
  // The next canFaults CANs are answered with canFaultByte instead of EOT.
  std::uint32_t canFaults = 0;
  char canFaultByte = 0x44;
  // The EOTs that answer the next lostEots CANs are lost on the line: nothing comes back.
  std::uint32_t lostEots = 0;
  // The next switchFaults download-mode packets arrive damaged: the device does not take
  // them and stays in command mode.
  std::uint32_t switchFaults = 0;

  // A pinpad that hangs on a broken frame: once a SYN has begun a frame, every later byte
  // joins it, CAN and a new SYN included, until a frame passes its CRC or the frame's cap
  // comes. Off, the device forgives as a pinpad does: a CAN cancels a frame half received
  // and is answered, and a frame whose CRC fails is dropped.
  bool deafInFrame = false;
};

struct ReceivedCommand {
  std::string name;
  std::vector<std::string> params;
};

struct CommandRecord {
  std::string received;                   // every byte the host sent while in command mode
  std::uint32_t cans = 0;                 // CAN bytes taken as a cancel, outside a frame or inside one
  std::vector<ReceivedCommand> commands;  // frames whose CRC was right, in order
  std::uint32_t cancelledFrames = 0;      // frames a CAN ended half received
  std::uint32_t droppedFrames = 0;        // frames dropped because their CRC failed

  // The names of the commands taken, in order.
  std::vector<std::string> CommandNames() const {
    std::vector<std::string> names;
    for (const ReceivedCommand& command : commands) names.push_back(command.name);
    return names;
  }
  bool downloadModePacket = false;
  std::uint32_t switchesIgnored = 0;  // download-mode packets not taken (switchFaults)
};

// The device's own CRC-16/XMODEM, as the two bytes it sends, high first.
std::string DeviceCrc(std::string_view bytes);
// A frame as the device sends it: SYN, name, status, each block with its three-digit
// length, ETB and the CRC.
std::string DeviceFrame(std::string_view name, std::string_view status, const std::vector<std::string>& blocks);

class CommandSide {
 public:
  CommandSide(CommandConfig& config, CommandRecord& record, std::uint32_t& turnaroundMs)
      : config_(config), record_(record), turnaroundMs_(turnaroundMs) {}
  // Takes the host's bytes; returns how many it consumed before the device switched to
  // download mode (all of them when it did not).
  std::size_t Receive(Line& line, std::string_view bytes);

  // The identity block the device sends in answer to "GIN".
  std::string InfoBlock() const;
  // Whether the download-mode packet has come since this side started.
  bool SwitchedToDownload() const { return switched_; }

 private:
  void AnswerCan(Line& line);
  void TakeByte(Line& line, char byte);
  // Whether a CAN arriving now belongs to the frame being received: it is the CRC byte the
  // frame needs right there, behind its ETB.
  bool CanIsCrcByte() const;
  void Answer(Line& line, const ReceivedCommand& command);
  void SendFrame(Line& line, const std::string& frame, std::uint32_t delayMs);
  std::string ResponseFrame(const std::string& name) const;

  CommandConfig& config_;
  CommandRecord& record_;
  std::uint32_t& turnaroundMs_;
  std::string modeWindow_;  // the last bytes seen, to spot the download-mode packet
  std::string frame_;       // the command frame being received; empty outside one
  bool silent_ = false;
  bool switched_ = false;
};

}  // namespace sim
