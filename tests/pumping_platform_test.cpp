// The window's pump during the load's waits, in virtual time: a wait for input that blocks
// on the port still hands the window a pass at least every kPumpIntervalMs, and still ends
// the moment its byte arrives.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "app/flow/pumping_platform.h"
#include "platform/forwarding_platform.h"
#include "sim/sim_platform.h"

namespace {

TEST(PumpingPlatform, AWaitForInputPumpsTheWindowAndEndsAtItsByte) {
  struct Case {
    const char* what;
    std::int64_t byteAtMs;  // -1: nothing comes
    std::uint32_t limitMs;
    std::uint32_t read;
    std::uint32_t endsAtMs;
  };
  const Case cases[] = {
      {"a byte after a long silence", 1234, 2000, 1, 1234},
      {"a silent wait to its limit", -1, 300, 0, 300},
      {"a byte between two passes", 7, 2000, 1, 7},
  };
  for (const Case& c : cases) {
    platform::SimPlatform os;
    os.AddPort("COM1", nullptr);
    const platform::PortHandle handle = os.OpenPort("COM1");
    ASSERT_NE(handle, platform::kInvalidHandle);
    if (c.byteAtMs >= 0) os.Inject("COM1", "x", static_cast<std::uint32_t>(c.byteAtMs));
    const std::uint32_t start = os.TickCount();
    std::vector<std::uint32_t> passes;
    app::PumpingPlatform pumping(os, [&] { passes.push_back(platform::ElapsedMs(start, os.TickCount())); });

    char byte = 0;
    EXPECT_EQ(pumping.ReadPortWithin(handle, &byte, 1, c.limitMs), c.read) << c.what;
    EXPECT_EQ(platform::ElapsedMs(start, os.TickCount()), c.endsAtMs) << c.what;
    std::uint32_t last = 0;
    for (const std::uint32_t at : passes) {
      EXPECT_LE(at - last, app::PumpingPlatform::kPumpIntervalMs) << c.what << " pass at " << at;
      last = at;
    }
    EXPECT_GT(app::PumpingPlatform::kPumpIntervalMs, c.endsAtMs - last) << c.what << ": the window waited too long";
  }
}

// A terminal has no window to keep alive: its waits are one wait on the port each, so
// nothing wakes the machine between a packet and its answer.
TEST(PumpingPlatform, WithoutAPumpAWaitIsOneWaitOnThePort) {
  struct Counting final : platform::ForwardingPlatform {
    using ForwardingPlatform::ForwardingPlatform;
    std::uint32_t ReadPortWithin(platform::PortHandle handle, void* buffer, std::uint32_t count,
                                 std::uint32_t limitMs) override {
      ++waits;
      return inner_.ReadPortWithin(handle, buffer, count, limitMs);
    }
    int waits = 0;
  };
  for (const std::int64_t byteAtMs : {std::int64_t{1234}, std::int64_t{-1}}) {
    platform::SimPlatform os;
    os.AddPort("COM1", nullptr);
    const platform::PortHandle handle = os.OpenPort("COM1");
    ASSERT_NE(handle, platform::kInvalidHandle);
    if (byteAtMs >= 0) os.Inject("COM1", "x", static_cast<std::uint32_t>(byteAtMs));
    Counting counting(os);
    app::PumpingPlatform direct(counting, nullptr);
    const std::uint32_t start = os.TickCount();
    char byte = 0;
    EXPECT_EQ(direct.ReadPortWithin(handle, &byte, 1, 2000), byteAtMs >= 0 ? 1u : 0u);
    EXPECT_EQ(platform::ElapsedMs(start, os.TickCount()), byteAtMs >= 0 ? 1234u : 2000u);
    EXPECT_EQ(counting.waits, 1) << "byte at " << byteAtMs;
  }
}

}  // namespace
