// The bench against a record file another program keeps locked: it waits at most
// LockedAppend::kLockWaitMs, saying what it waits for, and then stops before any pinpad is
// touched; a lock let go during the wait lets the bench go on. Real seconds: the wait is for
// another process, not for the pinpad.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>

#include "app/cli/cli.h"
#include "app/cli/terminal/exit_codes.h"
#include "app/evidence/record_lock.h"
#include "resources/texts.h"
#include "sim/pinpad_device.h"
#include "sim/sim_platform.h"
#include "tests/lock_holder.h"
#include "tests/record_lines.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct BenchRun {
  int code = 0;
  std::string out;
  std::string err;
  std::chrono::milliseconds took{};
  std::uint32_t opens = 0;  // of the pinpad's port
};

BenchRun Bench(const fs::path& record) {
  platform::SimPlatform os;
  sim::PinpadDevice device;
  device.Config().turnaroundMs = 1;
  os.AddPort("COM1", &device);
  std::ostringstream out;
  std::ostringstream err;
  const auto start = Clock::now();
  BenchRun run;
  run.code = app::RunCli({"--all", "--record", record.string(), "--no-run-log"}, os, app::CliStreams{out, err});
  run.took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  run.out = out.str();
  run.err = err.str();
  run.opens = os.Opens("COM1");
  return run;
}

fs::path Fresh(const std::string& name) {
  const fs::path folder =
      fs::temp_directory_path() / ("pinpadfix-record-wait-" + name + "-" + std::to_string(::getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder / "corrections.jsonl";
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(CliRecordLock, ARecordLockedPastTheWaitStopsTheBenchBeforeAnyPinpad) {
  const fs::path record = Fresh("held");
  testing_lock::LockHolder holder(app::LockFileName(record.string()));
  ASSERT_TRUE(holder.Locked());
  const BenchRun run = Bench(record);
  EXPECT_EQ(run.code, app::kExitUsage);
  EXPECT_EQ(run.opens, 0u) << "a pinpad was touched";
  const std::string awaited = texts::kRecordLockAwaited + record.string() + texts::kRecordLockAwaitedAfter;
  EXPECT_EQ(Count(run.err, awaited), 1u) << run.err;
  EXPECT_NE(run.err.find(record.string() + ": " + texts::kRecordLockTimedOut), std::string::npos) << run.err;
  EXPECT_GE(run.took, std::chrono::milliseconds(app::LockedAppend::kLockWaitMs));
  EXPECT_LT(run.took, std::chrono::milliseconds(app::LockedAppend::kLockWaitMs + 5000)) << "waited past its limit";
  fs::remove_all(record.parent_path());
}

TEST(CliRecordLock, ALockLetGoDuringTheWaitLetsTheBenchGoOn) {
  const fs::path record = Fresh("let-go");
  testing_lock::LockHolder holder(app::LockFileName(record.string()));
  ASSERT_TRUE(holder.Locked());
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    holder.Release();
  });
  const BenchRun run = Bench(record);
  release.join();
  EXPECT_EQ(run.code, app::kExitCorrected) << run.err;
  EXPECT_EQ(Count(run.err, texts::kRecordLockAwaited), 1u) << run.err;
  EXPECT_EQ(testing_record::CountRecords(record.string()).size(), 1u);
  fs::remove_all(record.parent_path());
}

}  // namespace
