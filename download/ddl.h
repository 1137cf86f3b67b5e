// The packet layer of the terminal download protocol (460,800 baud, 8N1): reading replies
// against a limit, the packet CRC, the acknowledgement wait, the opening handshake and one
// sender for each packet type. Stateless routines over an open port.
//
// Every packet is STX, a body, and the CRC-16/UMTS of the body, high byte first. Limits
// and budgets are milliseconds on the wrapping platform clock, counted from the start of
// the routine that receives them.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "protocols/control_bytes.h"
#include "serial/serial.h"

namespace ddl {

using control::kAck;
using control::kEnq;
using control::kEot;
using control::kEtx;
using control::kFs;
using control::kNak;  // how the terminal refuses a packet whose CRC failed; any other byte refuses it too
using control::kStx;

// How long a header, data, close or display-text packet waits for its ACK before it is
// written again. Finish and variable packets wait their whole budget instead.
inline constexpr std::uint32_t kAckWaitMs = 2000;
// The length field of a data packet is 16 bits wide.
inline constexpr std::uint32_t kMaxDataBytes = 65535;
// How long the line is watched after the finish packet's ACK: no later packet's write will
// look at what comes behind it. Long enough for the rest of a burst that a USB adapter
// holds back for its latency timer (16 ms by default); once per load, not per packet. Used
// where the system cannot tell how long the port holds what comes in (LastAnswerWatchMs).
inline constexpr std::uint32_t kLastAnswerWatchMs = 20;
// A pinpad that has sent nothing back for this long is said to be silent (Session::onSilence),
// so that a screen never stands still for more than a second once the pinpad stops answering.
inline constexpr std::uint32_t kSilenceReportMs = 1000;

// A packet goes at most this many times, however it is answered: eight sends are what a
// packet met by silence gets within a 15,000 ms budget, one every kAckWaitMs. A pinpad that
// refuses it every time, or a line whose answers cannot be read, ends the load then.
inline constexpr std::uint32_t kMaxSends = 8;
// Bytes kept of what comes behind an answer that was not an ACK, until the line is quiet:
// two tell a noise byte in front of an ACK; the rest only say that the answer was garbage.
inline constexpr std::size_t kAnswerBurstBytes = 64;

// How long a pinpad may take to answer a packet it has whole: a noise byte that comes in
// while the pinpad is still working on the packet has its answer up to this long behind it.
inline constexpr std::uint32_t kTurnaroundMs = 10;

// The watch after the finish's ACK on this port: a millisecond more than the port may hold
// what comes in (Platform::InputHoldMs), so about 2 ms on a built-in or low-latency port;
// kLastAnswerWatchMs where the system cannot tell, or says longer.
std::uint32_t LastAnswerWatchMs(TPortaSerial& port);
// How long the line must have been quiet behind a first answer byte that was not an ACK
// before that answer is judged, and so before the packet goes again: a turnaround
// (kTurnaroundMs) and what the port may hold (LastAnswerWatchMs).
std::uint32_t AnswerQuietMs(TPortaSerial& port);

// The packet types, named by the first letter of their body.
enum class PacketKind : char {
  kNone = '\0',
  kHeader = 'O',
  kData = 'W',
  kClose = 'C',
  kText = 'M',
  kFinish = 'S',
  kVariable = 'L',
};

// What the terminal's answers have shown so far in one download session, kept from one
// packet to the next. Bytes that cannot be an answer (queued before a write, or come in
// while it was still leaving) are thrown away, but looked at first, because they may say
// that an ACK taken earlier was not the terminal's: a noise ACK taken for a packet that the
// terminal refused leaves the terminal's own refusal behind it. The rules, each named where
// the session applies it (Seen and RuleFor):
//  - an ACK taken: the packet acknowledged before stands, and this one is watched instead;
//  - a refusal taken after an ACK makes that ACK a suspect: the refusal may have been the
//    earlier packet's own, come late, and then the answer to the later write is still to come;
//    so does a noise byte in front of the later packet's answer;
//  - a byte other than ACK thrown away after an ACK, before anything answered the next
//    packet, puts that ACK in doubt, and every suspect too;
//  - any byte thrown away puts every suspect in doubt, but for an ACK still owed to a write
//    that got no answer in time (one for each such write).
// A packet in doubt is sent again when its content makes a repeat harmless (RepeatHarmless),
// once; otherwise the session stays in doubt: the terminal may lack a packet, so the load
// must not be reported as done.
class Session {
 public:
  // One packet as written, with the wait its acknowledgement gets.
  struct Packet {
    std::string bytes;
    std::uint32_t ackWaitMs = 0;
    bool repeat = false;      // sent again already because its ACK was in doubt
    std::int64_t number = 0;  // its place in the session, from 1; a repeat keeps it
    std::uint32_t sends = 0;  // times written so far, repeats included (at most kMaxSends)
    PacketKind Kind() const { return bytes.size() > 1 ? static_cast<PacketKind>(bytes[1]) : PacketKind::kNone; }
  };

  // What has gone out behind a packet since its ACK: all that decides whether it may still
  // go again.
  struct SentSince {
    bool fileClosed = false;  // a packet other than data or a display text: its file, if any, is closed
    bool finished = false;    // the finish: the session is over
    SentSince With(PacketKind next) const;
  };

  // Whether a packet of this kind put in doubt may go again after what has gone out behind
  // it. A data packet carries its offset: a repeat writes the same bytes in the same place,
  // as long as its file is still open. A display text only shows text again, and a variable
  // sets the same value again, as long as the finish has not ended the session. A header
  // starts its file afresh, a close ends whatever file is open then, and the finish ends the
  // session: none of them carries what would let the terminal take a repeat for what it is.
  static bool RepeatHarmless(PacketKind kind, SentSince since);

  // True when writing a packet of kind next would keep an acknowledged packet from going
  // again, should a byte right behind its answer put it in doubt (a data packet before a
  // close, a text or variable before the finish): the line is watched first for what may
  // still come behind that answer.
  bool WouldEndRepeat(PacketKind next) const;
  // True once a packet was put in doubt and could not go again. It stays true, and from
  // then on nothing more is judged.
  bool InDoubt() const { return inDoubt_; }
  // The packets put in doubt that are to go again, oldest first; the senders take them.
  std::deque<Packet> repeats;
  // Told, while a packet's answer is awaited, each whole second from kSilenceReportMs on
  // during which no byte came back since it was first written (or since the last answer
  // byte): the silence so far in ms (a multiple of 1,000), and whether the packet is being
  // written again meanwhile (false for the finish and the variables, which wait their whole
  // budget, and once the budget is over and only the last write's answer is awaited). Once
  // a silence was told, the first byte back is told as a silence of 0. Empty: nobody is told.
  std::function<void(std::uint32_t silentMs, bool resending)> onSilence;

  // Told at each refusal of a packet (a NAK, or a lone byte that was no answer, with quiet
  // behind it): the packet's number and how many times it has been refused so far. Empty:
  // nobody is told.
  std::function<void(std::int64_t packet, std::uint32_t times)> onRefused;

  // Why the last packet given up on was: nothing answered it some of the times it went; the
  // pinpad refused it every time; or its answers could not be read (bytes that were neither
  // an ACK nor a refusal, or a line never quiet long enough to tell).
  enum class Failure { kNone, kSilence, kRefused, kUnreadable };
  Failure LastFailure() const { return failure_; }

  // What the senders report: a packet's number, as it is built; a packet written; the byte
  // taken as its answer, and one noise byte in front of it; no answer within the wait; a
  // byte thrown away unread; a packet given up on, and why.
  std::int64_t NumberNext() { return ++numbered_; }
  void Written(const Packet& packet);
  void Answered(const Packet& packet, char byte);
  void NoiseInFront();
  void Unanswered() { ++lateAnswers_; }
  void Dropped(char byte);
  void GaveUp(Failure failure) { failure_ = failure; }

 private:
  // What the session is shown, as the rules tell it apart.
  enum class Seen {
    kAnswerAck,    // an ACK taken as a packet's answer
    kAnswerOther,  // any other byte taken as a packet's answer: a refusal
    // One byte that was neither ACK nor NAK in front of a packet's ACK or NAK: noise, or
    // the watched packet's own refusal come late.
    kNoiseInFront,
    kOwedAck,     // an ACK thrown away that a write which timed out still had coming
    kStrayAck,    // any other ACK thrown away
    kStrayOther,  // a byte other than ACK thrown away
  };
  // What that does to the ACK watched and to the suspects.
  enum class Effect {
    kKept,       // nothing changes
    kConfirmed,  // the watched ACK stands: the next packet was answered
    kSuspected,  // the watched ACK becomes a suspect
    kDoubted,    // put in doubt: sent again if harmless, otherwise the session is in doubt
  };
  struct Rule {
    Effect onWatched;
    Effect onSuspects;
  };
  static constexpr Rule RuleFor(Seen seen) {
    switch (seen) {
      case Seen::kAnswerAck: return {Effect::kConfirmed, Effect::kKept};
      case Seen::kAnswerOther: return {Effect::kSuspected, Effect::kKept};
      case Seen::kNoiseInFront: return {Effect::kSuspected, Effect::kKept};
      case Seen::kOwedAck: return {Effect::kKept, Effect::kKept};
      case Seen::kStrayAck: return {Effect::kKept, Effect::kDoubted};
      case Seen::kStrayOther: return {Effect::kDoubted, Effect::kDoubted};
    }
    return {Effect::kKept, Effect::kKept};
  }

  struct Tracked {
    Packet packet;
    SentSince since;
  };
  void Apply(Seen seen);
  void Doubt(const Tracked& tracked);

  // The last packet acknowledged, until a byte is taken as the next answer.
  std::optional<Tracked> watched_;
  std::vector<Tracked> suspects_;
  // Writes that got no answer in time: their answers may still come.
  std::uint32_t lateAnswers_ = 0;
  bool inDoubt_ = false;
  std::int64_t numbered_ = 0;
  Failure failure_ = Failure::kNone;
};

// Reads byte by byte until an ETX arrives or limitMs pass; out holds every byte read,
// the ETX last. A limit of 0 reads nothing.
bool ReadUntilEtx(TPortaSerial& port, std::uint32_t limitMs, std::string& out);
// Reads until out holds count bytes or limitMs pass. The goal is tested as each byte
// arrives, so count is meant to be above 0.
bool ReadCount(TPortaSerial& port, std::uint32_t limitMs, std::uint32_t count, std::string& out);
// Two bytes as first * 256 + second; value is set only when both came.
bool ReadWord(TPortaSerial& port, std::uint32_t limitMs, std::uint32_t& value);

// CRC-16/UMTS: polynomial 0x8005, initial 0, most significant bit first, no final XOR.
std::uint16_t PacketCrc(std::string_view bytes);
// The same CRC as two bytes, high byte first.
std::string PacketCrcText(std::string_view bytes);

// True when the first byte to arrive within limitMs is ACK; any other byte ends the wait
// false. It takes whatever comes first: the senders throw away, before it, every byte that
// cannot be the answer.
bool WaitAck(TPortaSerial& port, std::uint32_t limitMs);
void SendAck(TPortaSerial& port);
// ENQ, then a reply ending in ETX within limitMs, then up to two more bytes within a
// fresh limitMs; answers ACK and returns true whenever the ETX came. The content of the
// reply is not examined. A byte the terminal sends after the two cannot answer the first
// packet, which is not written yet: the first packet's sender throws it away.
bool Handshake(TPortaSerial& port, std::uint32_t limitMs);
// The same; heard is set when any byte at all came back, ETX or not: a terminal that
// sends something has left the command protocol, even if the line spoilt its reply.
bool Handshake(TPortaSerial& port, std::uint32_t limitMs, bool& heard);

// The senders return 0 when the packet was acknowledged within budgetMs and 1 when not.
// Each packet is built once and written whole in one call per attempt, its last byte held
// back until the others have left the driver (TPortaSerial::WriteHoldingLast). A byte
// already queued before the write, or come in before the last byte went, is never taken as
// its answer: it is thrown away and shown to the session. Packets that the session puts
// in doubt and may go again are sent again, before the packet when found before its first
// write, otherwise once it is acknowledged. Once the session is in doubt for good, nothing
// but the finish is written any more (the sender gives 1). An answer other than an ACK is
// read on until the line is quiet (AnswerQuietMs), so a refused packet goes again only on a
// quiet line; one noise byte in front of an ACK or NAK leaves that the answer. A packet goes
// at most kMaxSends times; the session says why one was given up on (Session::LastFailure).
// An attempt starts only while less than budgetMs have passed, so a budget of 0 writes
// nothing and gives 1, and a sender may return up to one acknowledgement wait after its
// budget (or, on a line never quiet, when the budget ends). Without a session, each call
// stands alone.

// What a data packet as written on the line (STX, 'W', length, offset, data, CRC) carries;
// nothing when bytes are not one whole data packet. No check of the CRC: a reader of the
// trace wants to see the packet that went out, right or wrong.
struct DataPacketFields {
  std::uint32_t offset = 0;
  std::uint32_t length = 0;
  std::uint16_t crc = 0;
};
std::optional<DataPacketFields> ReadDataPacket(std::string_view bytes);

// "OD", the size as 8 upper-case hex digits, "00000000", the date and time as
// yyyymmddhhnnss, "XXXXXXXX", the name, ETX.
int SendFileHeader(TPortaSerial& port, const std::string& name, std::int32_t size, const platform::DateTime& when,
                   std::uint32_t budgetMs);
// "W", the length (16 bits) and the offset (32 bits), big-endian, then the bytes; no ETX.
// More than kMaxDataBytes cannot be described by the length field: nothing is written and
// the result is 1.
int SendFileData(TPortaSerial& port, std::string_view data, std::uint32_t offset, std::uint32_t budgetMs);
// "C", ETX.
int SendFileClose(TPortaSerial& port, std::uint32_t budgetMs);
// "M", the text, ETX: shown on the terminal's display.
int SendMessageText(TPortaSerial& port, const std::string& text, std::uint32_t budgetMs);
// "S", ETX: ends the download.
int SendFinish(TPortaSerial& port, std::uint32_t budgetMs);
// The finish packet as SendFinish writes it.
std::string FinishPacket();
// "L", the name, FS, the value, ETX.
int SendConfigVariable(TPortaSerial& port, const std::string& name, const std::string& value, std::uint32_t budgetMs);

// The same, within a download session.
int SendFileHeader(TPortaSerial& port, const std::string& name, std::int32_t size, const platform::DateTime& when,
                   std::uint32_t budgetMs, Session& session);
int SendFileData(TPortaSerial& port, std::string_view data, std::uint32_t offset, std::uint32_t budgetMs,
                 Session& session);
int SendFileClose(TPortaSerial& port, std::uint32_t budgetMs, Session& session);
int SendMessageText(TPortaSerial& port, const std::string& text, std::uint32_t budgetMs, Session& session);
int SendFinish(TPortaSerial& port, std::uint32_t budgetMs, Session& session);
int SendConfigVariable(TPortaSerial& port, const std::string& name, const std::string& value, std::uint32_t budgetMs,
                       Session& session);

// Watches the line for limitMs after the last packet of a session (the finish) and shows the
// session what comes: no later write will look at the bytes behind its answer. Nothing is
// sent again from here: after the finish no repeat is harmless.
void WatchAfterLastAnswer(TPortaSerial& port, Session& session, std::uint32_t limitMs);

}  // namespace ddl
