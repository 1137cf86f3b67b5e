#include "app/evidence/system_log_records.h"

#include <exception>

#include "app/evidence/run_log_ui.h"
#include "app/flow/notice.h"
#include "resources/texts.h"

namespace app {
namespace {

// A model that ends in ';' (the Vx810's does) reads clearly between these.
constexpr const char* kSeparator = " | ";

std::string ReadOrNot(const std::string& text) { return text.empty() ? texts::kSystemLogNotRead : EscapedIdentity(text); }

}  // namespace

std::string SystemLogEntry(const CorrectionRecord& record, const RunLog* runLog) {
  std::string entry = EscapedIdentity(record.outcome);
  if (!record.reason.empty() && record.reason != record.outcome) entry += " (" + EscapedIdentity(record.reason) + ")";
  entry += std::string(kSeparator) + texts::kSystemLogPort +
           (record.port.empty() ? std::string(texts::kRunLogNoPort) : EscapedIdentity(record.port));
  entry += std::string(kSeparator) + texts::kSystemLogModel + ReadOrNot(record.model);
  entry += std::string(kSeparator) + texts::kSystemLogVersion + ReadOrNot(record.version);
  if (record.verification) entry += kSeparator + EscapedIdentity(*record.verification);
  entry += std::string(kSeparator) + texts::kSystemLogRunLog;
  if (runLog == nullptr) {
    entry += texts::kSystemLogNoRunLog;
  } else {
    entry += EscapedIdentity(runLog->PathText());
    if (runLog->Failed()) entry += texts::kSystemLogRunLogFailed;
  }
  return entry;
}

platform::SystemLogSeverity SystemLogSeverityOf(const CorrectionRecord& record) {
  return record.outcome == OutcomeName(Outcome::kCorrected) || record.outcome == OutcomeName(Outcome::kAlreadyCorrected)
             ? platform::SystemLogSeverity::kInformation
             : platform::SystemLogSeverity::kError;
}

bool SystemLogRecords::Append(const CorrectionRecord& record, std::string* reason, const Awaiting& awaiting) {
  // Nothing of the entry may reach the run: not even running out of memory while making it.
  try {
    os_.WriteSystemLog(SystemLogSeverityOf(record), SystemLogEntry(record, runLog_));
  } catch (const std::exception&) {
  }
  return inner_ == nullptr || inner_->Append(record, reason, awaiting);
}

const std::string& SystemLogRecords::Path() const {
  static const std::string kNone;
  return inner_ != nullptr ? inner_->Path() : kNone;
}

}  // namespace app
