// The simulated adapter's latency timer: bytes wait for the next tick of a free-running
// clock, never less, never a tick more.
#include <gtest/gtest.h>

#include "sim/adapter_clock.h"

namespace {

TEST(AdapterClock, BytesReachTheHostAtTheNextTick) {
  struct Case {
    std::int64_t arrivedUs;
    std::int64_t startUs;
    std::int64_t periodUs;
    std::int64_t expectedUs;
  };
  for (const Case& c : {
           Case{1234, 0, 0, 1234},        // no adapter: at once
           Case{1, 0, 16000, 16000},      // just after a tick: almost a whole period
           Case{15999, 0, 16000, 16000},  // just before one: almost nothing
           Case{16000, 0, 16000, 16000},  // on a tick: that tick
           Case{16001, 0, 16000, 32000},
           Case{100500, 500, 1000, 100500},  // the clock runs from its own start
           Case{100501, 500, 1000, 101500},
           Case{400, 500, 1000, 500},  // before the clock started: its first tick
           Case{5000000123, 7, 16000, 5000016007},
       }) {
    EXPECT_EQ(sim::AdapterDeliveryUs(c.arrivedUs, c.startUs, c.periodUs), c.expectedUs)
        << c.arrivedUs << " from " << c.startUs << " every " << c.periodUs;
  }
}

}  // namespace
