#include "pinpad/frame.h"

#include <array>
#include <climits>
#include <cstdint>

std::string PinpadCrc(std::string_view bytes) {
  std::uint16_t crc = 0;
  for (const char c : bytes) {
    std::uint16_t work = static_cast<std::uint16_t>(static_cast<unsigned char>(c) << 8);
    for (int bit = 0; bit < 8; ++bit) {
      const bool top = ((work ^ crc) & 0x8000) != 0;
      crc = static_cast<std::uint16_t>(crc << 1);
      if (top) crc ^= 0x1021;
      work = static_cast<std::uint16_t>(work << 1);
    }
  }
  return std::string{static_cast<char>(crc >> 8), static_cast<char>(crc & 0xFF)};
}

std::string BuildFrame(std::string_view name, const std::vector<std::string>& params) {
  std::string body(name);
  for (const std::string& param : params) {
    std::string length = std::to_string(param.size());
    if (length.size() < 3) length.insert(0, 3 - length.size(), '0');
    body += length;
    body += param;
  }
  body += pinpad::kEtb;
  return pinpad::kSyn + body + PinpadCrc(body);
}

std::unique_ptr<TPinpadMsg> TMessageList::TakeFirst() {
  if (items_.empty()) return nullptr;
  std::unique_ptr<TPinpadMsg> first = std::move(items_.front());
  items_.pop_front();
  return first;
}

namespace pinpad {
namespace {

// Bytes [from, from + count) of s, cut at its end; empty when from lies past the end.
std::string_view Slice(std::string_view s, std::size_t from, std::size_t count) {
  if (from >= s.size()) return {};
  return s.substr(from, count);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr std::size_t kLengthFieldSize = 3;
constexpr std::size_t kFirstBlockAt = 7;  // after SYN, the command and the status

}  // namespace

bool AccumulateByte(std::string& rxBuffer, char byte) {
  if (rxBuffer.size() >= kMaxFrameBytes) {
    const std::size_t next = rxBuffer.find(kSyn, 1);
    if (next == std::string::npos) {
      rxBuffer.clear();
    } else {
      rxBuffer.erase(0, next);
    }
  }
  if (rxBuffer.empty() && byte != kSyn) return false;
  rxBuffer.push_back(byte);
  return true;
}

int BlockLengthValue(std::string_view field) {
  if (const std::size_t nul = field.find('\0'); nul != std::string_view::npos) field = field.substr(0, nul);
  std::size_t i = 0;
  while (i < field.size() && field[i] == ' ') ++i;
  bool negative = false;
  if (i < field.size() && (field[i] == '+' || field[i] == '-')) negative = field[i++] == '-';
  int base = 10;
  if (i < field.size() && (field[i] == '$' || field[i] == 'x' || field[i] == 'X')) {
    base = 16;
    ++i;
  } else if (i + 1 < field.size() && field[i] == '0' && (field[i + 1] == 'x' || field[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  if (i == field.size()) return 0;  // no digit at all
  std::int64_t value = 0;
  for (; i < field.size(); ++i) {
    const int digit = HexDigit(field[i]);
    if (digit < 0 || digit >= base) return 0;
    // Saturate rather than overflow; a frame's field has three characters and never gets near.
    if (value < INT_MAX) value = value * base + digit;
  }
  if (value > INT_MAX) value = INT_MAX;
  return static_cast<int>(negative ? -value : value);
}

namespace {

// CRC-16/XMODEM is the remainder of the message times x^16 by the polynomial below, with
// no initial value and no final XOR, so it is linear: the CRC of a byte followed by k more
// is the byte times x^(16+8k), XOR the CRC of the k bytes. That gives the CRC of every
// suffix of a buffer in one backward pass.
constexpr std::uint32_t kCrcPolynomial = 0x11021;  // x^16 + x^12 + x^5 + 1

// h times x^16 modulo the polynomial, for every byte h (the CRC of the single byte h).
constexpr std::array<std::uint16_t, 256> MakeHighTable() {
  std::array<std::uint16_t, 256> table{};
  for (std::uint32_t h = 0; h < 256; ++h) {
    std::uint32_t r = h << 8;
    for (int bit = 0; bit < 8; ++bit) {
      r <<= 1;
      if ((r & 0x10000u) != 0) r ^= kCrcPolynomial;
    }
    table[h] = static_cast<std::uint16_t>(r);
  }
  return table;
}
constexpr std::array<std::uint16_t, 256> kHigh = MakeHighTable();

// q times x^8 modulo the polynomial.
std::uint16_t TimesX8(std::uint16_t q) {
  return static_cast<std::uint16_t>(static_cast<std::uint16_t>(q << 8) ^ kHigh[q >> 8]);
}

// The byte b times q modulo the polynomial: the product has fewer than 24 bits, and its top
// byte is reduced with the table.
std::uint16_t ByteTimes(unsigned char b, std::uint16_t q) {
  std::uint32_t product = 0;
  for (unsigned bit = 8; bit-- > 0;) {
    product <<= 1;
    if (((static_cast<unsigned>(b) >> bit) & 1u) != 0) product ^= q;
  }
  return static_cast<std::uint16_t>((product & 0xFFFFu) ^ kHigh[product >> 16]);
}

// The earliest SYN after the first byte from which the frame ending at `etb` checks against
// `crc`; 0 when none does. The CRC of each candidate is that of a suffix ending at the ETB,
// so one backward pass finds them all: a buffer full of SYNs and ETBs costs a pass per ETB,
// not a CRC per SYN per ETB.
std::size_t LaterStartThatChecks(std::string_view all, std::size_t etb, std::uint16_t crc) {
  std::size_t found = 0;
  std::uint16_t suffix = 0;       // CRC of all[i..etb]
  std::uint16_t weight = 0x1021;  // x^(16 + 8 (etb - i)) modulo the polynomial
  for (std::size_t i = etb; i >= 2; --i) {
    suffix = static_cast<std::uint16_t>(suffix ^ ByteTimes(static_cast<unsigned char>(all[i]), weight));
    weight = TimesX8(weight);
    if (all[i - 1] == kSyn && suffix == crc) found = i - 1;
  }
  return found;
}

}  // namespace

std::unique_ptr<TPinpadMsg> RecogniseFrame(std::string& rxBuffer) {
  const std::size_t size = rxBuffer.size();
  if (size < 3 || rxBuffer[size - 3] != kEtb) return nullptr;
  const std::string_view all(rxBuffer);
  const std::string_view crc = all.substr(size - 2);
  // The CRC covers everything after SYN up to and including this ETB. The buffer starts
  // with a SYN; a later one may be where the frame really began.
  std::size_t start = 0;
  if (PinpadCrc(all.substr(1, size - 3)) != crc) {
    const auto expected =
        static_cast<std::uint16_t>((static_cast<unsigned char>(crc[0]) << 8) | static_cast<unsigned char>(crc[1]));
    start = LaterStartThatChecks(all, size - 3, expected);
    if (start == 0) return nullptr;
  }
  const std::string_view frame = all.substr(start);

  auto message = std::make_unique<TPinpadMsg>();
  message->Command = std::string(Slice(frame, 1, 3));
  message->Status = std::string(Slice(frame, 4, 3));
  std::size_t at = kFirstBlockAt;
  for (;;) {
    const int length = BlockLengthValue(Slice(frame, at, kLengthFieldSize));
    // Zero ends the list, and so does a negative length: the reading position only ever
    // moves forward, so every frame's block list comes to an end.
    if (length <= 0) break;
    at += kLengthFieldSize;
    const std::string_view block = Slice(frame, at, static_cast<std::size_t>(length));
    message->Fields.emplace_back(block);
    at += static_cast<std::size_t>(length);
  }
  rxBuffer.clear();
  return message;
}

}  // namespace pinpad
