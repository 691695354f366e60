/*
 * Calls the test hook when one is set, otherwise reads system time.
 */
#include "support/clock.h"

#include <ctime>

namespace qel {

namespace {
u32 (*testClock)() = nullptr;
}

u32 ClockSecs() {
  if (testClock) return testClock();
  // Wraps to 0 in 2106.
  return static_cast<u32>(std::time(nullptr));
}

void SetClockForTests(u32 (*clock)()) { testClock = clock; }

}  // namespace qel
