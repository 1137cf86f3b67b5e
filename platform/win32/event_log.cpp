#include "platform/win32/event_log.h"

#include "platform/win32/console.h"
#include "platform/win32/windows_api.h"

namespace platform {

void ReportApplicationEvent(SystemLogSeverity severity, const std::string& text) {
  // A source that was never registered (the bare executables, run without the installer)
  // still reports: Windows files the event under that name, only without its message text.
  HANDLE source = RegisterEventSourceW(nullptr, kEventSourceName);
  if (source == nullptr) return;
  const std::wstring wide = Utf8ToWide(text);
  const wchar_t* strings[] = {wide.c_str()};
  const WORD type = severity == SystemLogSeverity::kError ? EVENTLOG_ERROR_TYPE : EVENTLOG_INFORMATION_TYPE;
  ReportEventW(source, type, 0, kRunEndedEventId, nullptr, 1, 0, strings, nullptr);
  DeregisterEventSource(source);
}

}  // namespace platform
