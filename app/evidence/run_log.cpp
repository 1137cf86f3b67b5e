#include "app/evidence/run_log.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <system_error>
#include <vector>

#include "app/evidence/state_folder.h"
#include "app/flow/record.h"
#include "platform/state_file.h"
#include "resources/texts.h"
#include "text/escape.h"
#include "text/utf8.h"

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

namespace app {
namespace {

namespace fs = std::filesystem;

// Notepad before Windows 10 shows a file with bare line feeds as one long line.
#ifdef _WIN32
constexpr std::string_view kNewline = "\r\n";
#else
constexpr std::string_view kNewline = "\n";
#endif

// FileName and IsRunLogName share these two: change either, and Rotate no longer recognises files
// already written, so they stay in the folder.
constexpr std::string_view kPrefix = "pinpadfix-";
constexpr std::string_view kSuffix = ".txt";

long ProcessId() {
#ifdef _WIN32
  return static_cast<long>(_getpid());
#else
  return static_cast<long>(getpid());
#endif
}

std::tm LocalFields(std::time_t when) {
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &when);
#else
  localtime_r(&when, &local);
#endif
  return local;
}

// text as the file's lines: each line of it (ended by "\n" or "\r\n", or by the text's end)
// ended as the file's lines end.
std::string FileLines(std::string_view text) {
  std::string lines;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.append(line);
    lines.append(kNewline);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

// Removes the oldest of our files beyond the number kept, by when they were last written: a
// name's time is only what the clock said when the run began, and a clock set wrong would
// make a new run's name look oldest. The current run's file is kept, and so is any file
// written in the last kLiveMinutes: a run still going (another program refused, a bench
// left correcting) keeps its log. A file that will not go is left: the next run tries again.
void Rotate(const fs::path& folder, const fs::path& current) {
  std::error_code error;
  struct Found {
    fs::path path;
    fs::file_time_type written;
  };
  std::vector<Found> found;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (!RunLog::IsRunLogName(name) || it->path().filename() == current.filename()) continue;
    std::error_code unread;
    const fs::file_time_type written = it->symlink_status(unread).type() == fs::file_type::symlink
                                           ? fs::file_time_type::min()  // one of ours is never a link
                                           : fs::last_write_time(it->path(), unread);
    found.push_back({it->path(), unread ? fs::file_time_type::min() : written});
  }
  // The current run's file is one of those kept.
  if (found.size() + 1 <= RunLog::kKeptRuns) return;
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    return a.written != b.written ? a.written > b.written : a.path.filename() > b.path.filename();
  });
  const fs::file_time_type live = fs::file_time_type::clock::now() - std::chrono::minutes(RunLog::kLiveMinutes);
  for (std::size_t i = RunLog::kKeptRuns - 1; i < found.size(); ++i) {
    if (found[i].written >= live) continue;
    fs::remove(found[i].path, error);
  }
}

}  // namespace

fs::path DefaultRunLogFolder() {
  // An empty folder stays empty: with "runs" appended it would become a path relative to the
  // current directory. Create turns the empty path into a failed log.
  const fs::path folder = StateFolder();
  return folder.empty() ? folder : folder / "runs";
}

std::string RunLog::FileName(const std::tm& local, int milliseconds, long processId) {
  char text[96];
  // tm_year counts from 1900 and tm_mon from 0. The zero padding (42 ms gives 042) keeps the
  // widths that Rotate's sort and IsRunLogName's positions rely on.
  std::snprintf(text, sizeof text, "%04d%02d%02d-%02d%02d%02d-%03d-%ld", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, milliseconds, processId);
  return std::string(kPrefix) + text + std::string(kSuffix);
}

// The 21 is the shortest middle part: 8 + 1 + 6 + 1 + 3 + 1 characters, then at least one digit of
// the process number. The size test comes first because the suffix compare subtracts from the
// size.
bool RunLog::IsRunLogName(const std::string& name) {
  // pinpadfix-AAAAMMDD-HHMMSS-mmm-PID.txt
  if (name.size() < kPrefix.size() + 21 + kSuffix.size() || name.rfind(kPrefix, 0) != 0 ||
      name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0)
    return false;
  const std::string stem = name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
  for (std::size_t i = 0; i < stem.size(); ++i) {
    // Dashes follow the 8 date, 6 time and 3 millisecond digits; from 20 on, the process number
    // may have any length.
    const bool dash = i == 8 || i == 15 || i == 19;
    const bool ok = dash ? stem[i] == '-' : std::isdigit(static_cast<unsigned char>(stem[i])) != 0;
    if (!ok) return false;
  }
  return true;
}

RunLog::RunLog(fs::path path, std::string error) : path_(std::move(path)) {
  if (!error.empty()) {
    failed_ = true;
    reason_ = std::move(error);
    closed_ = true;
  }
}

RunLog::~RunLog() { Close(); }

std::unique_ptr<RunLog> RunLog::Create(const fs::path& folder, const RunLogHeader& header,
                                       std::chrono::system_clock::time_point started) {
  if (folder.empty()) return std::unique_ptr<RunLog>(new RunLog({}, texts::kNoStateFolder));
  std::uint32_t code = 0;
  platform::PathRefusal refused;
  if (!platform::MakePrivateFolders(folder, code, &refused)) {
    const bool isRefusal = refused.kind != platform::PathRefusal::Kind::kNone;
    std::unique_ptr<RunLog> log(new RunLog(folder, isRefusal ? RefusalText(refused) : platform::FileErrorText(code)));
    log->refused_ = isRefusal;
    return log;
  }
  KeepStateFolderPrivate(folder);

  // Always a file made now, never one under a name that exists: a link planted there would
  // have the log written over its target, a FIFO would hang the run. A name taken (a
  // planted one, or two runs in one millisecond of one process) moves on a millisecond.
  // Every byte goes through the handle made here: the name is never opened again.
  fs::path path;
  platform::StateFile created;
  for (int tries = 0; tries < 1000 && !created.Valid(); ++tries) {
    const auto when = started + std::chrono::milliseconds(tries);
    const auto sinceEpoch = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch());
    const std::tm local = LocalFields(std::chrono::system_clock::to_time_t(when));
    path = folder / FileName(local, static_cast<int>(sinceEpoch.count() % 1000), ProcessId());
    created = platform::StateFile::CreateNew(path);
    if (!created.Valid() && !created.NameTaken()) break;
  }
  std::unique_ptr<RunLog> log(new RunLog(path, {}));
  if (!created.Valid()) {
    std::lock_guard<std::mutex> lock(log->mutex_);
    const bool isRefusal = created.Refused().kind != platform::PathRefusal::Kind::kNone;
    log->refused_ = isRefusal;
    log->Fail(isRefusal             ? RefusalText(created.Refused())
              : created.NameTaken() ? std::string(texts::kRunLogNoFreeName)
                                    : platform::FileErrorText(created.Error()));
    return log;
  }
  log->file_ = std::move(created);
  // The summary is known only at the end: its place is kept now, saying so until then.
  log->summaryBytes_ = header.summaryBytes;
  log->manyPinpads_ = header.frontEnd == kFrontEndBench;
  {
    std::lock_guard<std::mutex> lock(log->mutex_);
    log->WriteSummary();
  }
  log->Line(header.program + " " + ProgramVersion() + texts::kRunLogTitle);
  log->Line(texts::kRunLogStart + header.startTime);
  log->Line(texts::kRunLogFrontEnd + header.frontEnd);
  log->Line(texts::kRunLogMachine + text::Escaped(header.machine));
  log->Line(texts::kRunLogPackage + std::to_string(header.package.size) + texts::kRunLogPackageBytes +
            header.package.sha256 + (header.package.standIn ? texts::kRunLogPackageStandIn : ""));
  Rotate(folder, path);
  return log;
}

// Lines end as the rest of the file's; the block is filled with blanks to its size, ending
// in a newline, so that the header after it stays where it was.
void RunLog::WriteSummary() {
  if (closed_ || summaryBytes_ == 0) return;
  std::string block = summary_.empty() ? std::string(texts::kSummaryPending) + std::string(kNewline) : summary_;
  const std::string more =
      std::string(manyPinpads_ ? texts::kSummaryMore : texts::kSummaryMoreOfOne) + std::string(kNewline);
  if (block.size() + kNewline.size() > summaryBytes_) {
    // The lines that fit whole, the first that does not cut with "…" to what is left, and
    // the line that says the rest is below.
    std::string kept;
    for (std::size_t start = 0; start < block.size();) {
      const std::size_t end = block.find('\n', start) + 1;  // every line of the block ends in one
      const std::string_view line = std::string_view(block).substr(start, end - start);
      if (kept.size() + line.size() + more.size() + kNewline.size() > summaryBytes_) {
        const std::size_t used = kept.size() + kNewline.size() + more.size() + kNewline.size();
        if (used < summaryBytes_)
          kept += text::CutToBytes(line.substr(0, line.size() - kNewline.size()), summaryBytes_ - used) +
                  std::string(kNewline);
        break;
      }
      kept.append(line);
      start = end;
    }
    block = kept + (kept.size() + more.size() + kNewline.size() <= summaryBytes_ ? more : std::string());
  }
  summaryShown_ = summary_.empty() ? std::string() : block;
  if (block.size() + kNewline.size() <= summaryBytes_)
    block += std::string(summaryBytes_ - block.size() - kNewline.size(), ' ') + std::string(kNewline);
  block.resize(summaryBytes_, ' ');
  const bool first = written_ == 0;
  if (!file_.WriteAt(0, block)) return Fail(platform::FileErrorText(file_.Error()));
  if (first) written_ = onDisk_ = block.size();
}

void RunLog::AddSummary(std::string_view text) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_) return;
  if (summary_.empty()) summary_ = std::string(texts::kSummaryTitle) + std::string(kNewline);
  summary_ += FileLines(text);
  WriteSummary();
}

void RunLog::Fail(std::string reason) {
  if (failed_) return;
  failed_ = true;
  reason_ = std::move(reason);
  closed_ = true;
  pending_.clear();
  file_.Close();
}

void RunLog::Write(std::string_view text) {
  pending_.append(text);
  written_ += text.size();
  if (pending_.size() >= kPendingBytes) Flush();
}

void RunLog::Flush() {
  if (closed_ || pending_.empty()) return;
  if (!file_.WriteAt(onDisk_, pending_)) return Fail(platform::FileErrorText(file_.Error()));
  onDisk_ += pending_.size();
  pending_.clear();
}

void RunLog::Line(std::string_view text) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_ || linesCut_) return;
  const std::string lines = FileLines(text);
  const std::string cut = std::string(texts::kRunLogCut) + std::string(kNewline);
  if (written_ + lines.size() + cut.size() > kMaxBytes) {
    linesCut_ = true;
    Write(cut);
  } else {
    Write(lines);
  }
  // A crash, a power cut or a killed program keeps every line written so far.
  Flush();
}

void RunLog::Trace(std::string_view line) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_ || traceCut_) return;
  // The trace is written, not flushed, line by line: the log's next line flushes it.
  if (written_ + line.size() + kNewline.size() > kMaxBytes - kReservedForLinesBytes) {
    // Reached at 2,097,152 - 131,072 = 1,966,080 bytes, log lines included. Only traceCut_ is set,
    // so Line goes on into the reserve.
    traceCut_ = true;
    Write(std::string(texts::kRunLogTraceCut) + std::string(kNewline));
    return;
  }
  Write(std::string(line) + std::string(kNewline));
}

bool RunLog::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_) return !failed_;
  Flush();
  if (closed_) return false;
  CloseUpSummary();
  closed_ = true;
  // The name may go now (a test's clean-up, the rotation of a later run).
  if (!file_.Close()) {
    failed_ = true;
    reason_ = platform::FileErrorText(file_.Error());
  }
  return !failed_;
}

// The run reached its end: the blanks kept for the summary go, and the header follows it at
// once. Nothing is lost if this fails: the file stays as it was, summary and blanks.
void RunLog::CloseUpSummary() {
  if (summaryBytes_ == 0 || written_ < summaryBytes_) return;
  // A log never grows past its limit (a few MB), so what follows the summary fits a size_t on
  // a 32-bit system too.
  const std::optional<std::string> rest =
      file_.ReadAt(summaryBytes_, static_cast<std::size_t>(written_ - summaryBytes_));
  if (!rest || rest->size() + summaryBytes_ != written_) return;
  // A run that ends with no summary (nothing was run) has none: the file opens with its header.
  const std::string whole = summaryShown_ + *rest;
  if (summaryShown_.size() > summaryBytes_ || !file_.WriteAt(0, whole)) return;
  file_.CutTo(whole.size());
}

bool RunLog::Failed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return failed_;
}

std::optional<std::string> RunLog::TakeFailure() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!failed_ || failureTaken_) return std::nullopt;
  failureTaken_ = true;
  const auto where = path_.u8string();
  std::string line = texts::kRunLogNotWritten;
  if (!where.empty()) line += texts::kRunLogIn + text::Escaped(std::string(where.begin(), where.end()));
  return line + ": " + reason_;
}

std::string RunLog::PathText() const {
  const auto path = path_.u8string();
  return text::Escaped(std::string(path.begin(), path.end()));
}

}  // namespace app
