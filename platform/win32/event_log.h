// The system's log on Windows: the Application event log, where the shop's IT collects
// events from every PC (event forwarding, their monitoring agents).
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace platform {

// The event source: the installer registers it under
// HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\pinpadfix, with this
// program's message table as its message file, so the Event Viewer shows the text itself.
inline constexpr const wchar_t* kEventSourceName = L"pinpadfix";
// The one event of the programs: its message is the sentence alone ("%1"); the record's
// fields are its second string (%2), in the event's data for Get-WinEvent and forwarding.
inline constexpr std::uint32_t kRunEndedEventId = 1;

// Reports one event of the source, of the error type or the information type, with sentence
// and fields (UTF-8) as its two strings. The call runs on a thread of its own and is waited
// for at most kSystemLogWaitMs: false, with the reason, when the event log refused the event
// or did not take it in time (the thread then ends on its own).
bool ReportApplicationEvent(SystemLogSeverity severity, const std::string& sentence, const std::string& fields,
                            std::string& reason);

}  // namespace platform
