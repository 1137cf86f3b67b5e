#include "app/evidence/run_log.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <vector>

#include "app/evidence/state_folder.h"
#include "app/flow/record.h"
#include "resources/texts.h"
#include "text/escape.h"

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

std::string SystemReason(int error) {
  return error != 0 ? std::generic_category().message(error) : std::string("erro de escrita");
}

// Removes the oldest of our files beyond the number kept. A file that will not go is left:
// the next run tries again.
void Rotate(const fs::path& folder) {
  std::error_code error;
  std::vector<std::string> names;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (RunLog::IsRunLogName(name)) names.push_back(name);
  }
  if (names.size() <= RunLog::kKeptRuns) return;
  // The names begin with the start time, fixed width: their order is the runs' order.
  std::sort(names.begin(), names.end());
  for (std::size_t i = 0; i + RunLog::kKeptRuns < names.size(); ++i) fs::remove(folder / names[i], error);
}

}  // namespace

fs::path DefaultRunLogFolder() {
  const fs::path folder = StateFolder();
  return folder.empty() ? folder : folder / "runs";
}

std::string RunLog::FileName(const std::tm& local, int milliseconds, long processId) {
  char text[96];
  std::snprintf(text, sizeof text, "%04d%02d%02d-%02d%02d%02d-%03d-%ld", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, milliseconds, processId);
  return std::string(kPrefix) + text + std::string(kSuffix);
}

bool RunLog::IsRunLogName(const std::string& name) {
  // pinpadfix-AAAAMMDD-HHMMSS-mmm-PID.txt
  if (name.size() < kPrefix.size() + 21 + kSuffix.size() || name.rfind(kPrefix, 0) != 0 ||
      name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0)
    return false;
  const std::string stem = name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
  for (std::size_t i = 0; i < stem.size(); ++i) {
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
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return std::unique_ptr<RunLog>(new RunLog(folder, error.message()));

  // A name already taken (two runs in one millisecond of one process) moves on a millisecond.
  fs::path path;
  for (int tries = 0; tries < 1000; ++tries) {
    const auto when = started + std::chrono::milliseconds(tries);
    const auto sinceEpoch = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch());
    const std::tm local = LocalFields(std::chrono::system_clock::to_time_t(when));
    path = folder / FileName(local, static_cast<int>(sinceEpoch.count() % 1000), ProcessId());
    if (!fs::exists(path, error)) break;
  }
  std::unique_ptr<RunLog> log(new RunLog(path, {}));
  errno = 0;
  log->out_.open(path, std::ios::binary | std::ios::out | std::ios::trunc);
  if (!log->out_.is_open()) {
    const int reason = errno;
    std::lock_guard<std::mutex> lock(log->mutex_);
    log->Fail(SystemReason(reason));
    return log;
  }
  log->Line(header.program + " " + ProgramVersion() + texts::kRunLogTitle);
  log->Line(texts::kRunLogStart + header.startTime);
  log->Line(texts::kRunLogFrontEnd + header.frontEnd);
  log->Line(texts::kRunLogMachine + text::Escaped(header.machine));
  log->Line(texts::kRunLogPackage + std::to_string(header.package.size) + texts::kRunLogPackageBytes +
            header.package.sha256 + (header.package.standIn ? texts::kRunLogPackageStandIn : ""));
  Rotate(folder);
  return log;
}

void RunLog::Fail(std::string reason) {
  if (failed_) return;
  failed_ = true;
  reason_ = std::move(reason);
  closed_ = true;
  out_.close();
}

void RunLog::Write(std::string_view text) {
  errno = 0;
  out_.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (!out_) return Fail(SystemReason(errno));
  written_ += text.size();
}

void RunLog::Line(std::string_view text) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_ || linesCut_) return;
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
  const std::string cut = std::string(texts::kRunLogCut) + std::string(kNewline);
  if (written_ + lines.size() + cut.size() > kMaxBytes) {
    linesCut_ = true;
    Write(cut);
  } else {
    Write(lines);
  }
  // A crash, a power cut or a killed program keeps every line written so far.
  if (!failed_) {
    errno = 0;
    out_.flush();
    if (!out_) Fail(SystemReason(errno));
  }
}

void RunLog::Trace(std::string_view line) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_ || traceCut_) return;
  // The trace is written, not flushed, line by line: the log's next line flushes it.
  if (written_ + line.size() + kNewline.size() > kMaxBytes - kReservedForLinesBytes) {
    traceCut_ = true;
    Write(std::string(texts::kRunLogTraceCut) + std::string(kNewline));
    return;
  }
  Write(std::string(line) + std::string(kNewline));
}

bool RunLog::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_) return !failed_;
  closed_ = true;
  errno = 0;
  out_.flush();
  const int flushError = out_ ? 0 : errno;
  out_.close();
  if (!out_) {
    failed_ = true;
    reason_ = SystemReason(flushError != 0 ? flushError : errno);
  }
  return !failed_;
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
