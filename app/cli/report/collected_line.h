// Lines a log collector wrote, as --report reads them beside the record files: a chain's IT
// forwards every PC's system log to one server (rsyslog, journald) and hands the report
// what it kept. Our entries carry the run's record as a "@cee:" JSON payload behind the
// identifier "pinpadfix"; every other program's line in the same file is skipped and counted.
//
// Recognised: the lines of rsyslog's file templates (the traditional one Debian writes,
// "Mmm dd hh:mm:ss HOST TAG MSG"; RSYSLOG_FileFormat with an RFC 3339 time; RFC 3164 and
// RFC 5424 with their "<PRI>"), and journalctl -o json's objects, whose MESSAGE is a string
// or, for bytes that are no UTF-8 text, an array of them. Nothing here parses the payload:
// it goes to the record's own parser, under the same bounds as a record line.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace app {

struct CollectedLine {
  enum class Kind {
    kNotCollected,   // no collector's line: a record line, or nothing the report knows
    kOurs,           // our entry: payload is its JSON
    kOurUnreadable,  // our entry, but its JSON is not there (reason says why)
    kOther,          // another program's line, or one of ours that carries no record
  };
  Kind kind = Kind::kNotCollected;
  std::string payload;
  const char* reason = nullptr;
};

// The identifier our entries carry (platform::kSystemLogIdentifier) and the payload's mark.
inline constexpr std::string_view kCollectedIdentifier = "pinpadfix";
inline constexpr std::string_view kCeeMark = "@cee:";

// A line of a syslog file (without its line feed): kNotCollected when it starts with no
// syslog header (neither "<PRI>" nor a time stamp).
CollectedLine ReadSyslogLine(std::string_view line);

// Whether a JSON object read from a line is a journal entry (journalctl -o json) rather
// than a record: it has a MESSAGE, which no record has.
bool IsJournalEntry(const nlohmann::json& line);
// The entry's kind and payload; entry is a journal entry (IsJournalEntry).
CollectedLine ReadJournalEntry(const nlohmann::json& entry);

// A collected entry's JSON as a record: without the sentence for a person ("msg"), which no
// record line has. False when it is no JSON object.
bool RecordOfCollected(nlohmann::json& payload);

}  // namespace app
