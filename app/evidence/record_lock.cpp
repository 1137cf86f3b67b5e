#include "app/evidence/record_lock.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "app/evidence/state_folder.h"
#include "resources/texts.h"

namespace app {

namespace {

// Often enough that a lock let go is taken at once, seldom enough to cost nothing.
constexpr std::chrono::milliseconds kLockPollMs{50};

}  // namespace

std::string LockFileName(const std::string& path) { return path + LockedAppend::kLockSuffix; }

namespace {

// The file at path opened for appending, checked a regular file; empty with error set when not.
std::optional<platform::StateFile> OpenChecked(const std::string& path, std::string& error) {
  platform::StateFile file = platform::StateFile::OpenForAppend(std::filesystem::path(path));
  if (!file.Valid()) {
    error = file.Refused().kind != platform::PathRefusal::Kind::kNone ? RefusalText(file.Refused())
            : file.IsLink()                                           ? texts::kStateFileIsLink
                                                                      : platform::FileErrorText(file.Error());
    return std::nullopt;
  }
  // A FIFO opened without blocking would block the first write, or take the line away to
  // whoever reads it; a device or a file of the kernel's is no record either.
  if (!file.IsRegularFile()) {
    error = texts::kStateFileNotRegular;
    return std::nullopt;
  }
  return file;
}

}  // namespace

std::unique_ptr<LockedAppend> LockedAppend::Open(const std::string& path, std::string& error, const Awaiting& awaiting,
                                                 std::uint32_t waitMs, const StopCount& stops) {
  std::optional<platform::StateFile> file = OpenChecked(path, error);
  if (!file) return nullptr;
  // The lock is the lock file's: a lock on the record itself may be taken by anyone who may
  // read it, and held against every writer. The lock file is this user's alone.
  const std::string lockName = LockFileName(path);
  std::optional<platform::StateFile> lock = OpenChecked(lockName, error);
  if (!lock) return nullptr;
  if (!lock->IsPrivate()) {
    error = RefusalText(platform::PathRefusal{platform::PathRefusal::Kind::kNotPrivate, lockName});
    return nullptr;
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  const int stopsBefore = stops ? stops() : 0;
  bool said = false;
  for (;;) {
    const platform::StateFile::Lock taken = lock->TryLockWhole();
    if (taken == platform::StateFile::Lock::kTaken) break;
    if (taken == platform::StateFile::Lock::kFailed) {
      error = platform::FileErrorText(lock->Error());
      return nullptr;
    }
    if (std::chrono::steady_clock::now() >= until) {
      error = texts::kRecordLockTimedOut;
      return nullptr;
    }
    if (stops && stops() != stopsBefore) {
      error = texts::kRecordLockStopped;
      return nullptr;
    }
    if (!said && awaiting) awaiting(texts::kRecordLockAwaited + path + texts::kRecordLockAwaitedAfter);
    said = true;
    std::this_thread::sleep_for(kLockPollMs);
  }
  return std::unique_ptr<LockedAppend>(new LockedAppend(std::move(*file), std::move(*lock)));
}

bool LockedAppend::Write(std::string_view bytes) {
  const auto fail = [this](std::string reason) {
    failed_ = true;
    reason_ = std::move(reason);
    return false;
  };
  if (!file_.Valid()) return fail(texts::kRecordAppendFailed);
  const std::optional<std::uint64_t> before = file_.Size();
  if (!before) return fail(platform::FileErrorText(file_.Error()));
  // A line cut short by an earlier crash or a program that does not end its lines: the new
  // line starts on a line of its own, and the broken one stays broken alone.
  std::string whole;
  if (*before > 0) {
    const std::optional<char> last = file_.ByteAt(*before - 1);
    if (!last) return fail(platform::FileErrorText(file_.Error()));
    if (*last != '\n') whole = "\n";
  }
  whole.append(bytes);
  const std::int64_t written = file_.WriteOnce(whole);
  if (written == static_cast<std::int64_t>(whole.size())) return true;
  const std::string reason = written < 0
                                 ? platform::FileErrorText(file_.Error())
                                 : texts::kRecordShortWrite + std::to_string(written) + texts::kRecordShortWriteOf +
                                       std::to_string(whole.size()) + texts::kRecordShortWriteBytes;
  // Part of a line would glue the next run's line onto it: it goes, whatever the system
  // said of it.
  const std::optional<std::uint64_t> after = file_.Size();
  if (!after || *after != *before) file_.CutTo(*before);
  return fail(reason);
}

bool LockedAppend::Close() {
  const bool closed = file_.Close();
  // The lock goes last: the line is in the file before another writer may look at its end.
  lock_.Close();
  if (!closed && !failed_) {
    failed_ = true;
    reason_ = platform::FileErrorText(file_.Error());
  }
  return !failed_;
}

LockedAppend::~LockedAppend() { Close(); }

}  // namespace app
