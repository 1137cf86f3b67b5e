// The record's lock between processes on Windows (LockFileEx), run under Wine or Windows: a
// run that holds the file's lock keeps another out until it lets go, and two runs
// appending at once leave every line whole.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "app/evidence/record_lock.h"
#include "platform/win32/windows_api.h"
#include "tests/build_paths.h"
#include "tests/record_lines.h"

namespace {

namespace fs = std::filesystem;

// record_append_helper.exe with its standard output on a pipe.
class Helper {
 public:
  Helper(const std::string& file, const std::string& tag, int count, int bytes) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE write = nullptr;
    if (!CreatePipe(&read_, &write, &inherit, 0)) return;
    SetHandleInformation(read_, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = write;
    startup.hStdError = write;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    std::string command = std::string("\"") + RECORD_APPEND_HELPER + "\" \"" + file + "\" " + tag + " " +
                          std::to_string(count) + " " + std::to_string(bytes);
    started_ =
        CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process_) != 0;
    CloseHandle(write);
  }
  ~Helper() {
    if (started_) {
      if (WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(process_.hProcess, 1);
      CloseHandle(process_.hProcess);
      CloseHandle(process_.hThread);
    }
    if (read_ != nullptr) CloseHandle(read_);
  }
  Helper(const Helper&) = delete;
  Helper& operator=(const Helper&) = delete;

  bool Started() const { return started_; }
  // Reads its output until it holds text or the output ends.
  bool ReadUntil(const std::string& text) {
    char buffer[256];
    DWORD got = 0;
    while (out.find(text) == std::string::npos) {
      if (!ReadFile(read_, buffer, sizeof buffer, &got, nullptr) || got == 0) return false;
      out.append(buffer, got);
    }
    return true;
  }
  // Its exit code, once it has ended (at most a minute: a hang fails instead of stalling).
  DWORD Wait() {
    ReadUntil("\x01");  // to the end of its output
    if (WaitForSingleObject(process_.hProcess, 60000) != WAIT_OBJECT_0) return 999;
    DWORD code = 0;
    GetExitCodeProcess(process_.hProcess, &code);
    return code;
  }

  std::string out;

 private:
  HANDLE read_ = nullptr;
  PROCESS_INFORMATION process_{};
  bool started_ = false;
};

fs::path Fresh(const std::string& name) {
  const fs::path folder = fs::temp_directory_path() / ("pinpadfix-record-lock-" + name);
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder / "PDV01.jsonl";
}

TEST(RecordLockWindows, AnotherProcessWaitsWhileTheLockIsHeld) {
  const fs::path file = Fresh("held");
  std::string error;
  std::unique_ptr<app::LockedAppend> held = app::LockedAppend::Open(file.string(), error);
  ASSERT_NE(held, nullptr) << error;
  ASSERT_TRUE(held->Write("held\n"));

  Helper other(file.string(), "B", 1, 100);
  ASSERT_TRUE(other.Started());
  ASSERT_TRUE(other.ReadUntil("ready")) << other.out;
  // Plenty for one line to be written, were the lock not kept.
  Sleep(300);
  EXPECT_EQ(fs::file_size(file), 5u) << "the other process wrote while the lock was held";

  ASSERT_TRUE(held->Close());
  EXPECT_EQ(other.Wait(), 0u) << other.out;
  EXPECT_EQ(testing_record::CountRecords(file.string()), (std::map<std::string, int>{{"B:100", 1}, {"broken", 1}}));
  fs::remove_all(file.parent_path());
}

TEST(RecordLockWindows, TwoProcessesAppendingAtOnceLeaveEveryLineWhole) {
  const fs::path file = Fresh("both");
  Helper a(file.string(), "A", 150, 70000);
  Helper b(file.string(), "B", 150, 50000);
  ASSERT_TRUE(a.Started() && b.Started());
  EXPECT_EQ(a.Wait(), 0u) << a.out;
  EXPECT_EQ(b.Wait(), 0u) << b.out;
  EXPECT_EQ(testing_record::CountRecords(file.string()),
            (std::map<std::string, int>{{"A:70000", 150}, {"B:50000", 150}}));
  fs::remove_all(file.parent_path());
}

}  // namespace
