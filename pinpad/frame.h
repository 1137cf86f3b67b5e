// Frames of the pinpad command protocol: the CRC, the builder for the commands we send, the
// message a received frame becomes, and the recogniser that finds complete frames in the
// byte stream. Nothing here does I/O or reads a clock: bytes in, messages out, so the
// whole receive path can be driven by a table or a fuzzer.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "protocols/control_bytes.h"

namespace pinpad {
using control::kAck;
using control::kCan;
using control::kEm;
using control::kEot;
using control::kEtb;
using control::kEtx;
using control::kStx;
using control::kSyn;
}  // namespace pinpad

// CRC-16/XMODEM (polynomial 0x1021, initial 0, no reflection, no final XOR) of the bytes,
// as two bytes, high byte first.
std::string PinpadCrc(std::string_view bytes);

// SYN, the command name, each parameter as its length in at least three decimal digits
// followed by its bytes, ETB, and the CRC of everything after SYN.
std::string BuildFrame(std::string_view name, const std::vector<std::string>& params = {});

// A response or notification from the pinpad.
class TPinpadMsg {
 public:
  std::string Command;              // the three characters after SYN; "NTM" for a notification
  std::string Status;               // the next three; "000" is success
  std::vector<std::string> Fields;  // the data blocks, in the order received
};

// An owning queue of messages, oldest first.
class TMessageList {
 public:
  std::size_t Count() const { return items_.size(); }
  // The entry at index, still owned by the list; null past the end.
  TPinpadMsg* Items(std::size_t index) const { return index < items_.size() ? items_[index].get() : nullptr; }
  void Add(std::unique_ptr<TPinpadMsg> message) { items_.push_back(std::move(message)); }
  // Removes the oldest message and hands it to the caller; null when empty.
  std::unique_ptr<TPinpadMsg> TakeFirst();
  // Releases every message still held.
  void Clear() { items_.clear(); }

 private:
  std::deque<std::unique_ptr<TPinpadMsg>> items_;
};

namespace pinpad {

// The longest frame the receive buffer holds. The block count of a frame is not bounded by
// its format, so the bound is a choice: four blocks of the longest length a three-digit
// field gives fit, many times the longest response this program asks for. A buffer that
// would grow past it holds noise, not a frame.
inline constexpr std::size_t kMaxFrameBytes = 4096;

// Adds a received byte to the frame being received. A frame can only start with SYN; once
// one has, every byte belongs to it whatever its value. A buffer already holding
// kMaxFrameBytes is resynchronised first: everything before its next SYN is dropped (all of
// it when there is none), so noise can neither grow it without end nor hide a frame that
// follows. Returns false when the byte was not stored (it came outside a frame): the caller
// decides what such a byte means.
bool AccumulateByte(std::string& rxBuffer, char byte);

// Looks for a complete frame at the end of rxBuffer; call it after every byte, stored or
// not. On a frame whose CRC checks, returns its message and empties the buffer. When the
// CRC from the first SYN fails, the frame is tried from each later SYN in the buffer, so
// that a stray SYN before a frame does not hide it; the bytes before the SYN that checks
// are dropped with the frame. Otherwise returns null and leaves the buffer alone: an ETB
// inside a data block looks like the end of a frame until its CRC fails, and reading
// simply goes on.
std::unique_ptr<TPinpadMsg> RecogniseFrame(std::string& rxBuffer);

// The value of a block-length field (at most three characters, fewer at the end of the
// frame): leading blanks, one optional sign, then decimal digits, or hexadecimal digits
// after '$', 'x', 'X', "0x" or "0X". A zero byte ends the text. Anything else, a trailing
// blank included, or no digit at all, gives 0.
int BlockLengthValue(std::string_view field);

}  // namespace pinpad
