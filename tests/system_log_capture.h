// A platform that keeps the entries the program writes to the system's log and passes every
// other call on: what a run leaves there, without a log service.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/forwarding_platform.h"

namespace testing_system_log {

struct Entry {
  platform::SystemLogSeverity severity;
  std::string text;    // the sentence
  std::string fields;  // the JSON object
};

class CapturingPlatform final : public platform::ForwardingPlatform {
 public:
  using ForwardingPlatform::ForwardingPlatform;
  // The bench's workers end their pinpads on their own threads. (Read entries after the run.)
  bool WriteSystemLog(platform::SystemLogSeverity severity, const std::string& sentence, const std::string& fields,
                      std::string& reason) override {
    static std::mutex mutex;
    const std::lock_guard<std::mutex> lock(mutex);
    entries.push_back(Entry{severity, sentence, fields});
    if (refusal.empty()) return true;
    reason = refusal;
    return false;
  }
  // When not empty, every entry is refused with this reason (after it is kept here).
  std::string refusal;
  std::vector<Entry> entries;
};

}  // namespace testing_system_log
