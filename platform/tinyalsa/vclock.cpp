#include "vclock.h"

#include <orvhost/hostclock.h>

#include "orvhost/vcard.h"

namespace vcard_internal {

int64_t clock_now_ns() { return orvhost::hostclock::now_ns(); }
void clock_sleep_until(int64_t deadline_ns) { orvhost::hostclock::sleep_until(deadline_ns); }
int64_t clock_realtime_offset_ns() { return orvhost::hostclock::realtime_offset_ns(); }

}  // namespace vcard_internal

namespace orvhost::vcard {

void use_virtual_clock(int64_t start_ns) { hostclock::use_jumping(start_ns); }
void use_stepped_clock(int64_t start_ns) { hostclock::use_stepped(start_ns); }
void advance_clock(int64_t ns) { hostclock::advance(ns); }
void use_real_clock() { hostclock::use_real(); }
int64_t clock_now_ns() { return hostclock::now_ns(); }

}  // namespace orvhost::vcard
