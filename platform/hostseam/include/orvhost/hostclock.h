// The host's audio time base, shared by the virtual sound cards and the audio
// client so that a PCM and a track pace against the same clock.
//
// Real by default (CLOCK_MONOTONIC). Two virtual modes for tests:
// - jumping: the clock stands still until advanced, and a call that blocks to
//   a deadline moves it there at once: a single-threaded test runs minutes
//   of stream in no time;
// - stepped: a call that blocks to a deadline waits until the test moves the
//   clock past it, so several threads keep their real order. The test moves
//   it (usually to next_deadline_ns()) once every thread is waiting.
// Every function here is thread-safe.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace orvhost::hostclock {

int64_t now_ns();
// Sleeps to an absolute deadline on the clock in force.
void sleep_until(int64_t deadline_ns);
// CLOCK_REALTIME minus the clock in force, now.
int64_t realtime_offset_ns();

void use_real();
void use_jumping(int64_t start_ns);
void use_stepped(int64_t start_ns);
bool is_virtual();

// Moves a virtual clock forward (never back) and wakes the sleepers it passed.
void advance(int64_t ns);
void advance_to(int64_t t_ns);

// Stepped mode: the earliest deadline of the threads asleep on the clock
// (INT64_MAX when none), and how many sleep.
int64_t next_deadline_ns();
size_t sleepers();

// Stepped mode, for the thread that drives it. True once every other thread
// of the process waits: asleep on the clock, or blocked on anything else
// (Linux task state "S", seen twice in a row).
bool others_waiting();
// Waits (real time, up to timeout_ms) until others_waiting(), then moves the
// clock to the earliest deadline, at most max_step_ns ahead. False, with the
// clock left where it was, when some thread never came to rest: it spins.
bool step(int64_t max_step_ns, int timeout_ms = 10000);

}  // namespace orvhost::hostclock
