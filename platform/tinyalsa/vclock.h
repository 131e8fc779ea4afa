// The virtual cards' time base: CLOCK_MONOTONIC, or a virtual clock for tests
// that a sleeper moves forward to its deadline.
#pragma once

#include <stdint.h>

namespace vcard_internal {

int64_t clock_now_ns();
// Sleeps to an absolute deadline on the clock in force (TIMER_ABSTIME).
void clock_sleep_until(int64_t deadline_ns);
// CLOCK_REALTIME minus the clock in force, now.
int64_t clock_realtime_offset_ns();

}  // namespace vcard_internal
