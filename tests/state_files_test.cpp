// The run logs and the record file as real files in a temporary folder, against what a
// hostile or clumsy disk puts under their names: links, FIFOs, another program's lock, a disk
// that fills up. Nothing is written through a link or hangs on a FIFO, a lock is awaited for
// a bounded time with a line saying so, a record line is whole or absent, and rotation never
// removes a log that may still be in use.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "app/cli/cli.h"
#include "app/cli/terminal/exit_codes.h"
#include "app/evidence/record_file.h"
#include "app/evidence/record_lock.h"
#include "app/evidence/run_log.h"
#include "app/evidence/state_folder.h"
#include "resources/texts.h"
#include "sim/pinpad_device.h"
#include "sim/sim_platform.h"
#include "tests/scratch.h"
#include "tests/build_paths.h"
#include "tests/child_process.h"
#include "tests/file_size_limit.h"
#include "tests/lock_holder.h"
#include "tests/record_lines.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using testing_scratch::Scratch;

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

unsigned Mode(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

bool IsFifo(const fs::path& path) { return fs::symlink_status(path).type() == fs::file_type::fifo; }

// Runs what may hang on a FIFO on a thread of its own; after limit it fails the test and
// opens the FIFO's other end so that the thread ends.
template <typename Result>
Result WithoutHanging(std::function<Result()> work, const std::vector<fs::path>& fifos,
                      std::chrono::seconds limit = std::chrono::seconds(10)) {
  std::packaged_task<Result()> task(std::move(work));
  std::future<Result> done = task.get_future();
  std::thread worker(std::move(task));
  if (done.wait_for(limit) != std::future_status::ready) {
    ADD_FAILURE() << "hung on a FIFO";
    for (const fs::path& fifo : fifos) {
      const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
      const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      done.wait_for(std::chrono::seconds(1));
      if (reader >= 0) ::close(reader);
      if (writer >= 0) ::close(writer);
    }
  }
  worker.join();
  return done.get();
}

app::RunLogHeader Header() {
  return {"pinpadfix-cli", app::kFrontEndTerminal, "2026-12-15T10:00:00-03:00", "PDV07", {}};
}

std::tm LocalFields(std::chrono::system_clock::time_point when) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  localtime_r(&t, &local);
  return local;
}

// The name a run log of this process started at when (to the millisecond) gets first.
std::string RunLogNameAt(std::chrono::system_clock::time_point when) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count() % 1000;
  return app::RunLog::FileName(LocalFields(when), static_cast<int>(ms), static_cast<long>(::getpid()));
}

// ---- The run log's file: made new, never through what stands under its name ------------------

TEST(RunLogCreation, NamesTakenByALinkAFifoOrAFileAreSkippedAndLeftAsTheyWere) {
  Scratch scratch;
  const fs::path folder = scratch.Dir() / "state" / "runs";
  fs::create_directories(folder);
  const fs::path outside = scratch.Dir() / "outside.txt";
  std::ofstream(outside) << "não é do programa\n";
  const auto started = std::chrono::system_clock::from_time_t(1797346800) + std::chrono::milliseconds(250);
  // The first four names the run would take, each already taken by something planted.
  struct Planted {
    const char* what;
    std::function<void(const fs::path&)> plant;
    std::function<void(const fs::path&)> check;
  };
  const std::vector<Planted> planted = {
      {"a link to a file outside the folder", [&](const fs::path& at) { fs::create_symlink(outside, at); },
       [&](const fs::path& at) {
         EXPECT_TRUE(fs::is_symlink(at));
         EXPECT_EQ(Read(outside), "não é do programa\n") << "written through the link";
       }},
      {"a link to nowhere", [&](const fs::path& at) { fs::create_symlink(scratch.Dir() / "nowhere.txt", at); },
       [&](const fs::path& at) {
         EXPECT_TRUE(fs::is_symlink(at));
         EXPECT_FALSE(fs::exists(scratch.Dir() / "nowhere.txt")) << "created through the link";
       }},
      {"a FIFO", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); },
       [](const fs::path& at) { EXPECT_TRUE(IsFifo(at)); }},
      {"a file of another run", [](const fs::path& at) { std::ofstream(at) << "outra execução\n"; },
       [](const fs::path& at) { EXPECT_EQ(Read(at), "outra execução\n") << "truncated"; }},
  };
  std::vector<fs::path> names;
  std::vector<fs::path> fifos;
  for (std::size_t i = 0; i < planted.size(); ++i) {
    names.push_back(folder / RunLogNameAt(started + std::chrono::milliseconds(i)));
    planted[i].plant(names.back());
    if (IsFifo(names.back())) fifos.push_back(names.back());
  }

  std::unique_ptr<app::RunLog> log = WithoutHanging<std::unique_ptr<app::RunLog>>(
      [&] { return app::RunLog::Create(folder, Header(), started); }, fifos);
  ASSERT_FALSE(log->Failed()) << *log->TakeFailure();
  log->Line("linha da execução");
  ASSERT_TRUE(log->Close());
  const fs::path made = log->PathText();
  EXPECT_EQ(made, folder / RunLogNameAt(started + std::chrono::milliseconds(planted.size())));
  EXPECT_EQ(fs::symlink_status(made).type(), fs::file_type::regular);
  EXPECT_EQ(Mode(made), 0600u);
  EXPECT_NE(Read(made).find("linha da execução"), std::string::npos);
  for (std::size_t i = 0; i < planted.size(); ++i) {
    SCOPED_TRACE(planted[i].what);
    planted[i].check(names[i]);
  }
}

TEST(RunLogCreation, TheFoldersItMakesAreTheUsersAlone) {
  Scratch scratch;
  const fs::path folder = scratch.Dir() / "state" / "pinpadfix" / "runs";
  const auto log = app::RunLog::Create(folder, Header());
  ASSERT_FALSE(log->Failed());
  for (const fs::path& made : {scratch.Dir() / "state", scratch.Dir() / "state" / "pinpadfix", folder})
    EXPECT_EQ(Mode(made), 0700u) << made;
  EXPECT_EQ(Mode(log->PathText()), 0600u);
}

// State folders an older version made readable to all are closed at their next use; a
// folder the technician named is left as it is.
TEST(RunLogCreation, TheStateFoldersAlreadyThereAreClosedAndANamedOneIsLeft) {
  Scratch scratch;
  const fs::path state = scratch.Dir() / "state";
  const fs::path mine = scratch.Dir() / "mine";
  for (const fs::path& folder : {state / "pinpadfix" / "runs", mine}) {
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms(0755));
  }
  fs::permissions(state / "pinpadfix", fs::perms(0755));
  const char* const old = std::getenv("XDG_STATE_HOME");
  const std::string saved = old != nullptr ? old : "";
  ::setenv("XDG_STATE_HOME", state.c_str(), 1);
  const auto log = app::RunLog::Create(app::DefaultRunLogFolder(), Header());
  const auto named = app::RunLog::Create(mine, Header());
  std::string error;
  const auto record = app::RecordFile::Open(app::DefaultRecordPath(), error);
  if (old != nullptr) {
    ::setenv("XDG_STATE_HOME", saved.c_str(), 1);
  } else {
    ::unsetenv("XDG_STATE_HOME");
  }
  ASSERT_FALSE(log->Failed());
  ASSERT_FALSE(named->Failed());
  ASSERT_NE(record, nullptr) << error;
  EXPECT_EQ(Mode(state / "pinpadfix"), 0700u);
  EXPECT_EQ(Mode(state / "pinpadfix" / "runs"), 0700u);
  EXPECT_EQ(Mode(mine), 0755u);
  EXPECT_EQ(Mode(state), 0755u) << "the folder above the program's own is the user's business";
}

// ---- Rotation: by when the files were written, never a live one ------------------------------

TEST(RunLogRotation, KeepsTheNewestWrittenAndNeverTheCurrentOrALiveOne) {
  using namespace std::chrono_literals;
  const auto now = std::chrono::system_clock::now();
  const auto fileNow = fs::file_time_type::clock::now();
  struct Case {
    const char* what;
    std::chrono::system_clock::duration namedAt;  // the planted names' time, from now
    fs::file_time_type::duration writtenAt;       // the planted files' last write, from now
    fs::file_time_type::duration writtenStep;     // between one planted file and the next
    int planted;
    int removed;  // the planted files rotation removes, those written longest ago
  };
  const Case cases[] = {
      // Files of a clock set a year ahead look newest by name; the run just made stays.
      {"names dated a year ahead", 365 * 24h, -3h, 1min, 50, 1},
      {"names of last year, written in order", -365 * 24h, -3h, 1min, 55, 6},
      // A burst of runs (a second program started over and over): all may still be going.
      {"all written in the last minutes", 0s, -9min, 1s, 70, 0},
      // This run's clock is a year behind the files': its own file looks oldest.
      {"written a year after this run's clock", 0s, 365 * 24h, 1min, 60, 0},
      // Of the eleven beyond the newest, the six written over ten minutes ago go.
      {"old and live together", -24h, -655s, 10s, 60, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scratch scratch;
    std::vector<fs::path> planted;
    for (int i = 0; i < c.planted; ++i) {
      // Other processes' names, so none is the new run's.
      const auto named = now + c.namedAt + std::chrono::seconds(i);
      const fs::path path = scratch.Dir() / app::RunLog::FileName(LocalFields(named), 0, 900000 + i);
      std::ofstream(path) << "execução " << i << "\n";
      fs::last_write_time(path, fileNow + c.writtenAt + i * c.writtenStep);
      planted.push_back(path);
    }
    const auto log = app::RunLog::Create(scratch.Dir(), Header(), now);
    ASSERT_FALSE(log->Failed());
    EXPECT_TRUE(fs::exists(log->PathText())) << "the run's own log removed";
    for (std::size_t i = 0; i < planted.size(); ++i)
      EXPECT_EQ(fs::exists(planted[i]), static_cast<int>(i) >= c.removed) << "planted file " << i << " (by age)";
  }
}

// ---- The record file: never through a link, never a FIFO -----------------------------------

TEST(RecordFileOpen, ALinkOrAFifoAtItsNameIsRefusedAtOnceAndLeftAsItWas) {
  Scratch scratch;
  const fs::path outside = scratch.Dir() / "outside.jsonl";
  std::ofstream(outside) << "{\"de\":\"outro\"}\n";
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> plant;
    std::string reason;
  };
  const Case cases[] = {
      {"a link to a file", [&](const fs::path& at) { fs::create_symlink(outside, at); }, texts::kStateFileIsLink},
      {"a link to nowhere", [&](const fs::path& at) { fs::create_symlink(scratch.Dir() / "nowhere.jsonl", at); },
       texts::kStateFileIsLink},
      {"a FIFO", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }, texts::kStateFileNotRegular},
      {"a link to a FIFO",
       [&](const fs::path& at) {
         ASSERT_EQ(::mkfifo((scratch.Dir() / "fifo").c_str(), 0600), 0);
         fs::create_symlink(scratch.Dir() / "fifo", at);
       },
       texts::kStateFileIsLink},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path record = scratch.Dir() / ("corrections-" + std::to_string(++n) + ".jsonl");
    c.plant(record);
    const fs::file_type before = fs::symlink_status(record).type();
    std::vector<fs::path> fifos;
    for (const fs::path& p : {record, scratch.Dir() / "fifo"})
      if (fs::exists(p) && fs::status(p).type() == fs::file_type::fifo) fifos.push_back(p);
    std::string error;
    const std::unique_ptr<app::RecordFile> opened = WithoutHanging<std::unique_ptr<app::RecordFile>>(
        [&] { return app::RecordFile::Open(record.string(), error); }, fifos);
    EXPECT_EQ(opened, nullptr);
    EXPECT_EQ(error, c.reason);
    EXPECT_EQ(fs::symlink_status(record).type(), before);
  }
  EXPECT_EQ(Read(outside), "{\"de\":\"outro\"}\n") << "appended through a link";
  EXPECT_FALSE(fs::exists(scratch.Dir() / "nowhere.jsonl"));
}

TEST(RecordFileOpen, MadeForTheUserAloneInFoldersOfTheUsersAlone) {
  Scratch scratch;
  const fs::path record = scratch.Dir() / "state" / "pinpadfix" / "corrections.jsonl";
  std::string error;
  ASSERT_NE(app::RecordFile::Open(record.string(), error), nullptr) << error;
  EXPECT_EQ(Mode(record), 0600u);
  EXPECT_EQ(Mode(scratch.Dir() / "state"), 0700u);
  EXPECT_EQ(Mode(scratch.Dir() / "state" / "pinpadfix"), 0700u);
}

// A bench that cannot open its record stops before any pinpad is touched, at once.
TEST(RecordFileOpen, TheBenchStopsBeforeAnyPinpadWhenTheRecordIsALinkOrAFifo) {
  Scratch scratch;
  const fs::path outside = scratch.Dir() / "outside.jsonl";
  std::ofstream(outside) << "";
  const fs::path link = scratch.Dir() / "link.jsonl";
  fs::create_symlink(outside, link);
  const fs::path fifo = scratch.Dir() / "fifo.jsonl";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string mode : {"--all", "--watch"}) {
    for (const fs::path& record : {link, fifo}) {
      SCOPED_TRACE(mode + " " + record.filename().string());
      platform::SimPlatform os;
      sim::PinpadDevice device;
      device.Config().turnaroundMs = 1;
      os.AddPort("COM1", &device);
      std::ostringstream out;
      std::ostringstream err;
      const int code = WithoutHanging<int>(
          [&] {
            return app::RunCli({mode, "--record", record.string(), "--no-run-log"}, os, app::CliStreams{out, err});
          },
          {fifo});
      EXPECT_EQ(code, app::kExitUsage);
      EXPECT_EQ(os.Opens("COM1"), 0u) << "a pinpad was touched";
      EXPECT_NE(err.str().find(record.string()), std::string::npos) << err.str();
    }
  }
  EXPECT_EQ(fs::file_size(outside), 0u);
}

// ---- The folders on the way: no link in any, none another user may change -----------------

// A record and a run log asked for below a folder laid out by a hostile or careless user: each
// is refused before anything is made or written there, the run stops before any pinpad, and
// the refusal names the folder and why.
TEST(StateFolders, ALinkOrAFolderOfAnotherUsersOnTheWayIsRefusedNamingIt) {
  Scratch scratch;
  const fs::path victim = scratch.Dir() / "root-only";
  fs::create_directories(victim);
  ::chmod(victim.c_str(), 0700);
  const bool root = ::geteuid() == 0;
  struct Case {
    const char* what;
    std::function<fs::path(const fs::path&)> lay;  // the folder asked for, below base
    platform::PathRefusal::Kind kind;
    std::function<fs::path(const fs::path&)> where;  // the folder refused
    bool needsRoot;
  };
  using Kind = platform::PathRefusal::Kind;
  const std::vector<Case> cases = {
      {"a link planted in a sticky folder",
       [&](const fs::path& base) {
         fs::create_directories(base / "shared");
         ::chmod((base / "shared").c_str(), 01777);
         fs::create_symlink(victim, base / "shared" / "bench");
         return base / "shared" / "bench" / "pinpadfix";
       },
       Kind::kLink, [](const fs::path& base) { return base / "shared" / "bench"; }, false},
      {"a folder every user may write in",
       [&](const fs::path& base) {
         fs::create_directories(base / "open" / "pinpadfix");
         ::chmod((base / "open").c_str(), 0777);
         return base / "open" / "pinpadfix";
       },
       Kind::kWritableByOthers, [](const fs::path& base) { return base / "open"; }, false},
      {"a link as the last folder",
       [&](const fs::path& base) {
         fs::create_symlink(victim, base / "state");
         return base / "state";
       },
       Kind::kLink, [](const fs::path& base) { return base / "state"; }, false},
      {"another user's state folder, open to all, with that user's record",
       [&](const fs::path& base) {
         const fs::path state = base / "home-of-nobody" / "pinpadfix";
         fs::create_directories(state);
         std::ofstream(state / "corrections.jsonl") << "";
         ::chmod((state / "corrections.jsonl").c_str(), 0666);
         for (const fs::path& p : {state / "corrections.jsonl", state, state.parent_path()})
           EXPECT_EQ(::chown(p.c_str(), 65534, 65534), 0);
         ::chmod(state.c_str(), 0777);
         return state;
       },
       Kind::kOtherOwner, [](const fs::path& base) { return base / "home-of-nobody"; }, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needsRoot && !root) {
      std::printf("skipped \"%s\": needs root to give a folder to another user\n", c.what);
      continue;
    }
    const fs::path base = scratch.Dir() / ("case-" + std::to_string(++n));
    fs::create_directories(base);
    const fs::path folder = c.lay(base);
    const std::string refusal = app::RefusalText(platform::PathRefusal{c.kind, c.where(base).string()});

    std::uint32_t code = 0;
    platform::PathRefusal refused;
    EXPECT_FALSE(platform::MakePrivateFolders(folder / "runs", code, &refused));
    EXPECT_EQ(refused.kind, c.kind);
    EXPECT_EQ(refused.where, c.where(base).string());

    std::string error;
    EXPECT_EQ(app::RecordFile::Open((folder / "corrections.jsonl").string(), error), nullptr);
    EXPECT_EQ(error, refusal);
    const std::unique_ptr<app::RunLog> log = app::RunLog::Create(folder / "runs", Header());
    EXPECT_TRUE(log->Refused());
    EXPECT_NE(log->TakeFailure().value_or("").find(refusal), std::string::npos);

    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--all", "--record", (folder / "corrections.jsonl").string(), "--no-run-log"},
          std::vector<std::string>{"--port", "COM1", "--run-log", (folder / "runs").string()}}) {
      platform::SimPlatform os;
      sim::PinpadDevice device;
      os.AddPort("COM1", &device);
      std::ostringstream out;
      std::ostringstream err;
      EXPECT_EQ(app::RunCli(args, os, app::CliStreams{out, err}), app::kExitUsage) << args[0];
      EXPECT_EQ(os.Opens("COM1"), 0u) << args[0] << ": a pinpad was touched";
      EXPECT_NE(err.str().find(refusal), std::string::npos) << err.str();
    }
  }
  EXPECT_TRUE(fs::is_empty(victim)) << "something was made through a link";
}

// The kernel's own files pass a regular file's fstat (/proc/PID/mem among them): they are no
// record.
TEST(StateFolders, AFileOfTheKernelsIsNoRecord) {
  const std::string mem = "/proc/" + std::to_string(::getpid()) + "/mem";
  if (!fs::exists(mem)) GTEST_SKIP() << "no /proc here";
  std::string error;
  EXPECT_EQ(app::LockedAppend::Open(mem, error, {}, 100), nullptr);
  EXPECT_EQ(error, texts::kStateFileNotRegular);
}

// Without /proc (hidden by a tmpfs, in a mount namespace of its own), a run log whose name is
// swapped for a link after it was made is still written only through the file it made.
TEST(StateFolders, ARunLogIsNeverReopenedByItsNameEvenWithoutProc) {
  Scratch scratch;
  const fs::path victim = scratch.Dir() / "victim.txt";
  std::ofstream(victim) << "intact\n";
  const fs::path runs = scratch.Dir() / "runs";
  const pid_t child = ::fork();
  if (child == 0) {
    // Only what a single-threaded child may do; the exit code tells what happened.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("none", "/proc", "tmpfs", 0, nullptr) != 0)
      ::_exit(77);
    const std::unique_ptr<app::RunLog> log = app::RunLog::Create(runs, Header());
    if (log->Failed()) ::_exit(2);
    const fs::path made = fs::directory_iterator(runs)->path();
    fs::rename(made, scratch.Dir() / "moved.txt");
    fs::create_symlink(victim, made);
    log->AddSummary("O pinpad em COM3 foi corrigido.");
    log->Line("uma linha");
    log->Close();
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount namespace to hide /proc in (needs root)";
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(Read(victim), "intact\n") << "written through the link";
  const std::string moved = Read(scratch.Dir() / "moved.txt");
  EXPECT_EQ(moved.rfind(texts::kSummaryTitle, 0), 0u) << moved;
  EXPECT_NE(moved.find("uma linha"), std::string::npos) << moved;
}

// ---- Locks only writers can take ------------------------------------------------------------

// A user who may only read the record holds a read lock on it: no writer waits for that. The
// lock file the writers share is the user's alone; the wait for another run's ends at a stop.
TEST(RecordLockWait, AReadersLockHoldsNoWriterAndAStopEndsTheWait) {
  Scratch scratch;
  const fs::path file = scratch.Dir() / "corrections.jsonl";
  std::ofstream(file) << "";
  testing_lock::LockHolder reader(file, testing_lock::LockHolder::Kind::kRead);
  ASSERT_TRUE(reader.Locked());
  std::string error;
  std::unique_ptr<app::LockedAppend> opened = app::LockedAppend::Open(file.string(), error, {}, 400);
  ASSERT_NE(opened, nullptr) << error;
  EXPECT_TRUE(opened->Write("linha\n"));
  EXPECT_TRUE(opened->Close());
  EXPECT_EQ(Read(file), "linha\n");
  EXPECT_EQ(Mode(app::LockFileName(file.string())), 0600u);

  // Another user's lock file, open to all, is no lock of ours.
  const fs::path shared = scratch.Dir() / "shared.jsonl";
  std::ofstream(app::LockFileName(shared.string())) << "";
  ::chmod(app::LockFileName(shared.string()).c_str(), 0666);
  EXPECT_EQ(app::LockedAppend::Open(shared.string(), error, {}, 100), nullptr);
  EXPECT_EQ(error, app::RefusalText(platform::PathRefusal{platform::PathRefusal::Kind::kNotPrivate,
                                                          app::LockFileName(shared.string())}));

  testing_lock::LockHolder other(app::LockFileName(file.string()));
  ASSERT_TRUE(other.Locked());
  const auto start = Clock::now();
  EXPECT_EQ(app::LockedAppend::Open(file.string(), error, {}, app::LockedAppend::kLockWaitMs,
                                    [&] { return Clock::now() - start > std::chrono::milliseconds(200) ? 1 : 0; }),
            nullptr);
  EXPECT_EQ(error, texts::kRecordLockStopped);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5)) << "the stop was not heeded";
}

// ---- Another program's lock: awaited at most kLockWaitMs, with one line ---------------------

TEST(RecordLockWait, AnotherProgramsLockIsAwaitedABoundedTimeWithOneLine) {
  Scratch scratch;
  const fs::path file = scratch.Dir() / "corrections.jsonl";
  // Another run of the program, which holds the lock file.
  testing_lock::LockHolder holder(app::LockFileName(file.string()));
  ASSERT_TRUE(holder.Locked());
  const std::string awaited = texts::kRecordLockAwaited + file.string() + texts::kRecordLockAwaitedAfter;

  // Held past the wait: refused, saying why, after the wait and not much later.
  std::vector<std::string> said;
  std::string error;
  const auto start = Clock::now();
  EXPECT_EQ(app::LockedAppend::Open(
                file.string(), error, [&](const std::string& line) { said.push_back(line); }, 400),
            nullptr);
  const auto waited = Clock::now() - start;
  EXPECT_EQ(error, texts::kRecordLockTimedOut);
  EXPECT_EQ(said, std::vector<std::string>{awaited});
  EXPECT_GE(waited, std::chrono::milliseconds(400));
  EXPECT_LT(waited, std::chrono::seconds(5)) << "a wait without end";

  // Let go during the wait: the line is written once the lock is had.
  said.clear();
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    holder.Release();
  });
  std::unique_ptr<app::LockedAppend> opened =
      app::LockedAppend::Open(file.string(), error, [&](const std::string& line) { said.push_back(line); });
  release.join();
  ASSERT_NE(opened, nullptr) << error;
  EXPECT_TRUE(opened->Write("linha\n"));
  EXPECT_TRUE(opened->Close());
  EXPECT_EQ(said, std::vector<std::string>{awaited});
  EXPECT_EQ(Read(file), "linha\n");
}

// ---- Record lines whole or absent -----------------------------------------------------------

app::CorrectionRecord Sample(const std::string& port, std::size_t blockBytes) {
  app::CorrectionRecord r;
  r.port = port;
  r.identityBlock.assign(blockBytes, port[0]);
  r.outcome = "falha na carga";
  r.failureText = "Não foi possível atualizar o pinpad.";
  return r;
}

TEST(RecordLines, ALastLineWithoutItsNewlineGetsOneBeforeTheNext) {
  Scratch scratch;
  const fs::path file = scratch.Dir() / "corrections.jsonl";
  std::ofstream(file, std::ios::binary) << "{\"porta\":\"A\",\"identificacao\":\"AAAA\"}\n{\"porta\":\"B\",\"falh";
  std::string error;
  const auto record = app::RecordFile::Open(file.string(), error);
  ASSERT_NE(record, nullptr) << error;
  ASSERT_TRUE(record->Append(Sample("C", 10)));
  ASSERT_TRUE(record->Append(Sample("D", 10)));
  const std::vector<std::string> lines = Lines(Read(file));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1], "{\"porta\":\"B\",\"falh") << "the cut line stays alone";
  EXPECT_EQ(testing_record::CountRecords(file.string()),
            (std::map<std::string, int>{{"A:4", 1}, {"broken", 1}, {"C:10", 1}, {"D:10", 1}}));
}

TEST(RecordLines, ALineTheDiskTakesOnlyInPartIsTakenBackWhole) {
  struct Case {
    const char* what;
    std::uintmax_t room;  // bytes the disk takes past the file's size
    bool unendedLine;     // the file's last line has no newline
  };
  const Case cases[] = {
      {"half a line fits", 300, false},
      {"no byte fits", 0, false},
      {"the newline fits and nothing more", 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scratch scratch;
    const fs::path file = scratch.Dir() / "corrections.jsonl";
    std::string error;
    const auto record = app::RecordFile::Open(file.string(), error);
    ASSERT_NE(record, nullptr) << error;
    ASSERT_TRUE(record->Append(Sample("A", 100)));
    if (c.unendedLine) std::ofstream(file, std::ios::binary | std::ios::app) << "{\"porta\":\"B\"";
    const std::string before = Read(file);
    std::string reason;
    bool written = true;
    {
      testing_disk::FileSizeLimit limit(before.size() + c.room);
      written = record->Append(Sample("C", 1000), &reason);
    }
    EXPECT_FALSE(written);
    EXPECT_FALSE(reason.empty());
    EXPECT_EQ(Read(file), before) << "a part of the line stayed";
    // The next run's line lands whole on a line of its own.
    ASSERT_TRUE(record->Append(Sample("D", 10)));
    std::map<std::string, int> expected{{"A:100", 1}, {"D:10", 1}};
    if (c.unendedLine) expected["broken"] = 1;
    EXPECT_EQ(testing_record::CountRecords(file.string()), expected);
  }
}

// A real full disk: a small tmpfs mounted in a mount namespace of its own (root only).
TEST(RecordLines, OnAFullTmpfsEveryLineIsWholeAndTheFailureNamed) {
  Scratch scratch;
  const fs::path disk = scratch.Dir() / "disk";
  fs::create_directories(disk);
  const fs::path copy = scratch.Dir() / "copy.jsonl";
  const std::string file = (disk / "corrections.jsonl").string();
  const std::string helper = RECORD_APPEND_HELPER;
  // 64 KiB: some twenty 3,000-byte lines fit, the next does not. Then the disk grows (room
  // made) and the next run appends.
  const std::string script = "mount -t tmpfs -o size=64k tmpfs '" + disk.string() + "' || exit 77; '" + helper + "' '" +
                             file + "' A 100 3000; echo \"first=$?\"; mount -o remount,size=128k '" + disk.string() +
                             "'; '" + helper + "' '" + file + "' B 1 10; echo \"second=$?\"; cp '" + file + "' '" +
                             copy.string() + "'";
  testing_process::Child child({"/usr/bin/unshare", "-m", "/bin/sh", "-c", script}, true);
  ASSERT_TRUE(child.Started());
  child.ReadUntil(Clock::now() + testing_process::kHangGuard);
  const int code = child.Wait();
  if (code == 77 || child.err.find("unshare") != std::string::npos)
    GTEST_SKIP() << "no tmpfs can be mounted here: " << child.err;
  ASSERT_EQ(code, 0) << child.out << child.err;
  EXPECT_NE(child.out.find("first=1"), std::string::npos) << "the full disk was not reported: " << child.out;
  EXPECT_NE(child.out.find("second=0"), std::string::npos) << child.out << child.err;
  EXPECT_NE(child.err.find(file), std::string::npos) << child.err;
  const std::map<std::string, int> counts = testing_record::CountRecords(copy.string());
  EXPECT_EQ(counts.count("broken"), 0u) << Read(copy).substr(0, 200);
  EXPECT_EQ(counts.at("B:10"), 1);
  EXPECT_GT(counts.at("A:3000"), 10);
  EXPECT_LT(counts.at("A:3000"), 100);
}

// The bench's run with a record line the disk would not take: said on the terminal and in
// the run log naming the file and the reason, and the closing table marks the pinpad.
TEST(RecordLines, ALineNotWrittenIsSaidEverywhereAndMarkedInTheBenchTable) {
  Scratch scratch;
  const fs::path record = scratch.Dir() / "corrections.jsonl";
  // Larger than any run log may grow, so that the limit below reaches only the record.
  const std::string earlier = std::string(3 * 1024 * 1024 - 1, ' ') + "\n";
  std::ofstream(record, std::ios::binary) << earlier;
  const fs::path logs = scratch.Dir() / "runs";
  platform::SimPlatform os;
  sim::PinpadDevice device;
  device.Config().turnaroundMs = 1;
  os.AddPort("COM1", &device);
  std::ostringstream out;
  std::ostringstream err;
  int code = 0;
  {
    testing_disk::FileSizeLimit limit(earlier.size() + 50);
    code =
        app::RunCli({"--all", "--record", record.string(), "--run-log", logs.string()}, os, app::CliStreams{out, err});
  }
  EXPECT_EQ(code, app::kExitCorrected) << err.str();
  EXPECT_EQ(fs::file_size(record), earlier.size()) << "part of a line stayed";
  const std::string said = texts::kRecordNotWritten + record.string() + ": " + texts::kRecordShortWrite;
  EXPECT_NE(err.str().find(said), std::string::npos) << err.str();
  ASSERT_EQ(std::distance(fs::directory_iterator(logs), fs::directory_iterator()), 1);
  const std::string log = Read(fs::directory_iterator(logs)->path());
  EXPECT_NE(log.find(said), std::string::npos) << log;
  // The mark stands on the line below the pinpad's row.
  bool marked = false;
  const std::vector<std::string> lines = Lines(out.str());
  for (std::size_t i = 0; i + 1 < lines.size(); ++i)
    if (lines[i].rfind("COM1", 0) == 0) marked = lines[i + 1].find(texts::kRecordNotWrittenMark) != std::string::npos;
  EXPECT_TRUE(marked) << out.str();
}

}  // namespace
