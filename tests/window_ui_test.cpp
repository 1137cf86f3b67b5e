// The share of the load that the windows' bar shows.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "app/windows/window_ui.h"

namespace {

TEST(WindowUiProgress, IsTheWholePercentAcknowledgedAndFullOnlyAtTheEnd) {
  constexpr std::int64_t kPackage = 365537;
  constexpr std::int64_t kLargest = std::numeric_limits<std::int64_t>::max();
  const struct {
    std::int64_t done;
    std::int64_t total;
    int percent;
  } cases[] = {
      {0, kPackage, 0},
      {3655, kPackage, 0},  // 0.9999 %
      {3656, kPackage, 1},
      {kPackage / 2, kPackage, 49},
      {kPackage - 1, kPackage, 99},  // one byte short is not a full bar
      {kPackage, kPackage, 100},
      {kPackage + 1, kPackage, 100},
      {0, 0, 0},  // nothing to load: no share to show
      {-1, kPackage, 0},
      {kLargest / 100, kLargest, 0},  // just below 1 %, the largest product that is exact
      {kLargest - 1, kLargest, 99},
      {kLargest, kLargest, 100},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(app::WindowUi::ProgressPercent(c.done, c.total), c.percent) << c.done << " of " << c.total;
  }
}

}  // namespace
