// The bench's record of every correction: one JSON object per pinpad per run, one per line
// (JSON Lines), appended and flushed as each pinpad ends, so that a crash loses at most the
// record being written and any tool that reads lines can follow the file.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/notice.h"

namespace app {

struct CorrectionRecord {
  std::string startTime;  // ISO 8601, local time with its offset from UTC
  std::string port;
  // The identity as the pinpad sent it (converted to UTF-8); empty when it never answered.
  std::string maker;
  std::string model;
  std::string version;
  std::string identityBlock;
  std::string outcome;  // see OutcomeName
  std::int64_t bytesAcknowledged = 0;
  double loadSeconds = 0;
  std::string failureText;  // the text of the failure's box; empty when there was none
  std::string programVersion;
  std::string packageSha256;
  // After a load that was checked: "verificado: v4.30z", "não voltou" or "versão inesperada".
  std::optional<std::string> verification;
};

// The record's word for how a run ended.
std::string OutcomeName(Outcome outcome);

// One record as one line of JSON, without the newline. Texts that are not valid UTF-8 have
// their bad bytes replaced, so a line is always valid JSON.
std::string RecordLine(const CorrectionRecord& record);

// "2026-12-15T10:55:03-03:00": a local time and its offset from UTC in seconds.
std::string FormatIsoTime(const std::tm& local, long offsetSeconds);
// The current local time in that form.
std::string LocalIsoTimeNow();

// The record file when none is named: $XDG_STATE_HOME/pinpadfix/corrections.jsonl (with
// ~/.local/state when it is not set); on Windows %LOCALAPPDATA%\pinpadfix\corrections.jsonl.
// Empty when the environment names no home for it.
std::string DefaultRecordPath();

// The record file, open for appending for the whole run. Workers append from their own
// threads; lines never mix.
class RecordFile {
 public:
  // Creates the file's folder if needed and checks that the file can be appended to under
  // its lock. Null when it cannot, with the system's reason in error.
  static std::unique_ptr<RecordFile> Open(const std::string& path, std::string& error);
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;

  // Appends the record as one line and closes the file again, so that a crash loses at most
  // this line and, on Windows, the file is never held open against the technician who wants
  // to move or delete it. The line is written under the file's lock (record_lock.h): other
  // runs appending to the same file, on this PC or through a network share, wait for it.
  // False when the write failed.
  bool Append(const CorrectionRecord& record);
  const std::string& Path() const { return path_; }

 private:
  explicit RecordFile(std::string path) : path_(std::move(path)) {}

  std::mutex mutex_;  // one line at a time from the workers
  std::string path_;
};

}  // namespace app
