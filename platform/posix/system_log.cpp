#include "platform/posix/system_log.h"

#include <syslog.h>

#include <mutex>

namespace platform {

void WriteSyslog(SystemLogSeverity severity, const std::string& text) {
  // The bench's workers end their pinpads on their own threads; openlog's identifier and
  // the connection are the process's, so one entry at a time. No LOG_CONS: a machine with
  // no log service must not get the entry on its console instead. Opened and closed around
  // each entry so that nothing of ours stays connected between runs.
  static std::mutex mutex;
  const std::lock_guard<std::mutex> lock(mutex);
  ::openlog(kSystemLogIdentifier, LOG_PID, LOG_USER);
  ::syslog(severity == SystemLogSeverity::kError ? LOG_ERR : LOG_INFO, "%s", text.c_str());
  ::closelog();
}

}  // namespace platform
