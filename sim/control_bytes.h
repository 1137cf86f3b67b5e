// The ASCII control codes as the simulated pinpad knows them. The device side keeps its own
// copy on purpose: it is written independently of the host's code (protocols/control_bytes.h),
// so that a wrong byte on either side shows up as a failed exchange instead of agreeing
// with itself.
#pragma once

namespace sim::control {

inline constexpr char kStx = 0x02;
inline constexpr char kEtx = 0x03;
inline constexpr char kEot = 0x04;
inline constexpr char kEnq = 0x05;
inline constexpr char kAck = 0x06;
inline constexpr char kNak = 0x15;
inline constexpr char kSyn = 0x16;
inline constexpr char kEtb = 0x17;
inline constexpr char kCan = 0x18;
inline constexpr char kEm = 0x19;
inline constexpr char kFs = 0x1C;

}  // namespace sim::control
