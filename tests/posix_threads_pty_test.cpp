// The POSIX platform shared by several workers, each with its own pinpad: the open-port set
// is safe to change from many threads, and a zero sleep waits only on the ports of the
// thread that sleeps.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "platform/posix/posix_platform.h"
#include "serial/serial.h"
#include "tests/pty_helpers.h"

namespace {

platform::PortHandle Open(platform::PosixPlatform& os, const testing_pty::Pty& pty) { return os.OpenPort(pty.Path()); }

TEST(PosixPlatformThreads, ZeroSleepWatchesOnlyThePortsOfItsOwnThread) {
  platform::PosixPlatform os;
  testing_pty::Pty mine;
  testing_pty::Pty theirs1;
  testing_pty::Pty theirs2;
  const platform::PortHandle own = Open(os, mine);
  ASSERT_NE(own, platform::kInvalidHandle);

  std::size_t watchedByWorker = 0;
  std::size_t watchedByWorkerAfterClose = 0;
  std::size_t watchedHereWhileWorkerHeld = 0;
  std::atomic<bool> opened{false};
  std::atomic<bool> looked{false};
  std::thread worker([&] {
    const platform::PortHandle a = Open(os, theirs1);
    const platform::PortHandle b = Open(os, theirs2);
    watchedByWorker = os.PortsWatchedBySleep();
    opened = true;
    while (!looked) std::this_thread::yield();
    os.ClosePort(a);
    watchedByWorkerAfterClose = os.PortsWatchedBySleep();
    os.ClosePort(b);
  });
  while (!opened) std::this_thread::yield();
  // Bytes waiting for the worker: a zero sleep here must not see them.
  theirs1.Send("x");
  watchedHereWhileWorkerHeld = os.PortsWatchedBySleep();
  looked = true;
  worker.join();

  EXPECT_EQ(watchedByWorker, 2u);
  EXPECT_EQ(watchedByWorkerAfterClose, 1u);
  EXPECT_EQ(watchedHereWhileWorkerHeld, 1u);
  os.ClosePort(own);
  EXPECT_EQ(os.PortsWatchedBySleep(), 0u);
}

// Many workers opening, reading, sleeping and closing at once. Run under the sanitizers in
// CI, where a race on the open-port set shows as a fault.
TEST(PosixPlatformThreads, WorkersOpenAndCloseTheirPortsAtTheSameTime) {
  platform::PosixPlatform os;
  constexpr int kWorkers = 6;
  constexpr int kRounds = 150;
  std::vector<std::unique_ptr<testing_pty::Pty>> ptys;
  for (int i = 0; i < kWorkers; ++i) ptys.push_back(std::make_unique<testing_pty::Pty>());
  std::atomic<int> failedOpens{0};
  std::atomic<int> leftWatched{0};
  std::vector<std::thread> workers;
  for (int i = 0; i < kWorkers; ++i) {
    workers.emplace_back([&, i] {
      for (int round = 0; round < kRounds; ++round) {
        const platform::PortHandle h = os.OpenPort(ptys[static_cast<std::size_t>(i)]->Path());
        if (h == platform::kInvalidHandle) {
          ++failedOpens;
          continue;
        }
        char byte = 0;
        os.ReadPort(h, &byte, 1);
        os.Sleep(0);
        os.ClosePort(h);
      }
      leftWatched += static_cast<int>(os.PortsWatchedBySleep());
    });
  }
  for (std::thread& worker : workers) worker.join();
  EXPECT_EQ(failedOpens, 0);
  EXPECT_EQ(leftWatched, 0);
}

}  // namespace
