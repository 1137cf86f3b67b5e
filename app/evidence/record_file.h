// The bench's record of every correction: one JSON object per pinpad per run, one per line
// (JSON Lines), appended and flushed as each pinpad ends, so that a crash loses at most the
// record being written and any tool that reads lines can follow the file.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "app/evidence/record_lock.h"
#include "app/flow/record.h"

namespace app {

// How a record line's JSON writes what is not ASCII: as the UTF-8 it is (the record file), or
// as \uXXXX escapes (the system log's entry, which no collector's 8-bit escaping may change).
enum class JsonText { kUtf8, kAscii };

// One record as one line of JSON, without the newline. Texts from outside are kept as they
// came, each byte that is not part of well-formed UTF-8 as the four characters "\xHH"
// (text::WellFormed), so a line is always valid JSON.
std::string RecordLine(const CorrectionRecord& record, JsonText form = JsonText::kUtf8);

// The record with the machine's name and the front end filled in where it leaves them empty,
// as every record line of a run carries them.
CorrectionRecord Stamped(const CorrectionRecord& record, const std::string& machine, const std::string& frontEnd);

// The record file when none is named: $XDG_STATE_HOME/pinpadfix/corrections.jsonl (with
// ~/.local/state when it is not set); on Windows %LOCALAPPDATA%\pinpadfix\corrections.jsonl.
// Empty when the environment names no home for it.
std::string DefaultRecordPath();

// The record file, open for appending for the whole run. Workers append from their own
// threads; lines never mix.
class RecordFile final : public RecordSink {
 public:
  // Creates the file's folder if needed (each folder made private to the user) and checks
  // that the file can be appended to under its lock: no link at its name, a regular file, a
  // lock had within LockedAppend::kLockWaitMs. Null when it cannot, with the reason in error.
  // Every line it appends names this machine and frontEnd (kFrontEndWindow...) where the
  // record leaves them empty. awaiting is told when another program holds the file's lock
  // at the open. A wait for the lock, at the open or at a line, ends at a stop asked for during
  // it (stops grows).
  static std::unique_ptr<RecordFile> Open(const std::string& path, std::string& error, std::string frontEnd = {},
                                          LockedAppend::Awaiting awaiting = {}, LockedAppend::StopCount stops = {});
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;

  // Appends the record as one line and closes the file again, so that a crash loses at most
  // this line and, on Windows, the file is never held open against the technician who wants
  // to move or delete it. The line is written under the file's lock (record_lock.h): other
  // runs appending to the same file, on this PC or through a network share, wait for it.
  // False when the line could not be written whole, and then no part of it is in the
  // file; reason, when given, says why.
  bool Append(const CorrectionRecord& record, std::string* reason = nullptr, const Awaiting& awaiting = {}) override;
  const std::string& Path() const override { return path_; }

 private:
  RecordFile(std::string path, std::string frontEnd, LockedAppend::StopCount stops);

  std::mutex mutex_;  // one line at a time from the workers
  std::string path_;
  std::string machine_;
  std::string frontEnd_;
  LockedAppend::StopCount stops_;
};

}  // namespace app
