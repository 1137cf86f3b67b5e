// The record's lock between processes: a run that holds the file's lock keeps another out
// until it lets go, and two runs appending at once leave every line whole.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "app/evidence/record_lock.h"
#include "tests/build_paths.h"
#include "tests/child_process.h"
#include "tests/record_lines.h"

namespace {

namespace fs = std::filesystem;
using testing_process::Child;
using testing_process::Clock;

// A folder of this process's own: another run of the tests on the machine (a second
// checkout, the sanitizer build) must not append to the same file.
fs::path Fresh(const std::string& name) {
  const fs::path folder =
      fs::temp_directory_path() / ("pinpadfix-record-lock-" + name + "-" + std::to_string(::getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder / "PDV01.jsonl";
}

TEST(RecordLock, AnotherProcessWaitsWhileTheLockIsHeld) {
  const fs::path file = Fresh("held");
  std::string error;
  std::unique_ptr<app::LockedAppend> held = app::LockedAppend::Open(file.string(), error);
  ASSERT_NE(held, nullptr) << error;
  ASSERT_TRUE(held->Write("held\n"));

  Child other({RECORD_APPEND_HELPER, file.string(), "B", "1", "100"}, true);
  ASSERT_TRUE(other.Started());
  ASSERT_TRUE(other.ReadUntil(Clock::now() + testing_process::kHangGuard, [&] {
    return other.out.find("ready\n") != std::string::npos;
  })) << other.err;
  // Plenty for one line to be written, were the lock not kept.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(fs::file_size(file), 5u) << "the other process wrote while the lock was held";

  ASSERT_TRUE(held->Close());
  other.ReadUntil(Clock::now() + testing_process::kHangGuard);
  EXPECT_EQ(other.Wait(), 0) << other.err;
  std::ifstream in(file);
  std::string first;
  std::getline(in, first);
  EXPECT_EQ(first, "held");
  EXPECT_EQ(testing_record::CountRecords(file.string()), (std::map<std::string, int>{{"B:100", 1}, {"broken", 1}}))
      << "the held line is no record; the other's follows it whole";
  fs::remove_all(file.parent_path());
}

TEST(RecordLock, TwoProcessesAppendingAtOnceLeaveEveryLineWhole) {
  const fs::path file = Fresh("both");
  // Lines longer than any buffer of the C library or the kernel's pipe, so that a line
  // written in pieces would show.
  Child a({RECORD_APPEND_HELPER, file.string(), "A", "150", "70000"}, true);
  Child b({RECORD_APPEND_HELPER, file.string(), "B", "150", "50000"}, true);
  ASSERT_TRUE(a.Started() && b.Started());
  a.ReadUntil(Clock::now() + testing_process::kHangGuard);
  b.ReadUntil(Clock::now() + testing_process::kHangGuard);
  EXPECT_EQ(a.Wait(), 0) << a.err;
  EXPECT_EQ(b.Wait(), 0) << b.err;
  EXPECT_EQ(testing_record::CountRecords(file.string()),
            (std::map<std::string, int>{{"A:70000", 150}, {"B:50000", 150}}));
  fs::remove_all(file.parent_path());
}

}  // namespace
