#include "download/ddl.h"

#include <cstdio>

namespace ddl {
namespace {

platform::Platform& Os(TPortaSerial& port) { return port.Os(); }

// STX, body, CRC of the body.
std::string Packet(std::string_view body) {
  std::string packet;
  packet.reserve(body.size() + 3);
  packet.push_back(kStx);
  packet.append(body);
  packet.append(PacketCrcText(body));
  return packet;
}

// Writes the packet and waits for its ACK, again and again while the budget lasts. What is
// queued before each write is dropped, so the answer read belongs to that write: a noise
// byte, or the ACK of an earlier attempt that came after its wait, would otherwise answer
// this packet, and from then on every answer would be read one packet late, a NAK taken
// for the next packet and the refused packet never sent again. The one exception is the
// first write after the handshake, whose answer the terminal may send right behind its
// handshake reply.
int SendPacket(TPortaSerial& port, const std::string& packet, std::uint32_t budgetMs,
               std::uint32_t ackWaitMs) {
  platform::Platform& os = Os(port);
  const std::uint32_t start = os.TickCount();
  while (platform::ElapsedMs(start, os.TickCount()) < budgetMs) {
    if (port.KeepInputOnce) {
      port.KeepInputOnce = false;
    } else {
      port.DiscardInput();
    }
    port.Write(packet);
    if (WaitAck(port, ackWaitMs)) return 0;
    // Nothing will ever answer a port whose device has gone: no point in sending again.
    if (port.Gone()) return 1;
  }
  return 1;
}

std::string Hex8(std::uint32_t value) {
  char text[9];
  std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(value));
  return text;
}

// yyyymmddhhnnss. Each field is cut to its width so that a value out of range can never
// shift the fields after it.
std::string DateTimeField(const platform::DateTime& t) {
  auto field = [](int value, unsigned width) {
    unsigned modulus = 1;
    for (unsigned i = 0; i < width; ++i) modulus *= 10;
    const unsigned v = static_cast<unsigned>(value < 0 ? 0 : value) % modulus;
    char text[8];
    std::snprintf(text, sizeof text, "%0*u", static_cast<int>(width), v);
    return std::string(text);
  };
  return field(t.year, 4) + field(t.month, 2) + field(t.day, 2) + field(t.hour, 2) +
         field(t.minute, 2) + field(t.second, 2);
}

}  // namespace

namespace {

// Reads one byte at a time, sleeping 1 ms whenever none waits, until done says the bytes
// read so far are enough or the limit has passed (tested first: a limit of 0 reads nothing).
template <class Done>
bool ReadWithLimit(TPortaSerial& port, std::uint32_t limitMs, std::string& out, Done done) {
  platform::Platform& os = Os(port);
  const std::uint32_t start = os.TickCount();
  out.clear();
  while (platform::ElapsedMs(start, os.TickCount()) < limitMs) {
    char byte;
    if (port.Read(&byte, 1) == 1) {
      out.push_back(byte);
      if (done(out)) return true;
    } else if (port.Gone()) {
      return false;
    } else {
      os.Sleep(1);
    }
  }
  return false;
}

}  // namespace

bool ReadUntilEtx(TPortaSerial& port, std::uint32_t limitMs, std::string& out) {
  return ReadWithLimit(port, limitMs, out, [](const std::string& bytes) { return bytes.back() == kEtx; });
}

bool ReadCount(TPortaSerial& port, std::uint32_t limitMs, std::uint32_t count, std::string& out) {
  return ReadWithLimit(port, limitMs, out, [count](const std::string& bytes) { return bytes.size() >= count; });
}

bool ReadWord(TPortaSerial& port, std::uint32_t limitMs, std::uint32_t& value) {
  std::string bytes;
  if (!ReadCount(port, limitMs, 2, bytes)) return false;
  value = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[0])) * 256u +
          static_cast<unsigned char>(bytes[1]);
  return true;
}

std::uint16_t PacketCrc(std::string_view bytes) {
  std::uint16_t crc = 0;
  for (char c : bytes) {
    std::uint16_t work = static_cast<std::uint16_t>(static_cast<unsigned char>(c) << 8);
    for (int bit = 0; bit < 8; ++bit) {
      const bool top = ((work ^ crc) & 0x8000u) != 0;
      crc = static_cast<std::uint16_t>(crc << 1);
      if (top) crc ^= 0x8005u;
      work = static_cast<std::uint16_t>(work << 1);
    }
  }
  return crc;
}

std::string PacketCrcText(std::string_view bytes) {
  const std::uint16_t crc = PacketCrc(bytes);
  return std::string{static_cast<char>(crc >> 8), static_cast<char>(crc & 0xFF)};
}

bool WaitAck(TPortaSerial& port, std::uint32_t limitMs) {
  platform::Platform& os = Os(port);
  const std::uint32_t start = os.TickCount();
  while (platform::ElapsedMs(start, os.TickCount()) < limitMs) {
    char byte;
    if (port.Read(&byte, 1) == 1) return byte == kAck;
    if (port.Gone()) return false;
    // A zero sleep: the ACK of a 460,800-baud line is seen as soon as it comes.
    os.Sleep(0);
  }
  return false;
}

void SendAck(TPortaSerial& port) { port.Write(&kAck, 1); }

bool Handshake(TPortaSerial& port, std::uint32_t limitMs) {
  port.Write(&kEnq, 1);
  std::string reply;
  if (!ReadUntilEtx(port, limitMs, reply)) return false;
  // The two bytes after ETX are awaited so that they are not taken for the answer to the
  // first packet; whether they came, and what they hold, does not matter.
  std::uint32_t trailer = 0;
  ReadWord(port, limitMs, trailer);
  SendAck(port);
  // A byte the terminal sends after those two answers the first packet.
  port.KeepInputOnce = true;
  return true;
}

int SendFileHeader(TPortaSerial& port, const std::string& name, std::int32_t size,
                   const platform::DateTime& when, std::uint32_t budgetMs) {
  std::string body = "OD";
  body += Hex8(static_cast<std::uint32_t>(size));
  body += "00000000";
  body += DateTimeField(when);
  body += "XXXXXXXX";
  body += name;
  body.push_back(kEtx);
  return SendPacket(port, Packet(body), budgetMs, kAckWaitMs);
}

int SendFileData(TPortaSerial& port, std::string_view data, std::uint32_t offset,
                 std::uint32_t budgetMs) {
  if (data.size() > kMaxDataBytes) return 1;
  const auto length = static_cast<std::uint32_t>(data.size());
  std::string body;
  body.reserve(7 + data.size());
  body.push_back('W');
  body.push_back(static_cast<char>(length >> 8));
  body.push_back(static_cast<char>(length & 0xFF));
  for (int shift = 24; shift >= 0; shift -= 8) body.push_back(static_cast<char>((offset >> shift) & 0xFF));
  body.append(data);
  return SendPacket(port, Packet(body), budgetMs, kAckWaitMs);
}

int SendFileClose(TPortaSerial& port, std::uint32_t budgetMs) {
  return SendPacket(port, Packet(std::string{'C', kEtx}), budgetMs, kAckWaitMs);
}

int SendMessageText(TPortaSerial& port, const std::string& text, std::uint32_t budgetMs) {
  std::string body = "M";
  body += text;
  body.push_back(kEtx);
  return SendPacket(port, Packet(body), budgetMs, kAckWaitMs);
}

int SendFinish(TPortaSerial& port, std::uint32_t budgetMs) {
  return SendPacket(port, Packet(std::string{'S', kEtx}), budgetMs, budgetMs);
}

int SendConfigVariable(TPortaSerial& port, const std::string& name, const std::string& value,
                       std::uint32_t budgetMs) {
  std::string body = "L";
  body += name;
  body.push_back(kFs);
  body += value;
  body.push_back(kEtx);
  return SendPacket(port, Packet(body), budgetMs, budgetMs);
}

}  // namespace ddl
