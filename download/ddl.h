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

// The watch after the finish's ACK on this port: a millisecond more than the port may hold
// what comes in (Platform::InputHoldMs), so about 2 ms on a built-in or low-latency port;
// kLastAnswerWatchMs where the system cannot tell, or says longer.
std::uint32_t LastAnswerWatchMs(TPortaSerial& port);

// What the terminal's answers have shown so far in one download session, kept from one
// packet to the next. Bytes that cannot be an answer (queued before a write, or come in
// while it was still leaving) are thrown away, but looked at first, because they may say
// that an ACK taken earlier was not the terminal's: a noise ACK taken for a packet that the
// terminal refused leaves the terminal's own refusal behind it. So:
//  - a byte other than ACK thrown away after an ACK, before anything answered the next
//    packet, puts that ACK in doubt;
//  - a refusal taken as the answer to the packet after an ACK makes that ACK a suspect: the
//    refusal may have been the earlier packet's own, come late, and then the answer to the
//    later write is still to come; any byte thrown away afterwards, whatever it is, puts
//    every suspect in doubt. The one byte let pass is an ACK still owed to a write that got
//    no answer in time (one for each such write).
// A packet in doubt is sent again when its content makes a repeat harmless (RepeatHarmless),
// once; otherwise the session stays in doubt: the terminal may lack a packet, so the load
// must not be reported as done.
class Session {
 public:
  // One packet as written, with the wait its acknowledgement gets.
  struct Packet {
    std::string bytes;
    std::uint32_t ackWaitMs = 0;
    bool repeat = false;  // sent again already because its ACK was in doubt
    // The body's first letter: 'O' header, 'W' data, 'C' close, 'M' text, 'S' finish,
    // 'L' variable.
    char Type() const { return bytes.size() > 1 ? bytes[1] : '\0'; }
  };

  // Whether a packet of this type put in doubt may go again after the packets whose types
  // are in sentSince have gone out behind it. A data packet carries its offset: a repeat
  // writes the same bytes in the same place, as long as its file is still open (only data
  // and display texts since). A display text only shows text again, and a variable sets the
  // same value again, as long as the finish has not ended the session. A header starts its
  // file afresh, a close ends whatever file is open then, and the finish ends the session:
  // none of them carries what would let the terminal take a repeat for what it is.
  static bool RepeatHarmless(char type, std::string_view sentSince);

  // True when writing a packet of type next would keep an acknowledged packet from going
  // again, should a byte right behind its answer put it in doubt (a data packet before a
  // close, a text or variable before the finish): the line is watched first for what may
  // still come behind that answer.
  bool WouldEndRepeat(char next) const;
  // True once a packet was put in doubt and could not go again. It stays true, and from
  // then on nothing more is judged.
  bool InDoubt() const { return inDoubt_; }
  // The packets put in doubt that are to go again, oldest first; the senders take them.
  std::deque<Packet> repeats;
  // Told, while a packet's answer is awaited, each whole second from kSilenceReportMs on
  // during which no byte came back since it was first written (or since the last answer
  // byte): the silence so far in ms (a multiple of 1,000), and whether the packet is being
  // written again meanwhile (false for the finish and the variables, which wait their whole
  // budget, and once the budget is over and only the last write's answer is awaited). Once a silence was told, the first byte back is told as a silence of 0. Empty:
  // nobody is told.
  std::function<void(std::uint32_t silentMs, bool resending)> onSilence;

  // What the senders report: a packet written; the byte taken as its answer; no answer
  // within the wait; a byte thrown away unread.
  void Written(const Packet& packet);
  void Answered(const Packet& packet, char byte);
  void Unanswered() { ++lateAnswers_; }
  void Dropped(char byte);

 private:
  struct Tracked {
    Packet packet;
    std::string sentSince;  // the types of the packets written after it
  };
  void Doubt(const Tracked& tracked);

  // The last packet acknowledged, until a byte is taken as the next answer.
  std::optional<Tracked> last_;
  std::vector<Tracked> suspects_;
  // Writes that got no answer in time: their answers may still come.
  std::uint32_t lateAnswers_ = 0;
  bool inDoubt_ = false;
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
// but the finish is written any more (the sender gives 1). An attempt starts only while less
// than budgetMs have passed, so a budget of 0 writes nothing and gives 1, and a sender may
// return up to one acknowledgement wait after its budget. Without a session, each call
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
int SendFileHeader(TPortaSerial& port, const std::string& name, std::int32_t size,
                   const platform::DateTime& when, std::uint32_t budgetMs);
// "W", the length (16 bits) and the offset (32 bits), big-endian, then the bytes; no ETX.
// More than kMaxDataBytes cannot be described by the length field: nothing is written and
// the result is 1.
int SendFileData(TPortaSerial& port, std::string_view data, std::uint32_t offset,
                 std::uint32_t budgetMs);
// "C", ETX.
int SendFileClose(TPortaSerial& port, std::uint32_t budgetMs);
// "M", the text, ETX: shown on the terminal's display.
int SendMessageText(TPortaSerial& port, const std::string& text, std::uint32_t budgetMs);
// "S", ETX: ends the download.
int SendFinish(TPortaSerial& port, std::uint32_t budgetMs);
// "L", the name, FS, the value, ETX.
int SendConfigVariable(TPortaSerial& port, const std::string& name, const std::string& value,
                       std::uint32_t budgetMs);

// The same, within a download session.
int SendFileHeader(TPortaSerial& port, const std::string& name, std::int32_t size,
                   const platform::DateTime& when, std::uint32_t budgetMs, Session& session);
int SendFileData(TPortaSerial& port, std::string_view data, std::uint32_t offset, std::uint32_t budgetMs,
                 Session& session);
int SendFileClose(TPortaSerial& port, std::uint32_t budgetMs, Session& session);
int SendMessageText(TPortaSerial& port, const std::string& text, std::uint32_t budgetMs, Session& session);
int SendFinish(TPortaSerial& port, std::uint32_t budgetMs, Session& session);
int SendConfigVariable(TPortaSerial& port, const std::string& name, const std::string& value,
                       std::uint32_t budgetMs, Session& session);

// Watches the line for limitMs after the last packet of a session (the finish) and shows the
// session what comes: no later write will look at the bytes behind its answer. Nothing is
// sent again from here: after the finish no repeat is harmless.
void WatchAfterLastAnswer(TPortaSerial& port, Session& session, std::uint32_t limitMs);

}  // namespace ddl
