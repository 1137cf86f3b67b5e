// The system's log on Linux: a datagram of our own to /dev/log, the socket journald or a
// syslog daemon reads; their forwarding takes the entries to wherever the shop's IT collects
// them. syslog(3) is not used: it blocks for as long as the reader stops reading.
#pragma once

#include <cstddef>
#include <ctime>
#include <string>

#include "platform/platform.h"

namespace platform {

// The identifier every entry carries (syslog's tag, journald's SYSLOG_IDENTIFIER).
inline constexpr const char* kSystemLogIdentifier = "pinpadfix";
// Where the log service listens.
inline constexpr const char* kSystemLogSocket = "/dev/log";

// The datagram of one entry, in the form of RFC 3164 that rsyslog and journald both take
// from /dev/log: "<PRI>Mmm dd hh:mm:ss pinpadfix[PID]: @cee:" and the fields (a JSON object),
// PRI being facility LOG_USER with LOG_INFO or LOG_ERR, the time local and its month in
// English whatever the locale.
std::string SystemLogDatagram(SystemLogSeverity severity, const std::tm& local, long processId,
                              const std::string& fields);

// Sends the entry of fields (see SystemLogDatagram) to socketPath without blocking; when the
// service's queue is full, waits for room at most waitMs. False, with the system's reason,
// when the service is missing, refused it or did not make room in time. Never a line on the
// console.
bool SendSystemLogEntry(SystemLogSeverity severity, const std::string& fields, std::string& reason,
                        const char* socketPath = kSystemLogSocket, std::uint32_t waitMs = kSystemLogWaitMs);

}  // namespace platform
