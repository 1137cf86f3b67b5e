// The system's log on Linux: syslog(3), whose socket (/dev/log) journald or a syslog daemon
// reads; their forwarding takes the entries to wherever the shop's IT collects them.
#pragma once

#include <string>

#include "platform/platform.h"

namespace platform {

// The identifier every entry carries (syslog's tag, journald's SYSLOG_IDENTIFIER).
inline constexpr const char* kSystemLogIdentifier = "pinpadfix";

// One entry, facility LOG_USER, LOG_INFO or LOG_ERR, with the process's ID. Sent only when
// the log socket takes it: no log service means no entry, and never a line on the console.
void WriteSyslog(SystemLogSeverity severity, const std::string& text);

}  // namespace platform
