// The download packet layer in virtual time against the simulated pinpad: packet bytes,
// CRC, reading with limits, acknowledgement and resend rules, handshake and Connect.
#include <gtest/gtest.h>

#include <functional>

#include "tests/case_name.h"
#include "download/ddl.h"
#include "download/download.h"
#include "tests/download_fixture.h"
#include "tests/hex.h"

namespace {

using testing_download::DownloadLine;
using testing_download::Packet;

using testing_hex::Hex;

// Packets carry a 16-bit CRC with polynomial 0x8005, a start value of 0 and the highest bit first,
// and 0xFEE8 is the value that variant gives for the usual check string. A reflected variant, or
// one with another start value, would fail here before any packet test has to be read.
TEST(PacketCrc, CheckValueAndByteOrder) {
  EXPECT_EQ(ddl::PacketCrc("123456789"), 0xFEE8);
  // The high byte goes first on the line, so 0xFEE8 becomes FE E8. Swapped bytes would make every
  // packet fail the receiver's check although the number itself was right.
  EXPECT_EQ(ddl::PacketCrcText("123456789"), "\xFE\xE8");
  EXPECT_EQ(ddl::PacketCrc(""), 0x0000);
  // A zero byte counts like any other.
  EXPECT_EQ(ddl::PacketCrc(std::string("\0", 1)), 0x0000);
  // A leading zero leaves the register at 0. The lone bit of 01 then reaches the top on the last
  // of its eight shifts, so the result is the polynomial itself, 0x8005. The explicit length is
  // needed because a plain C string would end at the zero byte.
  EXPECT_EQ(ddl::PacketCrc(std::string("\0\x01", 2)), 0x8005);
}

// ---- Packet bytes on the line -------------------------------------------------------

struct VectorCase {
  const char* what;
  // Calls one packet sender on the given port and passes back its result: 0 once the packet is
  // acknowledged, 1 when it is not.
  std::function<int(TPortaSerial&)> send;
  std::string expected;  // the whole packet
};
// GoogleTest finds this overload by argument lookup and prints the case by its label in a failure,
// where it would otherwise dump the raw bytes of the struct.
void PrintTo(const VectorCase& c, std::ostream* os) { *os << c.what; }

class PacketBytesTest : public ::testing::TestWithParam<VectorCase> {};

// A terminal that acknowledges at once must see exactly one write holding the complete packet.
// Splitting a packet over two writes would fail the count even if the bytes added up to the same
// thing. Both sides are compared as hex so that a failure shows control bytes legibly.
TEST_P(PacketBytesTest, IsWrittenOnceInOneCallAndAcknowledged) {
  DownloadLine line;
  EXPECT_EQ(GetParam().send(line.port), 0);
  const auto writes = line.Writes();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(Hex(writes[0].bytes), Hex(GetParam().expected));
  // The device model found the end of the packet and its CRC right on its own.
  EXPECT_EQ(line.Record().packets, 1u);
  // The expected bytes come from this test's own table, while this count comes from the simulated
  // terminal's check, so a wrong CRC would have to slip past both.
  EXPECT_EQ(line.Record().badCrc, 0u);
}

// Month, day, hour, minute and second are such that four of them have one digit. The header must
// pad them with zeros, giving 20130307140509, or the fields after the date would shift.
const platform::DateTime kMarch7{2013, 3, 7, 14, 5, 9};

// Builds the tail of a 365,537-byte package sent in blocks of 1,000: 365 full blocks end at offset
// 365,000 and leave 537 bytes. Since 7 is odd, i * 7 + 3 runs through all 256 byte values before
// repeating, so the block holds STX, ETX, ACK and zero as plain data. Its very first byte is 03,
// which a receiver looking for ETX would mistake for the end.
std::string LastBlock() {
  std::string data(537, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + 3);
  return data;
}

INSTANTIATE_TEST_SUITE_P(
    Vectors, PacketBytesTest,
    ::testing::Values(
        VectorCase{"file close", [](TPortaSerial& p) { return ddl::SendFileClose(p, 15000); },
                   std::string("\x02\x43\x03\x8A\x0C", 5)},
        VectorCase{"finish", [](TPortaSerial& p) { return ddl::SendFinish(p, 15000); },
                   std::string("\x02\x53\x03\x6A\x0F", 5)},
        VectorCase{"header with size and date",
                   [](TPortaSerial& p) { return ddl::SendFileHeader(p, "DL_ZIP.zip", 365537, kMarch7, 15000); },
                   Packet("OD000593E10000000020130307140509XXXXXXXXDL_ZIP.zip\x03")},
        VectorCase{
            "empty header at 23 h on a 31 December",
            [](TPortaSerial& p) {
              return ddl::SendFileHeader(p, "setgroup.1", 0, platform::DateTime{1999, 12, 31, 23, 59, 58}, 15000);
            },
            Packet("OD000000000000000019991231235958XXXXXXXXsetgroup.1\x03")},
        VectorCase{"header with the largest size in upper case",
                   [](TPortaSerial& p) { return ddl::SendFileHeader(p, "a", 0x7FFFFFFF, kMarch7, 15000); },
                   Packet("OD7FFFFFFF0000000020130307140509XXXXXXXXa\x03")},
        VectorCase{"last 537 bytes at offset 365,000",
                   [](TPortaSerial& p) { return ddl::SendFileData(p, LastBlock(), 365000, 15000); },
                   Packet(std::string("\x57\x02\x19\x00\x05\x91\xC8", 7) + LastBlock())},
        VectorCase{"data of raw bytes, ETX and zero included",
                   [](TPortaSerial& p) { return ddl::SendFileData(p, std::string("\x03\x00\x02", 3), 0, 15000); },
                   Packet(std::string("W\x00\x03\x00\x00\x00\x00\x03\x00\x02", 10))},
        VectorCase{"display text", [](TPortaSerial& p) { return ddl::SendMessageText(p, "***       ", 15000); },
                   Packet("M***       \x03")},
        VectorCase{"configuration variable",
                   [](TPortaSerial& p) { return ddl::SendConfigVariable(p, "*GO", "F:ZIZODEV.OUT", 15000); },
                   Packet("L*GO\x1C"
                          "F:ZIZODEV.OUT\x03")}),
    testing_names::ByWhat());

// Reads single fields out of the packets, so that a failure names the field and not just a long
// run of hex. Counting from the STX at 0, the header has its size at 3 to 10, eight zeros at 11,
// the date at 19 to 32, the filler at 33 and the name from 41.
TEST(PacketBytes, FieldsOfTheHeaderAndDataVectors) {
  DownloadLine line;
  ASSERT_EQ(ddl::SendFileHeader(line.port, "DL_ZIP.zip", 365537, kMarch7, 15000), 0);
  ASSERT_EQ(ddl::SendFileData(line.port, LastBlock(), 365000, 15000), 0);
  const auto writes = line.Writes();
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0].bytes.substr(3, 8), "000593E1");
  EXPECT_EQ(writes[0].bytes.substr(19, 14), "20130307140509");
  // After STX and W come a two-byte length and a four-byte offset, high byte first: 0x0219 is 537
  // and 0x000591C8 is 365,000. Data packets have no ETX, so the length is what tells the receiver
  // where the packet ends.
  EXPECT_EQ(Hex(writes[1].bytes.substr(0, 8)), "02 57 02 19 00 05 91 C8");
  // The device model parsed the same fields independently.
  ASSERT_EQ(line.Record().files.size(), 1u);
  const sim::ReceivedFile& file = line.Record().files[0];
  EXPECT_EQ(file.sizeField, "000593E1");
  EXPECT_EQ(file.announcedSize, 365537);
  EXPECT_EQ(file.dateTimeField, "20130307140509");
  EXPECT_EQ(file.zeroField, "00000000");
  EXPECT_EQ(file.fillerField, "XXXXXXXX");
  // Only the last block was sent, yet it must sit at its offset in the received file. Had the
  // model appended it at the start, the data would be 537 bytes long and substr would throw
  // std::out_of_range.
  EXPECT_EQ(file.data.substr(365000), LastBlock());
}

// The length field has 16 bits, so 65,535 bytes is the limit. One more would need 0x10000, which
// the field would cut to 0, and the receiver would then take the data for the next packets. The
// sender therefore has to refuse with 1 before anything is written.
TEST(PacketBytes, DataBeyondTheLengthFieldIsRefusedUnwritten) {
  DownloadLine line;
  EXPECT_EQ(ddl::SendFileData(line.port, std::string(ddl::kMaxDataBytes + 1, 'x'), 0, 15000), 1);
  EXPECT_TRUE(line.Writes().empty());
  // The largest that fits goes out, with the length field FF FF.
  EXPECT_EQ(ddl::SendFileData(line.port, std::string(ddl::kMaxDataBytes, 'x'), 0, 15000), 0);
  ASSERT_EQ(line.Writes().size(), 1u);
  EXPECT_EQ(Hex(line.Writes()[0].bytes.substr(0, 4)), "02 57 FF FF");
  // The sum is the STX, seven bytes of type, length and offset, the data and two bytes of CRC: 1 +
  // 7 + 65,535 + 2 = 65,545.
  EXPECT_EQ(line.Writes()[0].bytes.size(), 1u + 7 + ddl::kMaxDataBytes + 2);
}

// ---- Resend rules ---------------------------------------------------------------------

enum class Sender { kHeader, kData, kClose, kText, kFinish, kVariable };

// Sends one small packet of the chosen kind, so that the resend table can treat all six senders
// alike. Each packet stands alone, with no header before the data or the close, because only the
// timing and the answer matter here. The budget is passed on unchanged.
int Send(Sender sender, TPortaSerial& port, std::uint32_t budgetMs) {
  switch (sender) {
    case Sender::kHeader: return ddl::SendFileHeader(port, "f", 10, kMarch7, budgetMs);
    case Sender::kData: return ddl::SendFileData(port, "0123456789", 0, budgetMs);
    case Sender::kClose: return ddl::SendFileClose(port, budgetMs);
    case Sender::kText: return ddl::SendMessageText(port, "x", budgetMs);
    case Sender::kFinish: return ddl::SendFinish(port, budgetMs);
    case Sender::kVariable: return ddl::SendConfigVariable(port, "*GO", "v", budgetMs);
  }
  // Reached only with a value outside the enum. It differs from both 0 and 1, so it cannot match
  // an expected result in the table.
  return -1;
}

// How the simulated terminal misbehaves in one case; all zeros means that it acknowledges every
// packet at once. Packets are counted from 1, resends included, so silentFromPacket = 2 with
// refuse = 1 refuses the first write and ignores the second. The turnaround delays the refusal,
// while ackDelayMs holds back the ACK.
struct Terminal {
  std::uint32_t silentFromPacket = 0;
  std::uint32_t refuse = 0;
  std::uint32_t turnaroundMs = 0;
  std::uint32_t ackDelayMs = 0;
};

// One sender, one budget and one kind of terminal, with the exact times expected. Times are
// milliseconds since the line was created. The result is 0 for an acknowledged packet and 1 for
// one given up.
struct ResendCase {
  const char* what = "";
  Sender sender = Sender::kData;
  std::uint32_t budgetMs = 0;
  Terminal terminal{};
  int result = 0;
  std::vector<std::uint32_t> writesAtMs{};
  std::uint32_t returnsAtMs = 0;
};
void PrintTo(const ResendCase& c, std::ostream* os) { *os << c.what; }

// Start times of evenly spaced attempts, the first at 0. Every(2000, 8) gives 0 to 14,000: the
// eighth attempt still starts inside a budget of 15,000 and its own wait then runs to 16,000,
// which is why the table expects the return after the budget.
std::vector<std::uint32_t> Every(std::uint32_t stepMs, std::uint32_t count) {
  std::vector<std::uint32_t> times;
  for (std::uint32_t i = 0; i < count; ++i) times.push_back(i * stepMs);
  return times;
}

class ResendRuleTest : public ::testing::TestWithParam<ResendCase> {};

// Comparing the whole list of write times checks the number of attempts and the spacing together.
// The clock is virtual, so the comparison can be exact, without a tolerance.
TEST_P(ResendRuleTest, WritesAndResult) {
  const ResendCase& c = GetParam();
  sim::DeviceConfig config;
  config.turnaroundMs = c.terminal.turnaroundMs;
  config.download.silentFromPacket = c.terminal.silentFromPacket;
  config.download.refuseNextPackets = c.terminal.refuse;
  config.download.ackDelayMs = c.terminal.ackDelayMs;
  DownloadLine line(config);
  EXPECT_EQ(Send(c.sender, line.port, c.budgetMs), c.result);
  EXPECT_EQ(line.WriteTimes(), c.writesAtMs);
  EXPECT_EQ(line.ElapsedMs(), c.returnsAtMs);
  // Every attempt writes the same whole packet.
  const auto writes = line.Writes();
  // With a budget of 0 there are no writes and the loop body does not run, so writes[0] is not
  // touched on an empty list.
  for (const auto& w : writes) {
    EXPECT_EQ(w.bytes, writes[0].bytes);
    EXPECT_EQ(w.bytes.front(), '\x02');
  }
}

constexpr Terminal kAcks{};
// How long the line must be quiet behind a refusal before the packet goes again: a
// turnaround, and the usual watch, since the simulated port tells nothing of what it holds.
constexpr std::uint32_t kQuietMs = ddl::kTurnaroundMs + ddl::kLastAnswerWatchMs;
constexpr Terminal kSilent{.silentFromPacket = 1};

INSTANTIATE_TEST_SUITE_P(
    Rules, ResendRuleTest,
    ::testing::Values(
        ResendCase{.what = "data acked at once",
                   .sender = Sender::kData,
                   .budgetMs = 15000,
                   .terminal = kAcks,
                   .result = 0,
                   .writesAtMs = {0},
                   .returnsAtMs = 0},
        ResendCase{.what = "finish acked at once",
                   .sender = Sender::kFinish,
                   .budgetMs = 15000,
                   .terminal = kAcks,
                   .result = 0,
                   .writesAtMs = {0},
                   .returnsAtMs = 0},
        ResendCase{.what = "variable acked at once",
                   .sender = Sender::kVariable,
                   .budgetMs = 15000,
                   .terminal = kAcks,
                   .result = 0,
                   .writesAtMs = {0},
                   .returnsAtMs = 0},
        // Silence: the first four are written every 2,000 ms while the budget lasts and
        // return after the wait of the last attempt; finish and variable wait it all out once.
        ResendCase{.what = "header met by silence",
                   .sender = Sender::kHeader,
                   .budgetMs = 15000,
                   .terminal = kSilent,
                   .result = 1,
                   .writesAtMs = Every(2000, 8),
                   .returnsAtMs = 16000},
        ResendCase{.what = "data met by silence",
                   .sender = Sender::kData,
                   .budgetMs = 15000,
                   .terminal = kSilent,
                   .result = 1,
                   .writesAtMs = Every(2000, 8),
                   .returnsAtMs = 16000},
        ResendCase{.what = "close met by silence",
                   .sender = Sender::kClose,
                   .budgetMs = 15000,
                   .terminal = kSilent,
                   .result = 1,
                   .writesAtMs = Every(2000, 8),
                   .returnsAtMs = 16000},
        ResendCase{.what = "text met by silence",
                   .sender = Sender::kText,
                   .budgetMs = 15000,
                   .terminal = kSilent,
                   .result = 1,
                   .writesAtMs = Every(2000, 8),
                   .returnsAtMs = 16000},
        ResendCase{.what = "finish met by silence",
                   .sender = Sender::kFinish,
                   .budgetMs = 15000,
                   .terminal = kSilent,
                   .result = 1,
                   .writesAtMs = {0},
                   .returnsAtMs = 15000},
        ResendCase{.what = "variable met by silence",
                   .sender = Sender::kVariable,
                   .budgetMs = 15000,
                   .terminal = kSilent,
                   .result = 1,
                   .writesAtMs = {0},
                   .returnsAtMs = 15000},
        ResendCase{.what = "data with a budget of 1 ms still waits 2,000",
                   .sender = Sender::kData,
                   .budgetMs = 1,
                   .terminal = kSilent,
                   .result = 1,
                   .writesAtMs = {0},
                   .returnsAtMs = 2000},
        ResendCase{.what = "data budget ending on an attempt",
                   .sender = Sender::kData,
                   .budgetMs = 4000,
                   .terminal = kSilent,
                   .result = 1,
                   .writesAtMs = {0, 2000},
                   .returnsAtMs = 4000},
        // A byte other than ACK: written again once the line has been quiet for as long as
        // the port may hold what comes in, at most ddl::kMaxSends times in all.
        ResendCase{.what = "data refused three times",
                   .sender = Sender::kData,
                   .budgetMs = 15000,
                   .terminal = Terminal{.refuse = 3},
                   .result = 0,
                   .writesAtMs = Every(kQuietMs, 4),
                   .returnsAtMs = 3 * kQuietMs},
        ResendCase{.what = "finish refused twice",
                   .sender = Sender::kFinish,
                   .budgetMs = 15000,
                   .terminal = Terminal{.refuse = 2},
                   .result = 0,
                   .writesAtMs = Every(kQuietMs, 3),
                   .returnsAtMs = 2 * kQuietMs},
        ResendCase{.what = "variable refused once",
                   .sender = Sender::kVariable,
                   .budgetMs = 15000,
                   .terminal = Terminal{.refuse = 1},
                   .result = 0,
                   .writesAtMs = Every(kQuietMs, 2),
                   .returnsAtMs = kQuietMs},
        ResendCase{.what = "data refused for ever, paced within its budget",
                   .sender = Sender::kData,
                   .budgetMs = 100,
                   .terminal = Terminal{.refuse = 1000, .turnaroundMs = 5},
                   .result = 1,
                   .writesAtMs = Every(5 + kQuietMs, 3),
                   .returnsAtMs = 3 * (5 + kQuietMs)},
        ResendCase{.what = "data refused for ever: eight sends, then given up",
                   .sender = Sender::kData,
                   .budgetMs = 15000,
                   .terminal = Terminal{.refuse = 1000, .turnaroundMs = 5},
                   .result = 1,
                   .writesAtMs = Every(5 + kQuietMs, ddl::kMaxSends),
                   .returnsAtMs = ddl::kMaxSends * (5 + kQuietMs)},
        ResendCase{.what = "finish refused for ever: eight sends",
                   .sender = Sender::kFinish,
                   .budgetMs = 15000,
                   .terminal = Terminal{.refuse = 1000, .turnaroundMs = 5},
                   .result = 1,
                   .writesAtMs = Every(5 + kQuietMs, ddl::kMaxSends),
                   .returnsAtMs = ddl::kMaxSends * (5 + kQuietMs)},
        // The late return: a refusal whose quiet ends just inside the budget starts one more
        // whole wait.
        ResendCase{.what = "finish refused at 969 of 1,000 then silence",
                   .sender = Sender::kFinish,
                   .budgetMs = 1000,
                   .terminal = Terminal{.silentFromPacket = 2, .refuse = 1, .turnaroundMs = 999 - kQuietMs},
                   .result = 1,
                   .writesAtMs = {0, 999},
                   .returnsAtMs = 1999},
        ResendCase{.what = "variable refused at 14,969 then silence",
                   .sender = Sender::kVariable,
                   .budgetMs = 15000,
                   .terminal = Terminal{.silentFromPacket = 2, .refuse = 1, .turnaroundMs = 14999 - kQuietMs},
                   .result = 1,
                   .writesAtMs = {0, 14999},
                   .returnsAtMs = 29999},
        ResendCase{.what = "data refused at 1,969 of 2,000 then silence",
                   .sender = Sender::kData,
                   .budgetMs = 2000,
                   .terminal = Terminal{.silentFromPacket = 2, .refuse = 1, .turnaroundMs = 1999 - kQuietMs},
                   .result = 1,
                   .writesAtMs = {0, 1999},
                   .returnsAtMs = 3999},
        // A refusal whose quiet ends past the budget is not written again.
        ResendCase{.what = "data refused at 1,999 of 2,000 is not written again",
                   .sender = Sender::kData,
                   .budgetMs = 2000,
                   .terminal = Terminal{.refuse = 1, .turnaroundMs = 1999},
                   .result = 1,
                   .writesAtMs = {0},
                   .returnsAtMs = 1999 + kQuietMs},
        // An ACK that comes after the 2,000 ms answers the attempt that follows.
        ResendCase{.what = "data acked after 2,500 ms",
                   .sender = Sender::kData,
                   .budgetMs = 15000,
                   .terminal = Terminal{.ackDelayMs = 2500},
                   .result = 0,
                   .writesAtMs = {0, 2000},
                   .returnsAtMs = 2500},
        ResendCase{.what = "finish acked after 2,500 ms",
                   .sender = Sender::kFinish,
                   .budgetMs = 15000,
                   .terminal = Terminal{.ackDelayMs = 2500},
                   .result = 0,
                   .writesAtMs = {0},
                   .returnsAtMs = 2500},
        // A budget of 0: nothing is written.
        ResendCase{.what = "header budget 0",
                   .sender = Sender::kHeader,
                   .budgetMs = 0,
                   .terminal = kAcks,
                   .result = 1,
                   .writesAtMs = {},
                   .returnsAtMs = 0},
        ResendCase{.what = "data budget 0",
                   .sender = Sender::kData,
                   .budgetMs = 0,
                   .terminal = kAcks,
                   .result = 1,
                   .writesAtMs = {},
                   .returnsAtMs = 0},
        ResendCase{.what = "close budget 0",
                   .sender = Sender::kClose,
                   .budgetMs = 0,
                   .terminal = kAcks,
                   .result = 1,
                   .writesAtMs = {},
                   .returnsAtMs = 0},
        ResendCase{.what = "text budget 0",
                   .sender = Sender::kText,
                   .budgetMs = 0,
                   .terminal = kAcks,
                   .result = 1,
                   .writesAtMs = {},
                   .returnsAtMs = 0},
        ResendCase{.what = "finish budget 0",
                   .sender = Sender::kFinish,
                   .budgetMs = 0,
                   .terminal = kAcks,
                   .result = 1,
                   .writesAtMs = {},
                   .returnsAtMs = 0},
        ResendCase{.what = "variable budget 0",
                   .sender = Sender::kVariable,
                   .budgetMs = 0,
                   .terminal = kAcks,
                   .result = 1,
                   .writesAtMs = {},
                   .returnsAtMs = 0}),
    testing_names::ByWhat());

// The tick counter wraps every 49.7 days; a budget that spans the wrap lasts just as long.
TEST(ResendRule, BudgetsSpanTheWrappingClock) {
  // Packets and the handshake are silenced by separate settings. Both are needed here because the
  // last block drives Connect, which sends ENQ and not a packet.
  sim::DeviceConfig silent;
  silent.download.silentFromPacket = 1;
  silent.download.handshakeReply = sim::HandshakeReply::kNone;
  {
    // The counter wraps 5,001 ms after the start, between the attempts at 4,000 and 6,000. A
    // deadline computed as start plus 15,000 would come out as 9,999, already below the current
    // tick, and a plain comparison with it would give up at once. Elapsed time has to be taken as
    // an unsigned difference.
    DownloadLine line(silent, 0xFFFFFFFFu - 5000);
    EXPECT_EQ(Send(Sender::kData, line.port, 15000), 1);
    EXPECT_EQ(line.WriteTimes(), Every(2000, 8));
    EXPECT_EQ(line.ElapsedMs(), 16000u);
  }
  {
    // Here the wrap falls 501 ms into the single long wait of the finish packet, so it tests the
    // reading loop rather than the count of attempts.
    DownloadLine line(silent, 0xFFFFFFFFu - 500);
    EXPECT_EQ(Send(Sender::kFinish, line.port, 15000), 1);
    EXPECT_EQ(line.ElapsedMs(), 15000u);
  }
  {
    // The wrap comes at 7,501 ms, between the handshakes at 7,000 and 8,000, and must neither
    // shorten nor lengthen the series of fifteen.
    DownloadLine line(silent, 0xFFFFFFFFu - 7500);
    TDDLDownload job(line.port);
    job.Timeout = 15000;
    EXPECT_FALSE(job.Connect());
    EXPECT_EQ(line.WriteTimes(), Every(1000, 15));
  }
}

// ---- Reading with limits --------------------------------------------------------------

enum class Reader { kUntilEtx, kWord, kAck };

// Bytes placed on the line ahead of time, to become readable at the given moment of the virtual
// clock.
struct Arrival {
  std::string bytes{};
  std::uint32_t atMs = 0;
};

// One read with a time limit, described by what arrives and when, what the reader returns and what
// it leaves behind. A byte due exactly at the limit counts as too late and stays in the queue:
// with a limit of 1,000, an ETX at 999 is read and one at 1,000 is not.
struct ReadCase {
  const char* what = "";
  Reader reader = Reader::kUntilEtx;
  std::uint32_t limitMs = 0;
  std::vector<Arrival> arrivals{};
  bool ok = false;
  std::string out{};  // ReadUntilEtx: the output; ReadWord: the value in hex, "unset" when not set
  std::uint32_t returnsAtMs = 0;
  std::size_t left = 0;  // bytes still waiting for a later read
};
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.what; }

class ReadLimitTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadLimitTest, ResultOutputAndTime) {
  const ReadCase& c = GetParam();
  DownloadLine line;
  for (const Arrival& a : c.arrivals) line.os.Inject(DownloadLine::kPort, a.bytes, a.atMs);
  bool ok = false;
  // ReadUntilEtx has to replace this text even when it reads nothing, as the case with limit 0
  // shows. After a timeout the output holds the bytes received so far, without an ETX.
  std::string out = "stale";
  switch (c.reader) {
    case Reader::kUntilEtx: ok = ddl::ReadUntilEtx(line.port, c.limitMs, out); break;
    case Reader::kWord: {
      // A word has 16 bits, so a successful read cannot produce this marker. If it is still there
      // afterwards, the failed read left the caller's value alone, even when one of the two bytes
      // had already been taken.
      std::uint32_t value = 0xDEADBEEF;
      ok = ddl::ReadWord(line.port, c.limitMs, value);
      char text[16];
      // The word is read high byte first and printed without leading zeros, so the bytes 01 02
      // appear as 102 in the table.
      std::snprintf(text, sizeof text, "%X", static_cast<unsigned>(value));
      out = value == 0xDEADBEEF ? "unset" : text;
      break;
    }
    case Reader::kAck:
      ok = ddl::WaitAck(line.port, c.limitMs);
      // WaitAck has no output besides its result, so the text is cleared to match the empty one in
      // its cases.
      out = "";
      break;
  }
  EXPECT_EQ(ok, c.ok);
  EXPECT_EQ(out, c.out);
  EXPECT_EQ(line.ElapsedMs(), c.returnsAtMs);
  // A reader must take nothing beyond its own answer. After A, ETX, Y, Z the last two stay for the
  // next read, and a refusal takes only the one byte that was not an ACK.
  EXPECT_EQ(line.os.Pending(DownloadLine::kPort), c.left);
}

INSTANTIATE_TEST_SUITE_P(Limits, ReadLimitTest,
                         ::testing::Values(ReadCase{.what = "etx waiting",
                                                    .reader = Reader::kUntilEtx,
                                                    .limitMs = 1000,
                                                    .arrivals = {{"AB\x03", 0}},
                                                    .ok = true,
                                                    .out = "AB\x03",
                                                    .returnsAtMs = 0,
                                                    .left = 0},
                                           ReadCase{.what = "bytes after the etx stay",
                                                    .reader = Reader::kUntilEtx,
                                                    .limitMs = 1000,
                                                    .arrivals = {{"A\x03YZ", 0}},
                                                    .ok = true,
                                                    .out = "A\x03",
                                                    .returnsAtMs = 0,
                                                    .left = 2},
                                           ReadCase{.what = "etx in pieces",
                                                    .reader = Reader::kUntilEtx,
                                                    .limitMs = 1000,
                                                    .arrivals = {{"A", 10}, {"B\x03", 500}},
                                                    .ok = true,
                                                    .out = "AB\x03",
                                                    .returnsAtMs = 500,
                                                    .left = 0},
                                           ReadCase{.what = "etx just inside the limit",
                                                    .reader = Reader::kUntilEtx,
                                                    .limitMs = 1000,
                                                    .arrivals = {{"A\x03", 999}},
                                                    .ok = true,
                                                    .out = "A\x03",
                                                    .returnsAtMs = 999,
                                                    .left = 0},
                                           ReadCase{.what = "etx at the limit is too late",
                                                    .reader = Reader::kUntilEtx,
                                                    .limitMs = 1000,
                                                    .arrivals = {{"A", 0}, {"\x03", 1000}},
                                                    .ok = false,
                                                    .out = "A",
                                                    .returnsAtMs = 1000,
                                                    .left = 1},
                                           ReadCase{.what = "limit 0 reads nothing",
                                                    .reader = Reader::kUntilEtx,
                                                    .limitMs = 0,
                                                    .arrivals = {{"A\x03", 0}},
                                                    .ok = false,
                                                    .out = "",
                                                    .returnsAtMs = 0,
                                                    .left = 2},
                                           ReadCase{.what = "word",
                                                    .reader = Reader::kWord,
                                                    .limitMs = 1000,
                                                    .arrivals = {{"\x12\xF4", 0}},
                                                    .ok = true,
                                                    .out = "12F4",
                                                    .returnsAtMs = 0,
                                                    .left = 0},
                                           ReadCase{.what = "word from two arrivals",
                                                    .reader = Reader::kWord,
                                                    .limitMs = 1000,
                                                    .arrivals = {{"\x01", 0}, {"\x02", 300}},
                                                    .ok = true,
                                                    .out = "102",
                                                    .returnsAtMs = 300,
                                                    .left = 0},
                                           ReadCase{.what = "half a word leaves the value alone",
                                                    .reader = Reader::kWord,
                                                    .limitMs = 1000,
                                                    .arrivals = {{"\x01", 0}},
                                                    .ok = false,
                                                    .out = "unset",
                                                    .returnsAtMs = 1000,
                                                    .left = 0},
                                           ReadCase{.what = "ack",
                                                    .reader = Reader::kAck,
                                                    .limitMs = 2000,
                                                    .arrivals = {{"\x06", 0}},
                                                    .ok = true,
                                                    .out = "",
                                                    .returnsAtMs = 0,
                                                    .left = 0},
                                           ReadCase{.what = "another byte first refuses at once",
                                                    .reader = Reader::kAck,
                                                    .limitMs = 2000,
                                                    .arrivals = {{"\x15\x06", 0}},
                                                    .ok = false,
                                                    .out = "",
                                                    .returnsAtMs = 0,
                                                    .left = 1},
                                           ReadCase{.what = "ack just inside the limit",
                                                    .reader = Reader::kAck,
                                                    .limitMs = 2000,
                                                    .arrivals = {{"\x06", 1999}},
                                                    .ok = true,
                                                    .out = "",
                                                    .returnsAtMs = 1999,
                                                    .left = 0},
                                           ReadCase{.what = "ack at the limit is too late",
                                                    .reader = Reader::kAck,
                                                    .limitMs = 2000,
                                                    .arrivals = {{"\x06", 2000}},
                                                    .ok = false,
                                                    .out = "",
                                                    .returnsAtMs = 2000,
                                                    .left = 1},
                                           ReadCase{.what = "ack with limit 0",
                                                    .reader = Reader::kAck,
                                                    .limitMs = 0,
                                                    .arrivals = {{"\x06", 0}},
                                                    .ok = false,
                                                    .out = "",
                                                    .returnsAtMs = 0,
                                                    .left = 1}),
                         testing_names::ByWhat());

// ---- Handshake and Connect --------------------------------------------------------------

struct ConnectCase {
  const char* what = "";
  sim::HandshakeReply reply = sim::HandshakeReply::kFull;
  std::uint32_t answersFromMs = 0;  // the device ignores ENQ before this time
  std::uint32_t timeoutMs = 0;
  bool connected = false;
  std::vector<std::uint32_t> enqAtMs{};
  std::int64_t ackAtMs = -1;  // -1: no ACK
  std::uint32_t returnsAtMs = 0;
};
void PrintTo(const ConnectCase& c, std::ostream* os) { *os << c.what; }

// Each case runs Connect on a fresh line, with the times of the ENQs and of the closing ACK given
// separately. A try without an answer lasts 1,000 ms, so a timeout of 15,000 gives fifteen tries,
// and a timeout of 1 still gives one whole try.
class ConnectTest : public ::testing::TestWithParam<ConnectCase> {};

TEST_P(ConnectTest, HandshakesOnTheLine) {
  const ConnectCase& c = GetParam();
  DownloadLine line;
  // A terminal that answers late starts out mute, and the sleep hook below switches it to its real
  // reply. With 3,500 ms the ENQ sent at 3,000 is still ignored and the one at 4,000 is answered,
  // which makes it the fifth.
  line.Faults().handshakeReply = c.answersFromMs > 0 ? sim::HandshakeReply::kNone : c.reply;
  const std::uint32_t start = line.os.TickCount();
  line.os.SetOnSleep([&](std::uint32_t now) {
    if (platform::ElapsedMs(start, now) >= c.answersFromMs) line.Faults().handshakeReply = c.reply;
  });
  TDDLDownload job(line.port);
  // Connect takes its limit from this field, so it has to be set before the call.
  job.Timeout = c.timeoutMs;
  EXPECT_EQ(job.Connect(), c.connected);
  EXPECT_EQ(line.ElapsedMs(), c.returnsAtMs);
  std::vector<std::uint32_t> enqs;
  std::int64_t ack = -1;
  for (const auto& w : line.Writes()) {
    if (w.bytes == "\x05") {
      enqs.push_back(w.atMs);
    } else if (w.bytes == "\x06" && ack < 0) {
      ack = w.atMs;
    } else {
      ADD_FAILURE() << "unexpected write " << Hex(w.bytes);
    }
  }
  EXPECT_EQ(enqs, c.enqAtMs);
  EXPECT_EQ(ack, c.ackAtMs);
  EXPECT_EQ(line.Record().hostAcks, c.ackAtMs < 0 ? 0u : 1u);
  // Nothing of the reply is left to be taken for the answer to the first packet.
  EXPECT_EQ(line.os.Pending(DownloadLine::kPort), 0u);
}

using sim::HandshakeReply;

INSTANTIATE_TEST_SUITE_P(Handshakes, ConnectTest,
                         ::testing::Values(ConnectCase{.what = "full reply",
                                                       .reply = HandshakeReply::kFull,
                                                       .timeoutMs = 15000,
                                                       .connected = true,
                                                       .enqAtMs = {0},
                                                       .ackAtMs = 0,
                                                       .returnsAtMs = 0},
                                           ConnectCase{
                                               .what = "reply without the two bytes counts after the extra wait",
                                               .reply = HandshakeReply::kWithoutTrailer,
                                               .timeoutMs = 15000,
                                               .connected = true,
                                               .enqAtMs = {0},
                                               .ackAtMs = 1000,
                                               .returnsAtMs = 1000},
                                           ConnectCase{.what = "silent terminal: fifteen handshakes",
                                                       .reply = HandshakeReply::kNone,
                                                       .timeoutMs = 15000,
                                                       .connected = false,
                                                       .enqAtMs = Every(1000, 15),
                                                       .ackAtMs = -1,
                                                       .returnsAtMs = 15000},
                                           ConnectCase{.what = "answers from 3,500 ms: the fifth handshake",
                                                       .reply = HandshakeReply::kFull,
                                                       .answersFromMs = 3500,
                                                       .timeoutMs = 15000,
                                                       .connected = true,
                                                       .enqAtMs = Every(1000, 5),
                                                       .ackAtMs = 4000,
                                                       .returnsAtMs = 4000},
                                           ConnectCase{.what = "timeout 0 tries none",
                                                       .reply = HandshakeReply::kFull,
                                                       .timeoutMs = 0,
                                                       .connected = false,
                                                       .enqAtMs = {},
                                                       .ackAtMs = -1,
                                                       .returnsAtMs = 0},
                                           ConnectCase{.what = "timeout 1 tries one whole handshake",
                                                       .reply = HandshakeReply::kNone,
                                                       .timeoutMs = 1,
                                                       .connected = false,
                                                       .enqAtMs = {0},
                                                       .ackAtMs = -1,
                                                       .returnsAtMs = 1000}),
                         testing_names::ByWhat());

// A byte the terminal sends after the two that follow the ETX came before the first packet
// was written: it cannot answer it, whatever it is, and the packet's own answer counts.
struct StrayCase {
  const char* what = "";
  std::string stray{};
  std::uint32_t refusals = 0;  // the terminal refuses the first packet this many times
  std::vector<std::uint32_t> headerWrites{};
};
void PrintTo(const StrayCase& c, std::ostream* os) { *os << c.what; }

// The stray bytes wait in the input when the header is sent. If the sender did not drop them
// first, it would read them as the header's answer.
class StrayAfterHandshakeTest : public ::testing::TestWithParam<StrayCase> {};

TEST_P(StrayAfterHandshakeTest, NeverAnswersTheFirstPacket) {
  const StrayCase& c = GetParam();
  DownloadLine line;
  line.Faults().strayAfterHandshake = c.stray;
  line.Faults().refuseNextPackets = c.refusals;
  // Called directly, without Connect, so that the stray bytes are left over from exactly one
  // handshake.
  ASSERT_TRUE(ddl::Handshake(line.port, 1000));
  // Skips what the handshake itself wrote, leaving only the attempts at the header.
  const std::size_t before = line.Writes().size();
  EXPECT_EQ(ddl::SendFileHeader(line.port, "f", 0, kMarch7, 15000), 0);
  std::vector<std::uint32_t> times;
  const auto writes = line.Writes();
  for (std::size_t i = before; i < writes.size(); ++i) times.push_back(writes[i].atMs);
  // With one refusal the header must go out twice. Had the stray ACK been believed, there would be
  // a single write and no file at the terminal. In the case with x the mistake would show the
  // other way round, as a second write of a header that was already accepted.
  EXPECT_EQ(times, c.headerWrites);
  // The terminal took the header: it was written until the terminal itself said ACK.
  EXPECT_EQ(line.Record().files.size(), 1u);
  EXPECT_EQ(line.Record().refused, c.refusals);
}

INSTANTIATE_TEST_SUITE_P(Stray, StrayAfterHandshakeTest,
                         ::testing::Values(StrayCase{.what = "an ack does not accept a packet the terminal refused",
                                                     .stray = "\x06",
                                                     .refusals = 1,
                                                     .headerWrites = {0, ddl::kTurnaroundMs + ddl::kLastAnswerWatchMs}},
                                           StrayCase{.what = "an ack before an accepted packet changes nothing",
                                                     .stray = "\x06",
                                                     .refusals = 0,
                                                     .headerWrites = {0}},
                                           StrayCase{.what = "another byte does not make it go again",
                                                     .stray = "x",
                                                     .refusals = 0,
                                                     .headerWrites = {0}}),
                         testing_names::ByWhat());

}  // namespace
