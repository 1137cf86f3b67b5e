#include "app/cli/report/collected_line.h"

#include <cctype>
#include <cstddef>

#include "resources/texts.h"

namespace app {
namespace {

using Kind = CollectedLine::Kind;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The first token of text (up to a blank), taken off its front with the blanks after it.
std::string_view TakeToken(std::string_view& text) {
  const std::size_t end = text.find(' ');
  const std::string_view token = text.substr(0, end);
  text.remove_prefix(end == std::string_view::npos ? text.size() : end);
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  return token;
}

// "<PRI>": one to three digits in angle brackets, taken off the front.
bool TakePriority(std::string_view& text) {
  if (text.empty() || text.front() != '<') return false;
  std::size_t digits = 1;
  while (digits < text.size() && digits <= 3 && IsDigit(text[digits])) ++digits;
  if (digits == 1 || digits >= text.size() || text[digits] != '>') return false;
  text.remove_prefix(digits + 1);
  return true;
}

// A time stamp at the front: RFC 3164's "Mmm dd hh:mm:ss" (the day padded with a blank) or
// an RFC 3339 one ("2027-01-04T05:13:22.123456+00:00"), taken off with the blanks after it.
bool TakeTimestamp(std::string_view& text) {
  const auto at = [&text](std::size_t i) { return i < text.size() ? text[i] : '\0'; };
  const bool month = std::isupper(static_cast<unsigned char>(at(0))) &&
                     std::islower(static_cast<unsigned char>(at(1))) &&
                     std::islower(static_cast<unsigned char>(at(2))) && at(3) == ' ';
  if (month && (at(4) == ' ' || IsDigit(at(4))) && IsDigit(at(5)) && at(6) == ' ' && IsDigit(at(7)) && IsDigit(at(8)) &&
      at(9) == ':' && IsDigit(at(10)) && IsDigit(at(11)) && at(12) == ':' && IsDigit(at(13)) && IsDigit(at(14)) &&
      (at(15) == ' ' || at(15) == '\0')) {
    text.remove_prefix(15);
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    return true;
  }
  if (IsDigit(at(0)) && IsDigit(at(1)) && IsDigit(at(2)) && IsDigit(at(3)) && at(4) == '-' && IsDigit(at(5)) &&
      IsDigit(at(6)) && at(7) == '-' && IsDigit(at(8)) && IsDigit(at(9)) && at(10) == 'T') {
    TakeToken(text);
    return true;
  }
  return false;
}

// "pinpadfix:" or "pinpadfix[PID]:", as syslog(3) and rsyslog's templates write our tag.
bool IsOurTag(std::string_view tag) {
  if (tag.size() < kCollectedIdentifier.size() + 1 || tag.back() != ':' ||
      tag.substr(0, kCollectedIdentifier.size()) != kCollectedIdentifier)
    return false;
  std::string_view rest = tag.substr(kCollectedIdentifier.size(), tag.size() - kCollectedIdentifier.size() - 1);
  if (rest.empty()) return true;
  if (rest.size() < 3 || rest.front() != '[' || rest.back() != ']') return false;
  for (const char c : rest.substr(1, rest.size() - 2))
    if (!IsDigit(c)) return false;
  return true;
}

// Our message: "@cee:" and the JSON; anything else of ours (an entry of an older version, a
// line typed with logger) carries no record.
CollectedLine FromMessage(std::string_view message) {
  // RFC 5424 allows a byte order mark before a UTF-8 message.
  if (message.substr(0, 3) == "\xEF\xBB\xBF") message.remove_prefix(3);
  while (!message.empty() && message.front() == ' ') message.remove_prefix(1);
  if (message.substr(0, kCeeMark.size()) != kCeeMark) return {Kind::kOther, {}, nullptr};
  message.remove_prefix(kCeeMark.size());
  while (!message.empty() && message.front() == ' ') message.remove_prefix(1);
  return {Kind::kOurs, std::string(message), nullptr};
}

// RFC 5424's structured data at the front: "-" or one or more "[ID name="value"...]", a
// value escaping '"', '\' and ']' with a backslash. False when it does not end.
bool TakeStructuredData(std::string_view& text) {
  if (text.substr(0, 1) == "-") {
    text.remove_prefix(1);
  } else {
    if (text.substr(0, 1) != "[") return false;
    std::size_t i = 0;
    while (i < text.size() && text[i] == '[') {
      bool quoted = false;
      for (++i; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted && c == '\\') {
          ++i;
        } else if (c == '"') {
          quoted = !quoted;
        } else if (!quoted && c == ']') {
          break;
        }
      }
      if (i >= text.size()) return false;
      ++i;
    }
    text.remove_prefix(i);
  }
  if (!text.empty() && text.front() != ' ') return false;
  if (!text.empty()) text.remove_prefix(1);
  return true;
}

// "1 TIMESTAMP HOST APP-NAME PROCID MSGID SD MSG", after the "<PRI>".
CollectedLine FromRfc5424(std::string_view text) {
  TakeToken(text);  // the version
  TakeToken(text);  // the time stamp
  TakeToken(text);  // the host
  const std::string_view app = TakeToken(text);
  TakeToken(text);  // the process
  TakeToken(text);  // the message's ID
  if (app != kCollectedIdentifier || !TakeStructuredData(text)) return {Kind::kOther, {}, nullptr};
  return FromMessage(text);
}

}  // namespace

CollectedLine ReadSyslogLine(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);  // a file copied through Windows
  std::string_view text = line;
  const bool priority = TakePriority(text);
  if (priority && text.substr(0, 2) == "1 ") return FromRfc5424(text);
  if (!TakeTimestamp(text)) return priority ? CollectedLine{Kind::kOther, {}, nullptr} : CollectedLine{};
  // The host, which a datagram sent to /dev/log lacks, then the tag.
  std::string_view tag = TakeToken(text);
  if (tag.empty() || tag.back() != ':') tag = TakeToken(text);
  if (!IsOurTag(tag)) return {Kind::kOther, {}, nullptr};
  return FromMessage(text);
}

bool IsJournalEntry(const nlohmann::json& line) { return line.is_object() && line.contains("MESSAGE"); }

CollectedLine ReadJournalEntry(const nlohmann::json& entry) {
  const auto identifier = entry.find("SYSLOG_IDENTIFIER");
  if (identifier == entry.end() || !identifier->is_string() ||
      identifier->get_ref<const std::string&>() != kCollectedIdentifier)
    return {Kind::kOther, {}, nullptr};
  const nlohmann::json& message = entry["MESSAGE"];
  if (message.is_string()) return FromMessage(message.get_ref<const std::string&>());
  if (message.is_array()) {
    // A message that is no UTF-8 text: its bytes.
    std::string bytes;
    bytes.reserve(message.size());
    for (const nlohmann::json& byte : message) {
      if (!byte.is_number_unsigned() || byte.get<unsigned>() > 255)
        return {Kind::kOurUnreadable, {}, texts::kReportJournalBadMessage};
      bytes.push_back(static_cast<char>(byte.get<unsigned>()));
    }
    return FromMessage(bytes);
  }
  // journalctl leaves out (null) a field over 4096 bytes unless it is given --all.
  if (message.is_null()) return {Kind::kOurUnreadable, {}, texts::kReportJournalMessageOmitted};
  return {Kind::kOurUnreadable, {}, texts::kReportJournalBadMessage};
}

bool RecordOfCollected(nlohmann::json& payload) {
  if (!payload.is_object()) return false;
  payload.erase("msg");
  return true;
}

}  // namespace app
