// The pinpad's side of the terminal download protocol at 460,800 baud: the answer to the
// ENQ handshake, ACK for every packet whose CRC is right, and a record of everything that
// arrived. Packets are parsed and checked here on their own, without the host's code, so
// that a fault shared by both ends cannot hide.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sim/control_bytes.h"
#include "sim/line.h"

namespace sim {

enum class HandshakeReply {
  kFull,            // the reply, its ETX, then two more bytes
  kWithoutTrailer,  // the reply and its ETX, and nothing after it
  kWithoutEtx,      // the reply with its ETX spoilt on the line, and nothing after it
  kNone,            // no answer to ENQ
};

// Where noise on the line lands around one packet of the host.
enum class NoiseAt {
  kWhileReceiving,  // when the packet's first byte comes in, while the rest is still on its way
  kOnArrival,       // the moment the packet has come in whole, a turnaround before the answer
  kBeforeReply,     // right before the device's answer to it, in the same burst
  kAfterReply,      // right behind the answer, before the host writes again
};

// Bytes that are none of the device's answers, sent around one packet (1-based, counted as
// silentFromPacket counts).
struct LineNoise {
  std::uint32_t packet = 0;
  std::string bytes;
  NoiseAt at = NoiseAt::kBeforeReply;
};

// Fault switches. A test may change them at any moment, also during a transfer.
struct DownloadConfig {
  HandshakeReply handshakeReply = HandshakeReply::kFull;
  // Bytes sent right after the handshake reply, before the host's first packet.
  std::string strayAfterHandshake;
  // From this packet on (1-based, every complete packet counted, resends included) the
  // device neither answers nor records anything, as if it had hung. 0: never.
  std::uint32_t silentFromPacket = 0;
  // The next this many packets with a right CRC are answered with refusalByte instead of
  // ACK and not taken; the count goes down with each.
  std::uint32_t refuseNextPackets = 0;
  // From this packet on (1-based, counted as silentFromPacket counts) every packet with a
  // right CRC is refused the same way, for ever. 0: never.
  std::uint32_t refuseFromPacket = 0;
  char refusalByte = control::kNak;
  // Extra delay before every ACK.
  std::uint32_t ackDelayMs = 0;
  // This packet (1-based, counted as silentFromPacket counts) arrives damaged, as noise on
  // the line would leave it: its CRC fails and it is answered NAK. 0: none.
  std::uint32_t corruptPacket = 0;
  // Noise around packets; the device answers as it would without it.
  std::vector<LineNoise> noise;
  // From this packet on (1-based, counted as silentFromPacket counts) every answer to a
  // packet reaches the host as garbledBytes bytes of noise (a fixed pseudo-random sequence
  // from garbleSeed) instead of what the device said; the device itself takes the packet
  // as it would. 0: never.
  std::uint32_t garbledFromPacket = 0;
  std::uint32_t garbledBytes = 3;
  std::uint32_t garbleSeed = 1;
};

struct ReceivedFile {
  // The header fields as they came.
  std::string name;
  std::string sizeField;            // 8 hex digits
  std::string zeroField;            // "00000000"
  std::string dateTimeField;        // yyyymmddhhnnss
  std::string fillerField;          // "XXXXXXXX"
  std::int64_t announcedSize = -1;  // sizeField read as hex; -1 when it is not hex
  std::string data;                 // the data packets placed by their offsets
  // Each data packet's offset and length, in arrival order.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pieces;
  bool overrun = false;  // data beyond the announced size came
  bool closed = false;
  std::size_t position = 0;  // index of the header in DownloadRecord::sequence

  // Closed, with exactly the announced size and no byte missing.
  bool Whole() const;
};

struct ReceivedVariable {
  std::string name;
  std::string value;
  std::size_t position = 0;  // index in DownloadRecord::sequence
};

struct ReceivedText {
  std::string text;
  std::uint32_t afterDataPacket = 0;  // data packets taken before it
  std::size_t position = 0;
};

struct DownloadRecord {
  std::uint32_t enqs = 0;
  std::uint32_t hostAcks = 0;     // ACK bytes from the host (its answer to the handshake)
  std::uint32_t packets = 0;      // complete packets seen, every one counted
  std::uint32_t badCrc = 0;       // answered NAK
  std::uint32_t refused = 0;      // answered by the refusal switch
  std::uint32_t dataPackets = 0;  // data packets taken, resends included
  std::vector<ReceivedFile> files;
  std::vector<ReceivedVariable> variables;
  std::vector<ReceivedText> texts;
  std::uint32_t finishes = 0;
  std::uint32_t eots = 0;
  // One letter per packet taken, its type ('O', 'W', 'C', 'M', 'S', 'L'), and 'E' for each
  // EOT: the order in which everything came.
  std::string sequence;
  // Bodies of packets with a right CRC that make no sense (unknown type, short header,
  // data or close without an open file). They are acknowledged all the same.
  std::vector<std::string> malformed;
  std::string stray;  // bytes outside packets that mean nothing here

  // The last file received under that name, or null.
  const ReceivedFile* File(std::string_view name) const;
};

class DownloadSide {
 public:
  // The switches are the device's own: the refusal count goes down as it is used.
  DownloadSide(DownloadConfig& config, DownloadRecord& record, const std::uint32_t& turnaroundMs)
      : config_(config), record_(record), turnaroundMs_(turnaroundMs) {}
  void Receive(Line& line, std::string_view bytes);

  // The right CRC of a packet body, computed from a table (the host uses a bit loop).
  static std::uint16_t Crc(std::string_view body);

 private:
  enum class State { kIdle, kType, kText, kDataHeader, kDataBytes, kCrc };
  bool Silent() const;
  void Idle(Line& line, char byte);
  void AnswerEnq(Line& line);
  void PacketDone(Line& line);
  void Take(const std::string& body);
  void TakeHeader(const std::string& body);
  void TakeData(const std::string& body);
  void Malformed(const std::string& body);
  void Reply(Line& line, char byte, std::uint32_t extraDelayMs);
  // The noise configured for the packet now coming in (counted as record_.packets counts
  // it once complete) at that place, empty when none.
  std::string NoiseFor(NoiseAt at) const;
  // garbledBytes of the pseudo-random sequence.
  std::string Garbled();

  DownloadConfig& config_;
  DownloadRecord& record_;
  const std::uint32_t& turnaroundMs_;
  State state_ = State::kIdle;
  std::string body_;
  std::string crc_;
  std::uint32_t dataLeft_ = 0;
  // Index in record_.files of the file between its header and its close; -1 when none.
  std::int64_t openFile_ = -1;
  std::uint32_t garble_ = 0;  // the sequence's state; 0 until its first byte
};

}  // namespace sim
