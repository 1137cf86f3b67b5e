#include "platform/win32/event_log.h"

#include <memory>

#include "platform/win32/console.h"
#include "platform/win32/windows_api.h"

namespace platform {
namespace {

// What the reporting thread needs, shared with the caller, who may stop waiting for it.
struct Report {
  WORD type = EVENTLOG_INFORMATION_TYPE;
  std::wstring sentence;
  std::wstring fields;
  DWORD error = 0;
  bool reported = false;
};

DWORD WINAPI ReportOnThread(LPVOID parameter) {
  const std::unique_ptr<std::shared_ptr<Report>> owned(static_cast<std::shared_ptr<Report>*>(parameter));
  Report& report = **owned;
  // A source that was never registered (the bare executables, run without the installer)
  // still reports: Windows files the event under that name, only without its message text.
  HANDLE source = RegisterEventSourceW(nullptr, kEventSourceName);
  if (source == nullptr) {
    report.error = GetLastError();
    return 0;
  }
  const wchar_t* strings[] = {report.sentence.c_str(), report.fields.c_str()};
  report.reported = ReportEventW(source, report.type, 0, kRunEndedEventId, nullptr, 2, 0, strings, nullptr) != FALSE;
  if (!report.reported) report.error = GetLastError();
  DeregisterEventSource(source);
  return 0;
}

}  // namespace

bool ReportApplicationEvent(SystemLogSeverity severity, const std::string& sentence, const std::string& fields,
                            std::string& reason) {
  auto report = std::make_shared<Report>();
  report->type = severity == SystemLogSeverity::kError ? EVENTLOG_ERROR_TYPE : EVENTLOG_INFORMATION_TYPE;
  report->sentence = Utf8ToWide(sentence);
  report->fields = Utf8ToWide(fields);
  auto* handed = new std::shared_ptr<Report>(report);
  HANDLE thread = CreateThread(nullptr, 0, ReportOnThread, handed, 0, nullptr);
  if (thread == nullptr) {
    delete handed;
    reason = "CreateThread " + std::to_string(GetLastError());
    return false;
  }
  const DWORD waited = WaitForSingleObject(thread, kSystemLogWaitMs);
  CloseHandle(thread);
  if (waited != WAIT_OBJECT_0) {
    reason = "timeout";
    return false;
  }
  if (!report->reported) reason = "ReportEventW " + std::to_string(report->error);
  return report->reported;
}

}  // namespace platform
