#include "platform/win32/event_log.h"

#include "platform/win32/windows_api.h"

namespace platform {
namespace {

std::wstring Widen(const std::string& text) {
  if (text.empty()) return {};
  const int length = static_cast<int>(text.size());
  const int wide = MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
  if (wide <= 0) return {};
  std::wstring out(static_cast<std::size_t>(wide), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), length, out.data(), wide);
  return out;
}

}  // namespace

void ReportApplicationEvent(SystemLogSeverity severity, const std::string& text) {
  // A source that was never registered (the bare executables, run without the installer)
  // still reports: Windows files the event under that name, only without its message text.
  HANDLE source = RegisterEventSourceW(nullptr, kEventSourceName);
  if (source == nullptr) return;
  const std::wstring wide = Widen(text);
  const wchar_t* strings[] = {wide.c_str()};
  const WORD type = severity == SystemLogSeverity::kError ? EVENTLOG_ERROR_TYPE : EVENTLOG_INFORMATION_TYPE;
  ReportEventW(source, type, 0, kRunEndedEventId, nullptr, 1, 0, strings, nullptr);
  DeregisterEventSource(source);
}

}  // namespace platform
