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
// The one event of the programs: its message is the entry's text alone ("%1").
inline constexpr std::uint32_t kRunEndedEventId = 1;

// Reports one event of the source, of the error type or the information type, with text
// (UTF-8) as its one string. Nothing when the event log will not take it.
void ReportApplicationEvent(SystemLogSeverity severity, const std::string& text);

}  // namespace platform
