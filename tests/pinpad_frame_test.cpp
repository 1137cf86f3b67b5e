// Pinpad frames: CRC, builder, block lengths and the recogniser, byte by byte.
#include <gtest/gtest.h>

#include <random>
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
      {"012", 12},
      {" 12", 12},
      {"  1", 1},
      {"999", 999},
      {"7", 7},  // fewer characters at the end
      {"+12", 12},
      {"-12", -12},
      {" -1", -1},
      {"$1F", 31},
      {"x1f", 31},
      {"X1F", 31},
      {"0x1", 1},
      {"0XA", 10},
      {"-$A", -10},
      {"12 ", 0},
      {"   ", 0},
      {"", 0},
      {"abc", 0},
      {"1-2", 0},
      {"$G1", 0},
      {"0x", 0},
      {"$", 0},
      {"-", 0},
      {"+ 1", 0},
      {"1.5", 0},
      {"\x17\x01\x02", 0},
      {std::string("1\0"
                   "9",
                   3),
       1},  // a zero byte ends the number
      {std::string("\0"
                   "12",
                   3),
       0},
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
                       DeviceFrame("GIN000005a\x17xyz"),
                       {{"GIN", "000", {"a\x17xyz"}}},
                       "",
                       ""},
        RecogniserCase{"ETB inside a block followed by the CRC so far: taken as the end",
                       kFalseEndTaken,
                       {{"GIN", "000", {kFalseEndTaken.substr(10, 5)}}},
                       kFalseEndTaken.substr(15),
                       ""},
        RecogniserCase{"lengths 2, 0, 2: only the first block, next frame normal",
                       DeviceFrame("GIN000002ab000002cd") + kOpn,
                       {{"GIN", "000", {"ab"}}, {"OPN", "000", {}}},
                       "",
                       ""},
        RecogniserCase{"blank length field", DeviceFrame("GIN000   xyz"), {{"GIN", "000", {}}}, "", ""},
        RecogniserCase{"garbage length field", DeviceFrame("GIN000a12xyz"), {{"GIN", "000", {}}}, "", ""},
        RecogniserCase{"leading blank counts, trailing blank ends",
                       DeviceFrame("GIN000 02ab12 cd"),
                       {{"GIN", "000", {"ab"}}},
                       "",
                       ""},
        RecogniserCase{"hexadecimal length", DeviceFrame("GIN000$03abc"), {{"GIN", "000", {"abc"}}}, "", ""},
        RecogniserCase{
            "negative length ends the list", DeviceFrame("GIN000002ab-02cd"), {{"GIN", "000", {"ab"}}}, "", ""},
        RecogniserCase{"block longer than the frame takes ETB and CRC",
                       kLongPromise,
                       {{"GIN", "000", {kLongPromise.substr(10)}}},
                       "",
                       ""},
        RecogniserCase{"block that swallows the ETB, then a two-character field",
                       DeviceFrame("GIN000004abc"),
                       {{"GIN", "000", {"abc\x17"}}},
                       "",
                       ""},
        RecogniserCase{
            "frame too short for a status", kTooShort, {{kTooShort.substr(1, 3), kTooShort.substr(4), {}}}, "", ""},
        RecogniserCase{"bytes outside a frame are dropped, SYN starts one",
                       "A\x06\x19" + kOpn + "\x04",
                       {{"OPN", "000", {}}},
                       "A\x06\x19\x04",
                       ""},
        // A frame that fails its CRC no longer blocks those after it: each later SYN is tried.
        RecogniserCase{"a bad CRC gives way to the next frame",
                       kBadCrc + kOpn + kOpn,
                       {{"OPN", "000", {}}, {"OPN", "000", {}}},
                       "",
                       ""},
        RecogniserCase{"a bad CRC with nothing after it stays", kBadCrc, {}, "", kBadCrc},
        RecogniserCase{"one stray SYN before a frame", "\x16" + kOpn, {{"OPN", "000", {}}}, "", ""},
        RecogniserCase{"two stray SYNs before a frame", "\x16\x16" + kOpn, {{"OPN", "000", {}}}, "", ""},
        RecogniserCase{"a stray SYN before a frame with an ETB in its block",
                       "\x16" + DeviceFrame("GIN000005a\x17xyz"),
                       {{"GIN", "000", {"a\x17xyz"}}},
                       "",
                       ""},
        RecogniserCase{"partial frame stays in the buffer", kOpn.substr(0, 5), {}, "", kOpn.substr(0, 5)},
        // A buffer at its bound drops everything before its next SYN, so noise that never
        // ends in a frame cannot grow it and a frame behind it is still found.
        RecogniserCase{"a buffer at its bound is cut to its next SYN",
                       "\x16" + std::string(100, 'n') + "\x16" + std::string(pinpad::kMaxFrameBytes - 102, 'm') + "q",
                       {},
                       "",
                       "\x16" + std::string(pinpad::kMaxFrameBytes - 102, 'm') + "q"},
        RecogniserCase{"a buffer at its bound with no later SYN starts again empty",
                       "\x16" + std::string(pinpad::kMaxFrameBytes, 'n') + kOpn,
                       {{"OPN", "000", {}}},
                       "n",
                       ""}),
    testing_names::ByWhat());

// The recogniser finds the frame's start in one pass over the buffer; it must choose the
// same SYN as trying each SYN in turn with the CRC routine would. Buffers of SYNs, ETBs and
// other bytes, with real frames planted among them, byte by byte.
std::size_t ReferenceStart(const std::string& rx) {
  const std::size_t size = rx.size();
  if (size < 3 || rx[size - 3] != '\x17') return std::string::npos;
  for (std::size_t start = 0; start + 3 < size || start == 0; start = rx.find('\x16', start + 1)) {
    if (start == std::string::npos || (start > 0 && start + 3 >= size)) break;
    if (PinpadCrc(std::string_view(rx).substr(start + 1, size - 3 - start)) == rx.substr(size - 2)) return start;
  }
  return std::string::npos;
}

TEST(RecogniserStart, IsTheFirstSynWhoseFrameChecks) {
  std::mt19937 random(20261215);
  int framesFound = 0;
  int laterStarts = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string line;
    const int pieces = 1 + static_cast<int>(random() % 12);
    for (int p = 0; p < pieces; ++p) {
      switch (random() % 4) {
        case 0: line += '\x16'; break;
        case 1: line += '\x17'; break;
        case 2: line += static_cast<char>(random() % 256); break;
        default:
          line += DeviceFrame("GIN000003" + std::string(1, static_cast<char>('a' + random() % 26)) + "\x16\x17");
          break;
      }
    }
    std::string rx;
    for (const char byte : line) {
      pinpad::AccumulateByte(rx, byte);
      const std::string before = rx;
      const std::size_t expected = ReferenceStart(before);
      const auto message = pinpad::RecogniseFrame(rx);
      ASSERT_EQ(message != nullptr, expected != std::string::npos) << Hex(before);
      if (message) {
        ++framesFound;
        laterStarts += expected > 0 ? 1 : 0;
        EXPECT_EQ(message->Command, before.substr(expected + 1, 3)) << Hex(before);
        EXPECT_TRUE(rx.empty());
      } else {
        EXPECT_EQ(rx, before);
      }
    }
  }
  // The planted frames were found, some of them behind stray SYNs.
  EXPECT_GT(framesFound, 1000);
  EXPECT_GT(laterStarts, 100);
}

}  // namespace
