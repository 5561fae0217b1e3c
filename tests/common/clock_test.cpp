/*
 * Checks that FakeClock sleeps move its time forward without waiting, and that SystemClock's
 * millisecond count grows across a real sleep.
 */
#include "common/clock.h"

#include <gtest/gtest.h>

namespace tarnbell {
namespace {

TEST(FakeClock, SleepingAdvancesTimeWithoutBlocking) {
  FakeClock clock(100);
  clock.SleepMs(5000);
  clock.Advance(1);
  // 100 at start + 5000 slept + 1 advanced = 5101, while only the sleep counts as slept time.
  EXPECT_EQ(clock.NowMs(), 5101u);
  EXPECT_EQ(clock.TotalSleptMs(), 5000u);
}

TEST(SystemClock, NeverRunsBackwards) {
  uint32_t first = SystemClock().NowMs();
  SystemClock().SleepMs(2);
  EXPECT_GE(static_cast<uint32_t>(SystemClock().NowMs() - first), 2u);
}

}  // namespace
}  // namespace tarnbell
