// The library's clock: seconds since 1970, which tests can fix.
#pragma once

#include "qel.h"

namespace qel {

u32 ClockSecs();
// Test hook: a fixed clock (nullptr restores the real one).
void SetClockForTests(u32 (*clock)());

}  // namespace qel
