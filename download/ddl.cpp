#include "download/ddl.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>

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

// How long the terminal has sent nothing back while one packet's answer is awaited, told to
// the session's onSilence once a second from kSilenceReportMs on.
class SilenceWatch {
 public:
  // resendsMs: for how long after the first write the packet is written again (0: never).
  SilenceWatch(Session& session, platform::Platform& os, std::uint32_t resendsMs)
      : session_(session), os_(os), resendsMs_(resendsMs), start_(os.TickCount()), since_(start_) {}

  void Look() {
    if (!session_.onSilence) return;
    const std::uint32_t seconds = platform::ElapsedMs(since_, os_.TickCount()) / 1000;
    if (seconds * 1000 < kSilenceReportMs || seconds <= reported_) return;
    reported_ = seconds;
    // Past the budget the wait is for the last write's answer: nothing more will be sent.
    session_.onSilence(seconds * 1000, platform::ElapsedMs(start_, os_.TickCount()) < resendsMs_);
  }
  // How long a wait may block before Look has something to tell (the next whole second of
  // silence); as long as it likes when nobody listens.
  std::uint32_t UntilNextReportMs() const {
    if (!session_.onSilence) return std::numeric_limits<std::uint32_t>::max();
    const std::uint32_t next = std::max<std::uint32_t>(kSilenceReportMs, (reported_ + 1) * 1000);
    const std::uint32_t silent = platform::ElapsedMs(since_, os_.TickCount());
    return silent >= next ? 0 : next - silent;
  }
  // A byte came back: whatever it was, the terminal is not silent; a silence told is over.
  void Heard() {
    since_ = os_.TickCount();
    if (reported_ > 0 && session_.onSilence) session_.onSilence(0, false);
    reported_ = 0;
  }

 private:
  Session& session_;
  platform::Platform& os_;
  std::uint32_t resendsMs_;
  std::uint32_t start_;
  std::uint32_t since_;
  std::uint32_t reported_ = 0;  // the last whole second told
};

// The first byte to arrive within limitMs, if any; silence, when given, is kept up to date.
bool WaitAnswer(TPortaSerial& port, std::uint32_t limitMs, char& byte, SilenceWatch* silence = nullptr) {
  platform::Platform& os = Os(port);
  const std::uint32_t start = os.TickCount();
  for (;;) {
    const std::uint32_t elapsed = platform::ElapsedMs(start, os.TickCount());
    if (elapsed >= limitMs) return false;
    // One wait on the port for the rest of the limit, or until a second of silence is due
    // to be told: the ACK of a 460,800-baud line is taken as soon as it comes.
    std::uint32_t waitMs = limitMs - elapsed;
    if (silence != nullptr) waitMs = std::min(waitMs, std::max<std::uint32_t>(silence->UntilNextReportMs(), 1));
    if (port.ReadWithin(&byte, 1, waitMs) == 1) {
      if (silence != nullptr) silence->Heard();
      return true;
    }
    if (port.Gone()) return false;
    // A second that ends with the limit is the wait's end, not a silence to tell.
    if (platform::ElapsedMs(start, os.TickCount()) >= limitMs) return false;
    if (silence != nullptr) silence->Look();
  }
}

void Drop(Session& session, const std::string& bytes) {
  for (const char byte : bytes) session.Dropped(byte);
}

// What comes behind a first answer byte that was not an ACK, read until the line has been
// quiet for quietMs, or for at most limitMs (at least quietMs). The first kAnswerBurstBytes
// are kept in burst, the rest only read. True when the quiet came.
bool ReadUntilQuiet(TPortaSerial& port, std::uint32_t quietMs, std::uint32_t limitMs, std::string& burst,
                    SilenceWatch& silence) {
  platform::Platform& os = Os(port);
  const std::uint32_t start = os.TickCount();
  limitMs = std::max(limitMs, quietMs);
  for (;;) {
    const std::uint32_t elapsed = platform::ElapsedMs(start, os.TickCount());
    if (elapsed >= limitMs) return false;
    char bytes[kAnswerBurstBytes];
    const std::uint32_t count = port.ReadWithin(bytes, sizeof bytes, std::min(quietMs, limitMs - elapsed));
    if (count == 0) return !port.Gone() && platform::ElapsedMs(start, os.TickCount()) < limitMs;
    silence.Heard();
    burst.append(bytes, std::min<std::size_t>(count, kAnswerBurstBytes - std::min(burst.size(), kAnswerBurstBytes)));
  }
}

// How one packet's answers went while it was being sent.
struct Tally {
  std::uint32_t sends = 0;
  std::uint32_t refusals = 0;
  bool unreadable = false;

  Session::Failure Why() const {
    if (unreadable) return Session::Failure::kUnreadable;
    if (sends > 0 && refusals == sends) return Session::Failure::kRefused;
    return Session::Failure::kSilence;
  }
};

// Writes the packet and waits for its ACK, again and again while the budget lasts and the
// packet has gone fewer than kMaxSends times. Before every write but the first (looked at
// by the caller) what is queued is thrown away, and so is what came in while the packet was
// leaving: neither can be this write's answer. A noise byte, or the ACK of an earlier attempt
// that came after its wait, would otherwise answer this packet, and from then on every
// answer would be read one packet late.
//
// The packet's last byte is held back until the rest has left the driver and what came
// meanwhile has been counted (TPortaSerial::WriteHoldingLast): the terminal cannot answer a
// packet it does not have whole, so nothing it sends in answer is among what was counted,
// however late the count (a busy machine, a pseudo-terminal that answers in microseconds).
//
// An ACK that comes first is the answer at once; what may come behind it is for the next
// write to look at. Any other first byte is read on with what follows it until the line has
// been quiet for a turnaround and as long as the port may hold what comes in (AnswerQuietMs):
// so the packet goes again only once the line is quiet, never over an answer still on its
// way. Then one noise byte (neither ACK nor NAK) with a lone ACK or NAK behind it leaves that
// one the answer, the noise shown to the session; a lone byte is a refusal; anything more is
// garbage, which answers nothing. A line never quiet within the budget cannot be read at all.
int Attempts(TPortaSerial& port, Session& session, Session::Packet& packet, std::uint32_t budgetMs) {
  platform::Platform& os = Os(port);
  const std::uint32_t start = os.TickCount();
  const std::uint32_t quietMs = AnswerQuietMs(port);
  SilenceWatch silence(session, os, packet.ackWaitMs < budgetMs ? budgetMs : 0);
  Tally tally;
  bool first = true;
  const auto gaveUp = [&session, &tally] {
    session.GaveUp(tally.Why());
    return 1;
  };
  while (platform::ElapsedMs(start, os.TickCount()) < budgetMs && packet.sends < kMaxSends) {
    if (!first) Drop(session, port.TakeQueued());
    first = false;
    std::uint32_t during = 0;
    port.WriteHoldingLast(packet.bytes, during);
    ++packet.sends;
    ++tally.sends;
    session.Written(packet);
    Drop(session, port.TakeQueued(during));
    char answer = 0;
    if (!WaitAnswer(port, packet.ackWaitMs, answer, &silence)) {
      session.Unanswered();
      // Nothing will ever answer a port whose device has gone: no point in sending again.
      if (port.Gone()) return gaveUp();
      continue;
    }
    if (answer == kAck) {
      session.Answered(packet, answer);
      return 0;
    }
    std::string burst;
    const std::uint32_t left = budgetMs - std::min(budgetMs, platform::ElapsedMs(start, os.TickCount()));
    const bool quiet = ReadUntilQuiet(port, quietMs, left, burst, silence);
    // One noise byte in front of a lone ACK or NAK: that one is the answer.
    if (quiet && answer != kNak && burst.size() == 1 && (burst[0] == kAck || burst[0] == kNak)) {
      session.NoiseInFront();
      answer = burst[0];
      burst.clear();
      if (answer == kAck) {
        session.Answered(packet, answer);
        return 0;
      }
    }
    session.Answered(packet, answer);
    Drop(session, burst);
    if (port.Gone()) return gaveUp();
    if (!quiet || !burst.empty()) {
      // Garbage: not an answer the pinpad would give; a line that never falls quiet ends here.
      tally.unreadable = true;
      if (!quiet) return gaveUp();
      continue;
    }
    ++tally.refusals;
    if (session.onRefused) session.onRefused(packet.number, tally.refusals);
  }
  return gaveUp();
}

// Looks at what is queued and sends again, first, what the session put in doubt and may go
// again. Bounded: a packet goes again only once.
int SendRepeats(TPortaSerial& port, Session& session, std::uint32_t budgetMs) {
  for (;;) {
    Drop(session, port.TakeQueued());
    if (session.repeats.empty()) return 0;
    Session::Packet again = session.repeats.front();
    session.repeats.pop_front();
    if (Attempts(port, session, again, budgetMs) != 0) return 1;
  }
}

int SendPacket(TPortaSerial& port, Session& session, const std::string& bytes, std::uint32_t budgetMs,
               std::uint32_t ackWaitMs) {
  if (budgetMs == 0) return 1;
  if (SendRepeats(port, session, budgetMs) != 0) return 1;
  // A load whose answers cannot be trusted goes no further, but its session is still ended.
  Session::Packet packet{bytes, ackWaitMs};
  packet.number = session.NumberNext();
  if (session.InDoubt() && packet.Kind() != PacketKind::kFinish) return 1;
  // The answer was taken the moment it came; what comes right behind it would otherwise be
  // seen only while this packet leaves, too late for the packet it puts in doubt to go
  // again. Twice a load at most, and as short as the port allows.
  if (session.WouldEndRepeat(packet.Kind())) {
    WatchAfterLastAnswer(port, session, LastAnswerWatchMs(port));
    if (SendRepeats(port, session, budgetMs) != 0) return 1;
    if (session.InDoubt() && packet.Kind() != PacketKind::kFinish) return 1;
  }
  if (Attempts(port, session, packet, budgetMs) != 0) return 1;
  // What came in while it was on its way may put an earlier packet in doubt, and what comes
  // right behind its ACK this very one.
  return SendRepeats(port, session, budgetMs);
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
  return field(t.year, 4) + field(t.month, 2) + field(t.day, 2) + field(t.hour, 2) + field(t.minute, 2) +
         field(t.second, 2);
}

}  // namespace

namespace {

// Reads one byte at a time, waiting on the port for the rest of the limit whenever none
// waits, until done says the bytes read so far are enough or the limit has passed (tested
// first: a limit of 0 reads nothing).
template <class Done>
bool ReadWithLimit(TPortaSerial& port, std::uint32_t limitMs, std::string& out, Done done) {
  platform::Platform& os = Os(port);
  const std::uint32_t start = os.TickCount();
  out.clear();
  for (;;) {
    const std::uint32_t elapsed = platform::ElapsedMs(start, os.TickCount());
    if (elapsed >= limitMs) return false;
    char byte;
    if (port.ReadWithin(&byte, 1, limitMs - elapsed) == 1) {
      out.push_back(byte);
      if (done(out)) return true;
    } else if (port.Gone()) {
      return false;
    }
  }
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
  value =
      static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[0])) * 256u + static_cast<unsigned char>(bytes[1]);
  return true;
}

namespace {

// CRC-16 with the polynomial 0x8005, most significant bit first, from 0: a byte at a time
// from a table of what each value of the top byte does, as the bit-by-bit form would.
constexpr std::array<std::uint16_t, 256> CrcTable() {
  std::array<std::uint16_t, 256> table{};
  for (unsigned value = 0; value < 256; ++value) {
    unsigned crc = value << 8;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000u) ? (crc << 1) ^ 0x8005u : crc << 1;
    table[value] = static_cast<std::uint16_t>(crc & 0xFFFFu);
  }
  return table;
}
constexpr std::array<std::uint16_t, 256> kCrcTable = CrcTable();

}  // namespace

std::uint16_t PacketCrc(std::string_view bytes) {
  std::uint16_t crc = 0;
  for (const char c : bytes) {
    crc = static_cast<std::uint16_t>((crc << 8) ^ kCrcTable[((crc >> 8) ^ static_cast<unsigned char>(c)) & 0xFFu]);
  }
  return crc;
}

std::string PacketCrcText(std::string_view bytes) {
  const std::uint16_t crc = PacketCrc(bytes);
  return std::string{static_cast<char>(crc >> 8), static_cast<char>(crc & 0xFF)};
}

bool WaitAck(TPortaSerial& port, std::uint32_t limitMs) {
  char byte = 0;
  return WaitAnswer(port, limitMs, byte) && byte == kAck;
}

void SendAck(TPortaSerial& port) { port.Write(&kAck, 1); }

bool Handshake(TPortaSerial& port, std::uint32_t limitMs) {
  bool heard = false;
  return Handshake(port, limitMs, heard);
}

bool Handshake(TPortaSerial& port, std::uint32_t limitMs, bool& heard) {
  port.Write(&kEnq, 1);
  std::string reply;
  const bool etx = ReadUntilEtx(port, limitMs, reply);
  if (!reply.empty()) heard = true;
  if (!etx) return false;
  // The two bytes after ETX are awaited so that, late, they cannot be taken for the first
  // packet's answer; whether they came, and what they hold, does not matter.
  std::uint32_t trailer = 0;
  ReadWord(port, limitMs, trailer);
  SendAck(port);
  return true;
}

int SendFileHeader(TPortaSerial& port, const std::string& name, std::int32_t size, const platform::DateTime& when,
                   std::uint32_t budgetMs, Session& session) {
  std::string body = "OD";
  body += Hex8(static_cast<std::uint32_t>(size));
  body += "00000000";
  body += DateTimeField(when);
  body += "XXXXXXXX";
  body += name;
  body.push_back(kEtx);
  return SendPacket(port, session, Packet(body), budgetMs, kAckWaitMs);
}

int SendFileData(TPortaSerial& port, std::string_view data, std::uint32_t offset, std::uint32_t budgetMs,
                 Session& session) {
  if (data.size() > kMaxDataBytes) return 1;
  const auto length = static_cast<std::uint32_t>(data.size());
  std::string body;
  body.reserve(7 + data.size());
  body.push_back('W');
  body.push_back(static_cast<char>(length >> 8));
  body.push_back(static_cast<char>(length & 0xFF));
  for (int shift = 24; shift >= 0; shift -= 8) body.push_back(static_cast<char>((offset >> shift) & 0xFF));
  body.append(data);
  return SendPacket(port, session, Packet(body), budgetMs, kAckWaitMs);
}

std::optional<DataPacketFields> ReadDataPacket(std::string_view bytes) {
  // STX, 'W', two bytes of length, four of offset, the data, two of CRC.
  constexpr std::size_t kFraming = 1 + 1 + 2 + 4 + 2;
  if (bytes.size() < kFraming || bytes[0] != kStx || bytes[1] != 'W') return std::nullopt;
  auto byte = [&bytes](std::size_t at) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])); };
  DataPacketFields fields;
  fields.length = byte(2) << 8 | byte(3);
  if (fields.length != bytes.size() - kFraming) return std::nullopt;
  fields.offset = byte(4) << 24 | byte(5) << 16 | byte(6) << 8 | byte(7);
  fields.crc = static_cast<std::uint16_t>(byte(bytes.size() - 2) << 8 | byte(bytes.size() - 1));
  return fields;
}

int SendFileClose(TPortaSerial& port, std::uint32_t budgetMs, Session& session) {
  return SendPacket(port, session, Packet(std::string{'C', kEtx}), budgetMs, kAckWaitMs);
}

int SendMessageText(TPortaSerial& port, const std::string& text, std::uint32_t budgetMs, Session& session) {
  std::string body = "M";
  body += text;
  body.push_back(kEtx);
  return SendPacket(port, session, Packet(body), budgetMs, kAckWaitMs);
}

std::string FinishPacket() { return Packet(std::string{'S', kEtx}); }

int SendFinish(TPortaSerial& port, std::uint32_t budgetMs, Session& session) {
  return SendPacket(port, session, FinishPacket(), budgetMs, budgetMs);
}

int SendConfigVariable(TPortaSerial& port, const std::string& name, const std::string& value, std::uint32_t budgetMs,
                       Session& session) {
  std::string body = "L";
  body += name;
  body.push_back(kFs);
  body += value;
  body.push_back(kEtx);
  return SendPacket(port, session, Packet(body), budgetMs, budgetMs);
}

int SendFileHeader(TPortaSerial& port, const std::string& name, std::int32_t size, const platform::DateTime& when,
                   std::uint32_t budgetMs) {
  Session alone;
  return SendFileHeader(port, name, size, when, budgetMs, alone);
}

int SendFileData(TPortaSerial& port, std::string_view data, std::uint32_t offset, std::uint32_t budgetMs) {
  Session alone;
  return SendFileData(port, data, offset, budgetMs, alone);
}

int SendFileClose(TPortaSerial& port, std::uint32_t budgetMs) {
  Session alone;
  return SendFileClose(port, budgetMs, alone);
}

int SendMessageText(TPortaSerial& port, const std::string& text, std::uint32_t budgetMs) {
  Session alone;
  return SendMessageText(port, text, budgetMs, alone);
}

int SendFinish(TPortaSerial& port, std::uint32_t budgetMs) {
  Session alone;
  return SendFinish(port, budgetMs, alone);
}

int SendConfigVariable(TPortaSerial& port, const std::string& name, const std::string& value, std::uint32_t budgetMs) {
  Session alone;
  return SendConfigVariable(port, name, value, budgetMs, alone);
}

std::uint32_t LastAnswerWatchMs(TPortaSerial& port) {
  const std::optional<std::uint32_t> hold = port.Os().InputHoldMs(port.Handle, port.Port);
  if (!hold || *hold >= kLastAnswerWatchMs) return kLastAnswerWatchMs;
  return *hold + 1;
}

std::uint32_t AnswerQuietMs(TPortaSerial& port) { return kTurnaroundMs + LastAnswerWatchMs(port); }

void WatchAfterLastAnswer(TPortaSerial& port, Session& session, std::uint32_t limitMs) {
  platform::Platform& os = Os(port);
  const std::uint32_t start = os.TickCount();
  for (;;) {
    Drop(session, port.TakeQueued());
    const std::uint32_t elapsed = platform::ElapsedMs(start, os.TickCount());
    if (elapsed >= limitMs || port.Gone()) return;
    port.WaitInput(limitMs - elapsed);
  }
}

// ---- Session -------------------------------------------------------------------------------

Session::SentSince Session::SentSince::With(PacketKind next) const {
  SentSince after = *this;
  if (next != PacketKind::kData && next != PacketKind::kText) after.fileClosed = true;
  if (next == PacketKind::kFinish) after.finished = true;
  return after;
}

bool Session::RepeatHarmless(PacketKind kind, SentSince since) {
  switch (kind) {
    case PacketKind::kData: return !since.fileClosed;
    case PacketKind::kText:
    case PacketKind::kVariable: return !since.finished;
    default: return false;
  }
}

bool Session::WouldEndRepeat(PacketKind next) const {
  if (inDoubt_) return false;
  const auto ends = [next](const Tracked& tracked) {
    if (tracked.packet.repeat) return false;
    const PacketKind kind = tracked.packet.Kind();
    return RepeatHarmless(kind, tracked.since) && !RepeatHarmless(kind, tracked.since.With(next));
  };
  return (watched_ && ends(*watched_)) || std::any_of(suspects_.begin(), suspects_.end(), ends);
}

void Session::Written(const Packet& packet) {
  if (watched_) watched_->since = watched_->since.With(packet.Kind());
  for (Tracked& suspect : suspects_) suspect.since = suspect.since.With(packet.Kind());
}

void Session::Answered(const Packet& packet, char byte) {
  if (inDoubt_) return;
  Apply(byte == kAck ? Seen::kAnswerAck : Seen::kAnswerOther);
  if (byte == kAck) watched_ = Tracked{packet, {}};
}

void Session::NoiseInFront() {
  if (!inDoubt_) Apply(Seen::kNoiseInFront);
}

void Session::Dropped(char byte) {
  if (inDoubt_) return;
  if (byte != kAck) return Apply(Seen::kStrayOther);
  if (lateAnswers_ == 0) return Apply(Seen::kStrayAck);
  --lateAnswers_;
  Apply(Seen::kOwedAck);
}

void Session::Apply(Seen seen) {
  const Rule rule = RuleFor(seen);
  std::vector<Tracked> doubted;
  if (rule.onSuspects == Effect::kDoubted) doubted.swap(suspects_);
  if (watched_) {
    switch (rule.onWatched) {
      case Effect::kKept: break;
      case Effect::kConfirmed: watched_.reset(); break;
      case Effect::kSuspected:
        suspects_.push_back(*watched_);
        watched_.reset();
        break;
      case Effect::kDoubted:
        doubted.push_back(*watched_);
        watched_.reset();
        break;
    }
  }
  for (const Tracked& tracked : doubted) Doubt(tracked);
}

void Session::Doubt(const Tracked& tracked) {
  if (inDoubt_) return;
  if (!tracked.packet.repeat && RepeatHarmless(tracked.packet.Kind(), tracked.since)) {
    Packet again = tracked.packet;
    again.repeat = true;
    repeats.push_back(std::move(again));
    return;
  }
  inDoubt_ = true;
  repeats.clear();
  suspects_.clear();
  watched_.reset();
}

}  // namespace ddl
