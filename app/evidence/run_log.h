// The run log: one text file per run of any front end, in the user's state folder, for the
// help desk to ask for after a failure the operator has already closed. It holds the run's
// start, the program and its package, every log line and notice, the identity read, the
// outcome and the byte trace (trace_platform.h).
//
// Writing it never changes the correction: a log that cannot be created or written stops
// writing and says why (Failed, TakeFailure) for the front end to put in one line; nothing
// it does throws or ends the run. It is bounded: the newest kKeptRuns files are kept (and
// every file written in the last kLiveMinutes), and a file never grows past kMaxBytes (the
// trace is cut first, with a line saying so). Each file is made new, 0600, in a folder made
// 0700: never written through a link or into a FIFO planted under its name.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/flow/package.h"
#include "platform/state_file.h"

namespace app {

// The folder of the run logs when none is named: $XDG_STATE_HOME/pinpadfix/runs (with
// ~/.local/state when it is not set); on Windows %LOCALAPPDATA%\pinpadfix\runs. Empty when
// the environment names no home for it.
std::filesystem::path DefaultRunLogFolder();

// What the top of a run log says about the run.
struct RunLogHeader {
  std::string program;    // "pinpadfix", "pinpadfix-cli"
  std::string frontEnd;   // kFrontEndWindow, kFrontEndTerminal or kFrontEndBench
  std::string startTime;  // ISO 8601, local
  std::string machine;
  PackageSummary package;  // of the bytes the run loads
  // Kept at the top of the file for the summary (AddSummary): a few pinpads' worth.
  std::size_t summaryBytes = 4096;
};

class RunLog {
 public:
  static constexpr std::size_t kKeptRuns = 50;
  // A run log written this recently may be a run still going: rotation leaves it.
  static constexpr int kLiveMinutes = 10;
  static constexpr std::uintmax_t kMaxBytes = 2u * 1024 * 1024;
  // Kept back from the trace for what comes after it (notices, identity, outcome).
  static constexpr std::uintmax_t kReservedForLinesBytes = 128u * 1024;

  // Creates a new file in folder (made when missing), named after started (local time to
  // the millisecond, and the process; a name taken moves it on), keeps header.summaryBytes
  // at its top for the summary (saying until then that the run did not reach its end),
  // writes the header and removes the run logs of the folder written longest ago beyond
  // kKeptRuns, never this run's nor one written in the last kLiveMinutes; other files there
  // are left alone. Never null: a folder that is empty or cannot be written gives a log that
  // writes nothing and has failed.
  static std::unique_ptr<RunLog> Create(
      const std::filesystem::path& folder, const RunLogHeader& header,
      std::chrono::system_clock::time_point started = std::chrono::system_clock::now());
  RunLog(const RunLog&) = delete;
  RunLog& operator=(const RunLog&) = delete;
  ~RunLog();

  // One line of the run (a text with line breaks gives several). Lines past the limit are
  // dropped after one line saying so.
  void Line(std::string_view text);
  // One line of the byte trace; dropped, after one line saying so, once the trace has
  // taken all but kReservedForLinesBytes of the limit.
  void Trace(std::string_view line);
  // Adds a run's summary lines (a text with line breaks gives several) to the top of the
  // file, after the summary's title and those added before, and writes them there at once: a program killed later
  // leaves them. What does not fit the space kept ends in one line saying so.
  void AddSummary(std::string_view text);
  // Writes out what is buffered and closes the file; false when that failed (a full disk may
  // say so only now). The blanks left in the summary's space are then taken out, so that the
  // header follows the summary. Nothing is written after it.
  bool Close();

  bool Failed() const;
  // Whether it failed because a folder on its way or its file was refused (a link, another
  // user's folder, one that others may write in): the run must not begin.
  bool Refused() const { return refused_; }
  // Once, to whoever asks first after the log failed: the line that says so (the path and
  // the system's reason). Empty when it has not failed or was already taken.
  std::optional<std::string> TakeFailure();
  // The file's path as it is shown: UTF-8, escaped (text::Escaped).
  std::string PathText() const;
  // The file name of a run log started at that local time (its fields, milliseconds) by
  // that process.
  static std::string FileName(const std::tm& local, int milliseconds, long processId);
  // Whether name is one of ours (FileName's form), so rotation never touches another file.
  static bool IsRunLogName(const std::string& name);

 private:
  RunLog(std::filesystem::path path, std::string error);
  // Written out at once past this much, at the latest at the next line.
  static constexpr std::size_t kPendingBytes = 64 * 1024;
  void Write(std::string_view text);  // under mutex_; text ends in a newline
  void Flush();                       // under mutex_
  void Fail(std::string reason);      // under mutex_
  void WriteSummary();                // under mutex_
  void CloseUpSummary();              // under mutex_, once the file is closed

  mutable std::mutex mutex_;
  std::filesystem::path path_;
  // The file as it was made, written through this handle only for the log's life (on Windows
  // it also keeps the name in place).
  platform::StateFile file_;
  std::uintmax_t written_ = 0;  // the log's bytes, those still pending included
  std::uintmax_t onDisk_ = 0;   // those handed to the system
  std::string pending_;
  bool refused_ = false;
  bool failed_ = false;
  bool failureTaken_ = false;
  std::string reason_;
  bool traceCut_ = false;
  bool linesCut_ = false;
  bool closed_ = false;
  std::size_t summaryBytes_ = 0;  // at the top of the file
  bool manyPinpads_ = false;      // the bench's summary, of every pinpad of its run
  std::string summary_;           // the lines added so far, each ending in a newline
  std::string summaryShown_;      // what of them the file shows (cut to its space), without blanks
};

}  // namespace app
