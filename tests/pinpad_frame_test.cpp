// Pinpad frames: CRC, builder, block lengths and the recogniser, byte by byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/case_name.h"
#include "pinpad/frame.h"
#include "sim/command_side.h"
#include "tests/hex.h"

namespace {

using testing_hex::Hex;

TEST(PinpadFrame, KnownVectors) {
  EXPECT_EQ(Hex(PinpadCrc("123456789")), "31 C3");
  EXPECT_EQ(Hex(PinpadCrc("")), "00 00");
  EXPECT_EQ(Hex(BuildFrame("OPN")), "16 4F 50 4E 17 A8 A9");
  EXPECT_EQ(Hex(BuildFrame("GIN", {"00"})), "16 47 49 4E 30 30 32 30 30 17 EE CA");
  // The device model computes its CRC on its own; it must agree on the same vectors, or
  // the exchanges tested against it would prove nothing.
  EXPECT_EQ(Hex(sim::DeviceCrc("123456789")), "31 C3");
  EXPECT_EQ(Hex(sim::DeviceFrame("NTM", "000", {})), "16 4E 54 4D 30 30 30 17 27 4C");
}

TEST(PinpadFrame, ParameterLengthsHaveAtLeastThreeDigits) {
  struct Case {
    std::size_t size;
    const char* field;
  };
  for (const Case& c : {Case{0, "000"}, Case{5, "005"}, Case{999, "999"}, Case{1000, "1000"}, Case{12345, "12345"}}) {
    const std::string param(c.size, '\x17');  // any byte value, ETB included
    const std::string frame = BuildFrame("ABC", {param, "x"});
    const std::string body = "ABC" + std::string(c.field) + param + "001x\x17";
    EXPECT_EQ(frame, "\x16" + body + PinpadCrc(body)) << c.size;
  }
}

TEST(PinpadFrame, BlockLengthConversion) {
  struct Case {
    std::string field;
    int value;
  };
  const Case cases[] = {
      {"012", 12},  {" 12", 12},  {"  1", 1},   {"999", 999}, {"7", 7},       // fewer characters at the end
      {"+12", 12},  {"-12", -12}, {" -1", -1},  {"$1F", 31},  {"x1f", 31},   {"X1F", 31},
      {"0x1", 1},   {"0XA", 10},  {"-$A", -10},
      {"12 ", 0},   {"   ", 0},   {"", 0},      {"abc", 0},   {"1-2", 0},    {"$G1", 0},
      {"0x", 0},    {"$", 0},     {"-", 0},     {"+ 1", 0},   {"1.5", 0},    {"\x17\x01\x02", 0},
      {std::string("1\0" "9", 3), 1},           // a zero byte ends the number
      {std::string("\0" "12", 3), 0},
      {"000", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(pinpad::BlockLengthValue(c.field), c.value) << Hex(c.field);
}

// A frame as the pinpad sends it, with the device model's own CRC.
std::string DeviceFrame(const std::string& body) {
  const std::string withEtb = body + '\x17';
  return '\x16' + withEtb + sim::DeviceCrc(withEtb);
}

struct Msg {
  std::string command;
  std::string status;
  std::vector<std::string> fields;
  bool operator==(const Msg&) const = default;
};

void PrintTo(const Msg& m, std::ostream* os) {
  *os << "{" << m.command << " " << m.status << " [";
  for (const auto& f : m.fields) *os << "\"" << Hex(f) << "\" ";
  *os << "]}";
}

struct RecogniserCase {
  const char* what;
  std::string input;
  std::vector<Msg> messages;
  std::string dropped;    // bytes that arrived outside a frame
  std::string remaining;  // left in the receive buffer
};

void PrintTo(const RecogniserCase& c, std::ostream* os) { *os << c.what; }

class Recogniser : public ::testing::TestWithParam<RecogniserCase> {};

TEST_P(Recogniser, FindsFramesByteByByte) {
  const RecogniserCase& c = GetParam();
  std::string rx;
  std::vector<Msg> messages;
  std::string dropped;
  for (const char byte : c.input) {
    if (!pinpad::AccumulateByte(rx, byte)) dropped += byte;
    if (auto m = pinpad::RecogniseFrame(rx)) {
      messages.push_back({m->Command, m->Status, m->Fields});
      EXPECT_TRUE(rx.empty()) << "an accepted frame empties the buffer";
    }
  }
  EXPECT_EQ(messages, c.messages);
  EXPECT_EQ(Hex(dropped), Hex(c.dropped));
  EXPECT_EQ(Hex(rx), Hex(c.remaining));
}

const std::string kOpn = DeviceFrame("OPN000");
const std::string kBadCrc = [] {
  std::string f = DeviceFrame("GIN000005hello");
  f.back() = static_cast<char>(f.back() ^ 1);
  return f;
}();
// A block holding ETB and two bytes that happen to be the CRC of everything before them:
// the frame ends there, as the rule says, and the rest falls outside any frame.
const std::string kFalseEndTaken = [] {
  const std::string head = "GIN000006ab\x17";
  const std::string crc = sim::DeviceCrc(head);
  return DeviceFrame(head + crc + "z");
}();
// A block whose length field promises more than the frame holds: the block takes the rest
// of the buffer, ETB and CRC included.
const std::string kLongPromise = DeviceFrame("GIN000009abcd");
// SYN, two letters, ETB and the CRC: the name takes the ETB, the status the CRC.
const std::string kTooShort = DeviceFrame("AB");

INSTANTIATE_TEST_SUITE_P(
    Cases, Recogniser,
    ::testing::Values(
        RecogniserCase{"status only, no blocks", kOpn, {{"OPN", "000", {}}}, "", ""},
        RecogniserCase{"notification", DeviceFrame("NTM000"), {{"NTM", "000", {}}}, "", ""},
        RecogniserCase{"two blocks", DeviceFrame("GIN000003abc002de"), {{"GIN", "000", {"abc", "de"}}}, "", ""},
        RecogniserCase{"ETB inside a block, CRC fails there, read on to the real end",
                       DeviceFrame("GIN000005a\x17xyz"), {{"GIN", "000", {"a\x17xyz"}}}, "", ""},
        RecogniserCase{"ETB inside a block followed by the CRC so far: taken as the end", kFalseEndTaken,
                       {{"GIN", "000", {kFalseEndTaken.substr(10, 5)}}}, kFalseEndTaken.substr(15), ""},
        RecogniserCase{"lengths 2, 0, 2: only the first block, next frame normal",
                       DeviceFrame("GIN000002ab000002cd") + kOpn,
                       {{"GIN", "000", {"ab"}}, {"OPN", "000", {}}}, "", ""},
        RecogniserCase{"blank length field", DeviceFrame("GIN000   xyz"), {{"GIN", "000", {}}}, "", ""},
        RecogniserCase{"garbage length field", DeviceFrame("GIN000a12xyz"), {{"GIN", "000", {}}}, "", ""},
        RecogniserCase{"leading blank counts, trailing blank ends",
                       DeviceFrame("GIN000 02ab12 cd"), {{"GIN", "000", {"ab"}}}, "", ""},
        RecogniserCase{"hexadecimal length", DeviceFrame("GIN000$03abc"), {{"GIN", "000", {"abc"}}}, "", ""},
        RecogniserCase{"negative length ends the list", DeviceFrame("GIN000002ab-02cd"),
                       {{"GIN", "000", {"ab"}}}, "", ""},
        RecogniserCase{"block longer than the frame takes ETB and CRC", kLongPromise,
                       {{"GIN", "000", {kLongPromise.substr(10)}}}, "", ""},
        RecogniserCase{"block that swallows the ETB, then a two-character field", DeviceFrame("GIN000004abc"),
                       {{"GIN", "000", {"abc\x17"}}}, "", ""},
        RecogniserCase{"frame too short for a status", kTooShort,
                       {{kTooShort.substr(1, 3), kTooShort.substr(4), {}}}, "", ""},
        RecogniserCase{"bytes outside a frame are dropped, SYN starts one", "A\x06\x19" + kOpn + "\x04",
                       {{"OPN", "000", {}}}, "A\x06\x19\x04", ""},
        RecogniserCase{"a bad CRC blocks every later frame", kBadCrc + kOpn + kOpn, {}, "", kBadCrc + kOpn + kOpn},
        RecogniserCase{"partial frame stays in the buffer", kOpn.substr(0, 5), {}, "", kOpn.substr(0, 5)}),
    testing_names::ByWhat());

}  // namespace
