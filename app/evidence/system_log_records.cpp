#include "app/evidence/system_log_records.h"

#include <algorithm>
#include <exception>
#include <nlohmann/json.hpp>

#include "app/evidence/machine_name.h"
#include "app/evidence/record_file.h"
#include "app/evidence/run_log_ui.h"
#include "app/flow/notice.h"
#include "resources/texts.h"
#include "text/escape.h"
#include "text/utf8.h"

namespace app {
namespace {

// A model that ends in ';' (the Vx810's does) reads clearly between these.
constexpr const char* kSeparator = " | ";
constexpr const char* kCut = "\xE2\x80\xA6";  // …

// An escaped text with its "|" escaped too, so that no field forges a separator.
std::string WithoutSeparator(const std::string& escaped) {
  std::string out;
  for (const char c : escaped) {
    if (c == '|') {
      out += "\\x7C";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// A field from outside.
std::string Field(const std::string& text) { return WithoutSeparator(EscapedIdentity(text)); }

std::string ReadOrNot(const std::string& text) { return text.empty() ? texts::kSystemLogNotRead : Field(text); }

std::string Ascii(const nlohmann::ordered_json& json) {
  return json.dump(-1, ' ', true, nlohmann::ordered_json::error_handler_t::replace);
}

// text as a JSON string of ASCII only (quotes included) of at most bytes, cut between
// characters and ending in "…" when it had to be cut.
std::string CutTo(const std::string& text, std::size_t bytes) {
  const std::size_t ending = Ascii(kCut).size() - 2;
  std::size_t end = 0;
  std::size_t written = 2;
  while (end < text.size()) {
    char32_t cp = 0;
    const std::size_t length = std::max<std::size_t>(1, text::Utf8Sequence(text, end, cp));
    const std::size_t cost = Ascii(text.substr(end, length)).size() - 2;
    if (written + cost + ending > bytes) break;
    written += cost;
    end += length;
  }
  return text.substr(0, end) + kCut;
}

}  // namespace

std::string SystemLogEntry(const CorrectionRecord& record, const RunLog* runLog) {
  std::string entry = Field(record.outcome);
  if (!record.reason.empty() && record.reason != record.outcome) entry += " (" + Field(record.reason) + ")";
  entry += std::string(kSeparator) + texts::kSystemLogPort +
           (record.port.empty() ? std::string(texts::kRunLogNoPort) : Field(record.port));
  entry += std::string(kSeparator) + texts::kSystemLogModel + ReadOrNot(record.model);
  entry += std::string(kSeparator) + texts::kSystemLogVersion + ReadOrNot(record.version);
  if (record.verification) entry += kSeparator + Field(*record.verification);
  entry += std::string(kSeparator) + texts::kSystemLogRunLog;
  if (runLog == nullptr) {
    entry += texts::kSystemLogNoRunLog;
  } else {
    entry += WithoutSeparator(runLog->PathText());
    if (runLog->Failed()) entry += texts::kSystemLogRunLogFailed;
  }
  return entry;
}

std::string SystemLogFields(const CorrectionRecord& record, const std::string& sentence, std::size_t maxBytes) {
  nlohmann::ordered_json fields = nlohmann::ordered_json::object();
  fields["msg"] = sentence;
  // The record line's own members and values, as the record file has them.
  const nlohmann::ordered_json line = nlohmann::ordered_json::parse(RecordLine(record));
  for (const auto& [name, value] : line.items()) fields[name] = value;
  std::string text = Ascii(fields);
  if (text.size() <= maxBytes) return text;
  // Every text longer than one cap is cut to it, the cap the largest that lets the whole fit:
  // the longest texts give way first and evenly.
  std::size_t strings = 0;
  std::size_t longest = 0;
  for (const auto& [name, value] : fields.items()) {
    if (!value.is_string()) continue;
    strings += Ascii(value).size();
    longest = std::max(longest, Ascii(value).size());
  }
  const std::size_t fixed = text.size() - strings;
  const auto fits = [&](std::size_t cap) {
    std::size_t total = fixed;
    for (const auto& [name, value] : fields.items())
      if (value.is_string()) total += std::min(Ascii(value).size(), cap);
    return total <= maxBytes;
  };
  std::size_t low = 0;
  std::size_t high = longest;
  while (low < high) {
    const std::size_t mid = (low + high + 1) / 2;
    if (fits(mid)) {
      low = mid;
    } else {
      high = mid - 1;
    }
  }
  // Nothing left to cut never cuts the structure: the object stays whole, too long or not.
  const std::size_t cap = std::max(low, Ascii(kCut).size());
  for (auto& [name, value] : fields.items())
    if (value.is_string() && Ascii(value).size() > cap) value = CutTo(value.get<std::string>(), cap);
  text = Ascii(fields);
  return text;
}

platform::SystemLogSeverity SystemLogSeverityOf(const CorrectionRecord& record) {
  return record.outcome == OutcomeName(Outcome::kCorrected) || record.outcome == OutcomeName(Outcome::kAlreadyCorrected)
             ? platform::SystemLogSeverity::kInformation
             : platform::SystemLogSeverity::kError;
}

SystemLogEntries::SystemLogEntries(platform::Platform& os, RunLog* runLog, std::string frontEnd, bool namesPort)
    : os_(os), runLog_(runLog), machine_(MachineName()), frontEnd_(std::move(frontEnd)), namesPort_(namesPort) {}

void SystemLogEntries::Send(const CorrectionRecord& record) {
  try {
    const CorrectionRecord stamped = Stamped(record, machine_, frontEnd_);
    const std::string sentence = SystemLogEntry(stamped, runLog_);
    std::string reason;
    if (os_.WriteSystemLog(SystemLogSeverityOf(stamped), sentence, SystemLogFields(stamped, sentence), reason)) return;
    if (runLog_ == nullptr) return;
    const std::string prefix = namesPort_ ? "[" + text::Escaped(record.port) + "] " : "";
    runLog_->Line(prefix + texts::kSystemLogLost + text::Escaped(reason));
  } catch (const std::exception&) {
  }
}

}  // namespace app
