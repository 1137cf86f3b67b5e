// The download side of the simulated pinpad: its own CRC and packet parsing, what it
// answers, and how its record judges a file. The other download tests rest on it.
#include <gtest/gtest.h>

#include "tests/case_name.h"
#include "download/ddl.h"
#include "tests/download_fixture.h"

namespace {

using testing_download::DownloadLine;
using testing_download::Packet;

// Builds a data packet by hand: type, two length bytes, four offset bytes, then the data, with the
// numbers high byte first. It has no closing ETX, unlike the other packets; the length says where
// the data ends, so the data may contain 0x03.
std::string DataPacket(std::uint32_t offset, const std::string& bytes) {
  std::string body = "W";
  // Two bytes hold at most 65,535, and a longer string would lose its upper bits here. A block of
  // 1,000 bytes gives 03 E8.
  body.push_back(static_cast<char>(bytes.size() >> 8));
  body.push_back(static_cast<char>(bytes.size() & 0xFF));
  for (int shift = 24; shift >= 0; shift -= 8) body.push_back(static_cast<char>((offset >> shift) & 0xFF));
  return Packet(body + bytes);
}

// The size is passed as text, not as a number, so that a test can send a field the pinpad should
// not accept. The date and time are fixed, which lets a test compare them literally.
std::string HeaderPacket(const std::string& sizeField, const std::string& name) {
  return Packet("OD" + sizeField + "0000000020240102030405XXXXXXXX" + name + "\x03");
}

// A close carries no name, so the file it ends is settled by the header that came before it.
const std::string kClose = Packet("C\x03");

// The known check value comes first: comparing the two implementations alone would also pass if
// both had the same mistake.
TEST(DeviceCrc, AgreesWithTheCheckValueAndTheHost) {
  EXPECT_EQ(sim::DownloadSide::Crc("123456789"), 0xFEE8);
  // Two separate implementations (table here, bit loop in the host) over bodies with
  // every byte value.
  std::string body;
  for (int i = 0; i < 600; ++i) {
    // As 37 is odd, 256 turns in a row produce each byte value once, and 600 turns go through them
    // more than twice. The body grows by one byte a turn, so lengths 1 to 600 are all compared.
    body.push_back(static_cast<char>(i * 37 + 11));
    EXPECT_EQ(sim::DownloadSide::Crc(body), ddl::PacketCrc(body)) << body.size();
  }
}

// Sends the same packet twice, first with a damaged CRC. The pinpad must answer NAK (0x15) and
// then ACK (0x06), and keep the variable just once.
TEST(DeviceAnswers, WrongCrcIsRefusedAndNotTaken) {
  DownloadLine line;
  std::string bad = Packet(
      "L*GO\x1C"
      "F:ZIZODEV.OUT\x03");
  // Flips one bit in the low CRC byte. The body stays intact, so nothing but the CRC check can
  // refuse the packet.
  bad.back() = static_cast<char>(bad.back() ^ 0x01);
  line.port.Write(bad);
  line.port.Write(
      Packet("L*GO\x1C"
             "F:ZIZODEV.OUT\x03"));
  char replies[2] = {};
  ASSERT_EQ(line.port.Read(replies, 2), 2u);
  EXPECT_EQ(replies[0], '\x15');
  EXPECT_EQ(replies[1], '\x06');
  // Both packets are counted, but the sequence has a letter for the accepted one alone.
  EXPECT_EQ(line.Record().packets, 2u);
  EXPECT_EQ(line.Record().badCrc, 1u);
  ASSERT_EQ(line.Record().variables.size(), 1u);
  EXPECT_EQ(line.Record().sequence, "L");
}

// The pinpad is in download mode while the host has gone back to the command speed. An ENQ and a
// correct packet must then bring no reply and leave no trace in the counts.
TEST(DeviceAnswers, DownloadBytesAtTheCommandSpeedAreNoise) {
  DownloadLine line;
  // The fixture left the port at 460,800 baud; the new speed is set while the port is closed and
  // applies from the next Open.
  line.port.Close();
  line.port.BaudRate = 19200;
  ASSERT_TRUE(line.port.Open());
  line.port.Write(std::string("\x05", 1));
  line.port.Write(kClose);
  EXPECT_EQ(line.os.Pending(DownloadLine::kPort), 0u);
  EXPECT_EQ(line.Record().enqs, 0u);
  EXPECT_EQ(line.Record().packets, 0u);
}

// The pinpad's parser has to keep its state between writes, so cutting a job into single bytes
// must not change the record.
TEST(DeviceRecord, ByteByByteGivesTheSameRecordAsWholeWrites) {
  // The five data bytes include 0x03 and 0x02. A parser that looked for ETX or STX inside a data
  // packet would cut it short or start a new one.
  const std::string job = std::string("\x05\x06", 2) + HeaderPacket("00000005", "f") + DataPacket(0, "ab\x03\x02z") +
                          kClose +
                          Packet(
                              "L*UNZIP\x1C"
                              "F:DL_ZIP.ZIP\x03") +
                          Packet("M**        \x03") + Packet("S\x03") + "\x04";
  DownloadLine whole;
  whole.port.Write(job);
  DownloadLine bytewise;
  for (char c : job) bytewise.port.Write(std::string(1, c));

  for (const DownloadLine* line : {&whole, &bytewise}) {
    const sim::DownloadRecord& r = line->Record();
    // One letter per accepted packet, and E for the EOT. The ENQ and the host's ACK leave no
    // letter and are counted separately.
    EXPECT_EQ(r.sequence, "OWCLMSE");
    EXPECT_EQ(r.enqs, 1u);
    EXPECT_EQ(r.hostAcks, 1u);
    EXPECT_EQ(r.badCrc, 0u);
    EXPECT_TRUE(r.malformed.empty());
    EXPECT_TRUE(r.stray.empty());
    ASSERT_EQ(r.files.size(), 1u);
    EXPECT_EQ(r.files[0].name, "f");
    EXPECT_EQ(r.files[0].dateTimeField, "20240102030405");
    EXPECT_EQ(r.files[0].data, "ab\x03\x02z");
    EXPECT_TRUE(r.files[0].Whole());
    ASSERT_EQ(r.variables.size(), 1u);
    EXPECT_EQ(r.variables[0].name, "*UNZIP");
    EXPECT_EQ(r.variables[0].value, "F:DL_ZIP.ZIP");
    // Counts the packets before it: O, W and C came first, so the variable stands at 3.
    EXPECT_EQ(r.variables[0].position, 3u);
    ASSERT_EQ(r.texts.size(), 1u);
    EXPECT_EQ(r.texts[0].text, "**        ");
    EXPECT_EQ(r.texts[0].afterDataPacket, 1u);
    EXPECT_EQ(r.finishes, 1u);
    EXPECT_EQ(r.eots, 1u);
  }
  // The handshake reply ends in ETX and two more bytes; then one ACK per packet.
  const std::string replies = [&] {
    // The buffer is larger than the expected replies and is then cut to what Read delivered, so
    // surplus answers would show up below.
    std::string out(64, '\0');
    out.resize(whole.port.Read(out.data(), 64));
    return out;
  }();
  const std::size_t etx = replies.find('\x03');
  ASSERT_NE(etx, std::string::npos);
  // Six ACKs for O, W, C, L, M and S; the EOT gets no answer. Starting at etx + 3 skips the ETX
  // itself and the two bytes behind it.
  EXPECT_EQ(replies.substr(etx + 3), std::string(6, '\x06'));
}

// All four packets have a correct CRC, so it is their meaning that is rejected. Each leaves a '?'
// in the sequence and an entry in malformed, while loose bytes go to stray.
TEST(DeviceRecord, PacketsThatMakeNoSenseAreKeptAside) {
  DownloadLine line;
  line.port.Write(DataPacket(0, "xy"));   // data before any header
  line.port.Write(kClose);                // close before any header
  line.port.Write(Packet("Q\x03"));       // no such type
  line.port.Write(Packet("OD0000\x03"));  // header too short
  line.port.Write(std::string("zz", 2));  // bytes outside packets
  EXPECT_EQ(line.Record().malformed.size(), 4u);
  EXPECT_EQ(line.Record().sequence, "????");
  EXPECT_TRUE(line.Record().files.empty());
  EXPECT_EQ(line.Record().stray, "zz");
}

// When a file counts as whole.
struct WholeCase {
  const char* what = "";
  std::string sizeField{};
  // Offset and bytes of each data packet, in the order they are sent.
  std::vector<std::pair<std::uint32_t, std::string>> pieces{};
  bool close = false;
  bool whole = false;
};
void PrintTo(const WholeCase& c, std::ostream* os) { *os << c.what; }

class WholeFileTest : public ::testing::TestWithParam<WholeCase> {};

// Sends a header, the pieces and perhaps a close, then asks the record for its verdict. Nothing
// may count as malformed even in the failing rows: the packets are fine, the file is not.
TEST_P(WholeFileTest, Judged) {
  const WholeCase& c = GetParam();
  DownloadLine line;
  line.port.Write(HeaderPacket(c.sizeField, "f"));
  for (const auto& [offset, bytes] : c.pieces) line.port.Write(DataPacket(offset, bytes));
  if (c.close) line.port.Write(kClose);
  // Stops the test here if the header was not taken, as the next line dereferences the result.
  ASSERT_NE(line.Record().File("f"), nullptr);
  EXPECT_EQ(line.Record().File("f")->Whole(), c.whole);
  EXPECT_TRUE(line.Record().malformed.empty());
}

// With 9 bytes announced and pieces at 0 and 6, bytes 3 to 5 are missing. With 4 announced, 6
// arrive. The lower-case size would mean 10 and ten bytes do arrive, so the case of the letter
// alone decides that row.
INSTANTIATE_TEST_SUITE_P(
    Files, WholeFileTest,
    ::testing::Values(WholeCase{.what = "in order",
                                .sizeField = "00000006",
                                .pieces = {{0, "abc"}, {3, "def"}},
                                .close = true,
                                .whole = true},
                      WholeCase{.what = "out of order",
                                .sizeField = "00000006",
                                .pieces = {{3, "def"}, {0, "abc"}},
                                .close = true,
                                .whole = true},
                      WholeCase{.what = "a block sent twice",
                                .sizeField = "00000006",
                                .pieces = {{0, "abc"}, {0, "abc"}, {3, "def"}},
                                .close = true,
                                .whole = true},
                      WholeCase{.what = "empty", .sizeField = "00000000", .pieces = {}, .close = true, .whole = true},
                      WholeCase{.what = "not closed",
                                .sizeField = "00000006",
                                .pieces = {{0, "abc"}, {3, "def"}},
                                .close = false,
                                .whole = false},
                      WholeCase{.what = "gap in the middle",
                                .sizeField = "00000009",
                                .pieces = {{0, "abc"}, {6, "ghi"}},
                                .close = true,
                                .whole = false},
                      WholeCase{.what = "last block missing",
                                .sizeField = "00000009",
                                .pieces = {{0, "abc"}, {3, "def"}},
                                .close = true,
                                .whole = false},
                      WholeCase{.what = "more than announced",
                                .sizeField = "00000004",
                                .pieces = {{0, "abc"}, {3, "def"}},
                                .close = true,
                                .whole = false},
                      WholeCase{.what = "size field in lower case",
                                .sizeField = "0000000a",
                                .pieces = {{0, "0123456789"}},
                                .close = true,
                                .whole = false}),
    testing_names::ByWhat());

}  // namespace
