// The AudioTrack's renewal timer, shared by the sink and its timer threads.
//
// One timer thread runs per track (started with the track, and again with
// every renewed track); when its delay (45 days) is up it sets
// tracker_reset_due and ends, and the sink renews the track at its next pause.
// The mutex and the condition variable are made once per process: a timer
// thread of an earlier sink may still wait on them.
#pragma once

#include <pthread.h>
#include <stdint.h>

#include <atomic>

// 1 when the track is due for renewal; cleared by the sink after renewing it.
extern std::atomic<uint8_t> tracker_reset_due;

// Makes the timer objects (CLOCK_MONOTONIC condition) the first time only.
void tracker_timer_init();
// Starts a timer thread into *tid; the pthread_create result.
int tracker_timer_start(pthread_t *tid);
// Ends every timer started so far without marking the track due, so the
// sink can join its timer when it ends.
void tracker_timer_cancel();
