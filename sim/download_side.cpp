/*
 * Runs the host's bytes one at a time through a state machine that gathers a packet's body,
 * without its STX, and two CRC bytes, then counts, checks and answers it. That progress is kept in
 * members, so a packet may be split over several Receive calls. The packet count goes up before a
 * finished packet is judged, and the numbered fault switches are compared with it. A taken body is
 * sorted by its first byte; data and close act on the file the latest header opened. Each packet
 * taken or found malformed adds one character to the record's sequence, which the stored positions
 * index.
 */
#include "sim/download_side.h"

#include "sim/control_bytes.h"

#include <algorithm>
#include <array>

namespace sim {
namespace {
using control::kAck;
using control::kEnq;
using control::kEot;
using control::kEtx;
using control::kFs;
using control::kNak;
using control::kStx;

// "W", 2 bytes of length, 4 bytes of offset.
constexpr std::size_t kDataHeaderBytes = 7;
// "OD", size, zeros, date and time, filler: the fixed part before the name.
constexpr std::size_t kHeaderFixedBytes = 40;
// What the device says to ENQ before its ETX; the host reads none of it.
constexpr std::string_view kHandshakeText = "\x02VX810 DOWNLOAD";
// Data is kept up to this size however far an offset points, so a wild offset cannot
// exhaust memory; anything past the announced size marks the file as overrun anyway.
constexpr std::uint64_t kMaxKeptBytes = 64u << 20;

// Polynomial 0x8005, high bit first. Bits shifted past the 16th stay in the wider variable but do
// no harm: only bit 15 is tested and the cast cuts them off. For i = 1, seven shifts give 0x8000
// and the eighth gives 0x18005, stored as 0x8005.
constexpr std::array<std::uint16_t, 256> MakeCrcTable() {
  std::array<std::uint16_t, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    unsigned crc = i << 8;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000u) ? ((crc << 1) ^ 0x8005u) : (crc << 1);
    table[i] = static_cast<std::uint16_t>(crc);
  }
  return table;
}
constexpr std::array<std::uint16_t, 256> kCrcTable = MakeCrcTable();

std::uint32_t BigEndian(std::string_view bytes) {
  std::uint32_t value = 0;
  // The cast matters where char is signed: a byte such as 0xFF would otherwise extend its sign
  // over the bytes already read. 0x01 0x2C gives 300.
  for (char c : bytes) value = (value << 8) | static_cast<unsigned char>(c);
  return value;
}

// Returns -1 for empty text or a character that is not a digit, which no valid size can equal. The
// 8-digit size field fits easily: "000001F4" gives 500.
std::int64_t ParseHex(std::string_view text) {
  if (text.empty()) return -1;
  std::int64_t value = 0;
  for (char c : text) {
    int digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else
      return -1;  // the host sends upper case only
    value = value * 16 + digit;
  }
  return value;
}

}  // namespace

bool ReceivedFile::Whole() const {
  if (!closed || overrun || announcedSize < 0) return false;
  // The size alone does not prove the file complete, since TakeData fills gaps with zeros. With
  // 200 bytes announced and pieces (0, 50) and (100, 100), the size is 200, but the walk below
  // stops at offset 100 with reach 50.
  if (static_cast<std::int64_t>(data.size()) != announcedSize) return false;
  // Sorting a copy keeps the arrival order in pieces and lets resent, overlapping or out-of-order
  // packets count as coverage.
  auto sorted = pieces;
  std::sort(sorted.begin(), sorted.end());
  std::uint64_t reach = 0;
  for (const auto& [offset, length] : sorted) {
    if (offset > reach) return false;  // a gap
    reach = std::max<std::uint64_t>(reach, std::uint64_t{offset} + length);
  }
  return reach >= static_cast<std::uint64_t>(announcedSize);
}

const ReceivedFile* DownloadRecord::File(std::string_view name) const {
  for (auto it = files.rbegin(); it != files.rend(); ++it)
    if (it->name == name) return &*it;
  // The pointer leads into the files vector, so a later header that makes it grow can leave it
  // dangling.
  return nullptr;
}

std::uint16_t DownloadSide::Crc(std::string_view body) {
  std::uint16_t crc = 0;
  for (char c : body)
    crc = static_cast<std::uint16_t>((crc << 8) ^ kCrcTable[((crc >> 8) ^ static_cast<unsigned char>(c)) & 0xFF]);
  return crc;
}

bool DownloadSide::Silent() const {
  // With silentFromPacket 3, the third packet raises the count to 3 on completion and already gets
  // no answer; until then the device still reacts.
  return config_.silentFromPacket != 0 && record_.packets >= config_.silentFromPacket;
}

std::string DownloadSide::NoiseFor(NoiseAt at) const {
  // While a packet comes in, record_.packets counts those before it; once it is complete,
  // it is counted too.
  const std::uint32_t packet = record_.packets + (at == NoiseAt::kWhileReceiving ? 1 : 0);
  std::string bytes;
  for (const LineNoise& noise : config_.noise)
    if (noise.packet == packet && noise.at == at) bytes += noise.bytes;
  return bytes;
}

std::string DownloadSide::Garbled() {
  // Zero marks a sequence not yet started, so the seed is forced odd; seeds 0 and 1 therefore give
  // the same bytes. The state carries on from reply to reply, and changing the seed after the
  // first has no effect on a running sequence.
  if (garble_ == 0) garble_ = config_.garbleSeed | 1u;
  std::string bytes;
  for (std::uint32_t i = 0; i < config_.garbledBytes; ++i) {
    garble_ = garble_ * 1103515245u + 12345u;
    // The top byte is used because the low bits of such a generator repeat after short cycles.
    // Seed 1 gives 0x41 first.
    bytes.push_back(static_cast<char>(garble_ >> 24));
  }
  return bytes;
}

void DownloadSide::Reply(Line& line, char byte, std::uint32_t extraDelayMs) {
  const bool garbled = config_.garbledFromPacket != 0 && record_.packets >= config_.garbledFromPacket;
  const std::string answer = garbled ? Garbled() : std::string(1, byte);
  // Garbling replaces only the answer byte; configured noise still surrounds it. A single Send
  // keeps all three parts together.
  const std::string burst = NoiseFor(NoiseAt::kBeforeReply) + answer + NoiseFor(NoiseAt::kAfterReply);
  line.Send(burst, turnaroundMs_ + extraDelayMs);
}

void DownloadSide::AnswerEnq(Line& line) {
  if (config_.handshakeReply == HandshakeReply::kNone) return;
  std::string reply(kHandshakeText);
  if (config_.handshakeReply == HandshakeReply::kWithoutEtx) {
    reply.push_back('?');
    line.Send(reply, turnaroundMs_);
    return;
  }
  reply.push_back(kEtx);
  if (config_.handshakeReply == HandshakeReply::kFull) {
    // Taken over the text between STX and ETX, and sent high byte first.
    const std::uint16_t crc = Crc(kHandshakeText.substr(1));
    reply.push_back(static_cast<char>(crc >> 8));
    reply.push_back(static_cast<char>(crc & 0xFF));
  }
  reply += config_.strayAfterHandshake;
  line.Send(reply, turnaroundMs_);
}

void DownloadSide::Idle(Line& line, char byte) {
  if (byte == kStx) {
    // Packets are still followed while silent, so that every one is counted.
    body_.clear();
    crc_.clear();
    state_ = State::kType;
    if (!Silent()) {
      const std::string noise = NoiseFor(NoiseAt::kWhileReceiving);
      if (!noise.empty()) line.Send(noise, 0);
    }
    return;
  }
  // Once silent, ENQ, ACK, EOT and stray bytes leave no trace in the record either.
  if (Silent()) return;
  switch (byte) {
    case kEnq:
      ++record_.enqs;
      AnswerEnq(line);
      break;
    case kAck: ++record_.hostAcks; break;
    case kEot:
      // PinpadDevice compares this count before and after a Receive call to decide whether to
      // start its reboot.
      ++record_.eots;
      record_.sequence.push_back('E');
      break;
    default: record_.stray.push_back(byte); break;
  }
}

void DownloadSide::Receive(Line& line, std::string_view bytes) {
  for (const char byte : bytes) {
    switch (state_) {
      case State::kIdle: Idle(line, byte); break;
      case State::kType:
        body_.push_back(byte);
        // Data carries raw bytes and no ETX: its length field says where it ends. Every
        // other body ends at its ETX.
        if (byte == 'W') {
          state_ = State::kDataHeader;
        } else {
          state_ = byte == kEtx ? State::kCrc : State::kText;
        }
        break;
      case State::kText:
        body_.push_back(byte);
        if (byte == kEtx) state_ = State::kCrc;
        break;
      case State::kDataHeader:
        body_.push_back(byte);
        if (body_.size() == kDataHeaderBytes) {
          dataLeft_ = BigEndian(std::string_view(body_).substr(1, 2));
          // An empty data packet must skip kDataBytes, where decrementing zero would wrap and
          // swallow some four billion bytes. A length field of 0x0400 makes the body 7 + 1024 =
          // 1031 bytes.
          state_ = dataLeft_ == 0 ? State::kCrc : State::kDataBytes;
        }
        break;
      case State::kDataBytes:
        body_.push_back(byte);
        if (--dataLeft_ == 0) state_ = State::kCrc;
        break;
      case State::kCrc:
        crc_.push_back(byte);
        // The CRC is ended by count, because its bytes may have the value of STX, ETX or any other
        // control code.
        if (crc_.size() == 2) {
          state_ = State::kIdle;
          PacketDone(line);
        }
        break;
    }
  }
}

void DownloadSide::PacketDone(Line& line) {
  // Damaged and refused packets count too, so a resend gets a new number: with corruptPacket 3,
  // the resend is packet 4 and is judged normally.
  ++record_.packets;
  if (Silent()) return;
  const std::string noise = NoiseFor(NoiseAt::kOnArrival);
  if (!noise.empty()) line.Send(noise, 0);
  if (record_.packets == config_.corruptPacket || Crc(body_) != BigEndian(crc_)) {
    ++record_.badCrc;
    Reply(line, kNak, 0);
    return;
  }
  const bool refusing = config_.refuseFromPacket != 0 && record_.packets >= config_.refuseFromPacket;
  if (refusing || config_.refuseNextPackets > 0) {
    // The one-off count is left alone while the permanent refusal is in force.
    if (!refusing) --config_.refuseNextPackets;
    ++record_.refused;
    Reply(line, config_.refusalByte, 0);
    return;
  }
  // Nothing here recognises a resend: a packet sent again after a garbled answer is taken twice.
  // Repeated data only adds a piece, but a repeated header starts another file.
  Take(body_);
  Reply(line, kAck, config_.ackDelayMs);
}

void DownloadSide::Malformed(const std::string& body) {
  record_.malformed.push_back(body);
  record_.sequence.push_back('?');
}

void DownloadSide::Take(const std::string& body) {
  const char type = body.empty() ? '\0' : body[0];
  // Every type but data ends in ETX; what lies between the type and the ETX.
  const std::string inner = body.size() >= 2 ? body.substr(1, body.size() - 2) : std::string();
  switch (type) {
    // Headers and data return at once because their handlers add their own sequence character;
    // falling through would add a second.
    case 'O': TakeHeader(body); return;
    case 'W': TakeData(body); return;
    case 'C':
      if (openFile_ < 0 || !inner.empty()) return Malformed(body);
      record_.files[static_cast<std::size_t>(openFile_)].closed = true;
      openFile_ = -1;
      break;
    case 'M': record_.texts.push_back(ReceivedText{inner, record_.dataPackets, record_.sequence.size()}); break;
    case 'S':
      if (!inner.empty()) return Malformed(body);
      ++record_.finishes;
      break;
    case 'L': {
      const std::size_t fs = inner.find(kFs);
      if (fs == std::string::npos) return Malformed(body);
      // Only the first FS separates name from value; later ones stay in the value. The position is
      // read before the letter is added, so it is that letter's index.
      record_.variables.push_back(ReceivedVariable{inner.substr(0, fs), inner.substr(fs + 1), record_.sequence.size()});
      break;
    }
    default: return Malformed(body);
  }
  record_.sequence.push_back(type);
}

void DownloadSide::TakeHeader(const std::string& body) {
  // The least is 41 bytes: the fixed part and the ETX, with an empty name. A 50-byte body leaves 9
  // characters for the name.
  if (body.size() < kHeaderFixedBytes + 1 || body[1] != 'D') return Malformed(body);
  ReceivedFile file;
  file.sizeField = body.substr(2, 8);
  file.zeroField = body.substr(10, 8);
  file.dateTimeField = body.substr(18, 14);
  file.fillerField = body.substr(32, 8);
  file.name = body.substr(kHeaderFixedBytes, body.size() - kHeaderFixedBytes - 1);
  file.announcedSize = ParseHex(file.sizeField);
  file.position = record_.sequence.size();
  // A header while another file is open leaves that one unclosed, and so not whole.
  record_.files.push_back(std::move(file));
  // An index stays valid when the files vector reallocates, as a pointer would not.
  openFile_ = static_cast<std::int64_t>(record_.files.size() - 1);
  record_.sequence.push_back('O');
}

void DownloadSide::TakeData(const std::string& body) {
  if (openFile_ < 0) return Malformed(body);
  ReceivedFile& file = record_.files[static_cast<std::size_t>(openFile_)];
  const std::uint32_t length = BigEndian(std::string_view(body).substr(1, 2));
  const std::uint32_t offset = BigEndian(std::string_view(body).substr(3, 4));
  // Widened to 64 bits so that an offset near the 32-bit limit plus the length cannot wrap to a
  // small end.
  const std::uint64_t end = std::uint64_t{offset} + length;
  ++record_.dataPackets;
  file.pieces.emplace_back(offset, length);
  if (file.announcedSize < 0 || end > static_cast<std::uint64_t>(file.announcedSize)) file.overrun = true;
  if (end <= kMaxKeptBytes) {
    // Growing to the end first guarantees that offset lies within the string, as replace throws
    // otherwise. With 500 bytes announced, offset 400 and length 200 mark an overrun, yet the data
    // still grows to 600.
    if (file.data.size() < end) file.data.resize(static_cast<std::size_t>(end));
    file.data.replace(offset, length, body, kDataHeaderBytes, length);
  }
  record_.sequence.push_back('W');
}

}  // namespace sim
