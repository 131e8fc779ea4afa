// The cards' time base is the host's audio clock, shared with the audio client.
#include <orvhost/hostclock.h>

#include "orvhost/vcard.h"

namespace orvhost::vcard {

void use_virtual_clock(int64_t start_ns) { hostclock::use_jumping(start_ns); }
void use_stepped_clock(int64_t start_ns) { hostclock::use_stepped(start_ns); }
void advance_clock(int64_t ns) { hostclock::advance(ns); }
void use_real_clock() { hostclock::use_real(); }
int64_t clock_now_ns() { return hostclock::now_ns(); }

}  // namespace orvhost::vcard
