// The daemon's waits and pauses in one place. The product uses the values
// below; host builds can shorten them so tests never sleep through them.
#pragma once

#include <chrono>

enum class UacDelay {
    kPcmOpenRetry,   // pause after each failed PCM open attempt: 1 s
    kParamsRetry,    // pause before each retry of reading PCM parameters: 300 ms
    kIdleWait,       // a direction thread polls its flags while idle: 10 s
    kBufferWait,     // wait for a buffer while streaming: 1 s
    kPollTimeout,    // control polls the netlink socket: 200 ms
    kReleaseIdle,    // the release thread's idle wait: 10 s
    kReleaseGrace,   // a capture stop waits this long for a start to withdraw it: 200 ms
    kReopenPause,    // pause before reopening a PCM after an I/O error: 1 s
    kChmodPause,     // pause after fixing the command FIFO's mode: 1 s
    kTrackRenewal,   // AudioTrack/AudioRecord renewal timer: 45 days
    kGlitchFirst,    // first glitch counter sample after the writer starts: 1 s
    kGlitchPeriod,   // glitch counter sampling period: 10 s
    kCount,
};

std::chrono::milliseconds uac_delay(UacDelay which);

#ifdef ORV_HOST_BUILD
// Host only. Tests set a delay in process; the daemon binary also reads
// UACBRIDGE_DELAYS="name=ms,name=ms" (names: pcm_open_retry, params_retry,
// idle_wait, buffer_wait, poll_timeout, release_idle, release_grace,
// reopen_pause, chmod_pause, track_renewal, glitch_first, glitch_period).
void uac_set_delay(UacDelay which, std::chrono::milliseconds value);
void uac_reset_delays();
#endif
