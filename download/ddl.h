// The packet layer of the terminal download protocol (460,800 baud, 8N1): reading replies
// against a limit, the packet CRC, the acknowledgement wait, the opening handshake and one
// sender for each packet type. Stateless routines over an open port.
//
// Every packet is STX, a body, and the CRC-16/UMTS of the body, high byte first. Limits
// and budgets are milliseconds on the wrapping platform clock, counted from the start of
// the routine that receives them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "serial/control_bytes.h"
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
// false. The senders drop what is queued before each write, so the byte that answers is
// one that came after it.
bool WaitAck(TPortaSerial& port, std::uint32_t limitMs);
void SendAck(TPortaSerial& port);
// ENQ, then a reply ending in ETX within limitMs, then up to two more bytes within a
// fresh limitMs; answers ACK and returns true whenever the ETX came. The content of the
// reply is not examined. A byte the terminal sends after the two is kept for the first
// packet's answer (the first packet's first write discards nothing).
bool Handshake(TPortaSerial& port, std::uint32_t limitMs);

// The senders return 0 when the packet was acknowledged within budgetMs and 1 when not.
// Each packet is built once and written whole in one call per attempt, after what was
// queued before it has been dropped (see Handshake for the one exception); an attempt starts
// only while less than budgetMs have passed, so a budget of 0 writes nothing and gives 1,
// and a sender may return up to one acknowledgement wait after its budget.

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

}  // namespace ddl
