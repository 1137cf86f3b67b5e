// The ASCII control codes both of the pinpad's protocols are built from: the command
// protocol (pinpad/) and the terminal download protocol (download/) share this one table.
#pragma once

namespace control {

inline constexpr char kStx = 0x02;  // download packets, download-mode packet
inline constexpr char kEtx = 0x03;  // download packets, download-mode packet
inline constexpr char kEot = 0x04;  // detection and cancel, end of download
inline constexpr char kEnq = 0x05;  // download handshake
inline constexpr char kAck = 0x06;  // pinpad protocol, download packets
inline constexpr char kSyn = 0x16;  // pinpad frames
inline constexpr char kEtb = 0x17;  // pinpad frames
inline constexpr char kCan = 0x18;  // detection and cancel
inline constexpr char kEm = 0x19;   // pinpad protocol event byte
inline constexpr char kFs = 0x1C;   // download configuration-variable packet

}  // namespace control
