// How the Win32 platform sets up a comm port's DCB, apart from the calls that read and write
// it, so that the rule can be checked on a DCB of any content.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/platform.h"
#include "platform/win32/windows_api.h"

namespace platform {

// Puts the line settings into a DCB as the driver reported it: speed, byte size, parity,
// stop bits and no error-replacement character; flow control off (CTS and DSR output flow
// control, XON/XOFF both ways, DSR sensitivity), whatever another program left, since the
// pinpad gives none of those signals and every write would wait for them. The DTR and RTS
// lines, the special characters and the other flags stay as the driver has them.
void ApplyLineSettings(DCB& dcb, const LineSettings& settings);

// The highest speed a port's comm properties name (GetCommProperties' dwMaxBaud and
// dwSettableBaud, in BAUD_ flags): the maximum when it is a fixed speed (a 16550's 115,200);
// with none named, the fastest settable one, unless speeds of the program's own choosing
// (BAUD_USER) are settable too. Empty when they name no figure: BAUD_USER as the maximum
// means whatever the driver can make.
std::optional<std::uint32_t> SpeedLimitOf(DWORD maxBaud, DWORD settableBaud);

}  // namespace platform
