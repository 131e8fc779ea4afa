#define LOG_TAG "UAC_DEVICE.tracker"

#include <android/log.h>
#include <errno.h>
#include <pthread.h>
#include <time.h>

#include "../core/delays.h"
#include "playback.h"
#include "tracker_timer.h"

std::atomic<uint8_t> tracker_reset_due{0};

namespace {

pthread_once_t timer_once = PTHREAD_ONCE_INIT;
pthread_mutex_t tracker_timer_mutex;
pthread_cond_t tracker_timer_cond;  // on CLOCK_MONOTONIC; only cancellation signals it

// Under tracker_timer_mutex. Timers are started one after the other (the
// sink joins the old one before starting the next), so a timer's number is
// the count of timers started when it begins.
uint64_t timers_started = 0;
uint64_t timers_cancelled = 0;

void init_timer_objects() {
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_mutex_init(&tracker_timer_mutex, nullptr);
    pthread_cond_init(&tracker_timer_cond, &attr);
    pthread_condattr_destroy(&attr);
}

}  // namespace

void tracker_timer_init() {
    pthread_once(&timer_once, init_timer_objects);
}

int tracker_timer_start(pthread_t *tid) {
    tracker_timer_init();
    pthread_mutex_lock(&tracker_timer_mutex);
    ++timers_started;
    pthread_mutex_unlock(&tracker_timer_mutex);
    int rc = pthread_create(tid, nullptr, tracker_check_time_thread, nullptr);
    if (rc != 0) {
        pthread_mutex_lock(&tracker_timer_mutex);
        --timers_started;
        pthread_mutex_unlock(&tracker_timer_mutex);
    }
    return rc;
}

void tracker_timer_cancel() {
    tracker_timer_init();
    pthread_mutex_lock(&tracker_timer_mutex);
    timers_cancelled = timers_started;
    pthread_cond_broadcast(&tracker_timer_cond);
    pthread_mutex_unlock(&tracker_timer_mutex);
}

void *tracker_check_time_thread(void *arg) {
    if (arg == nullptr) {
        __android_log_print(ANDROID_LOG_INFO, LOG_TAG,
                            "%s: tracker check time thread entry, with no params.",
                            "tracker_check_time_thread");
    }
    tracker_timer_init();
    pthread_mutex_lock(&tracker_timer_mutex);
    const uint64_t me = timers_started;
    // 45 days on the monotonic clock: wall-clock changes do not move it.
    const long long delay_ms = uac_delay(UacDelay::kTrackRenewal).count();
    struct timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += static_cast<time_t>(delay_ms / 1000);
    deadline.tv_nsec += static_cast<long>(delay_ms % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    int rc = 0;
    // A wake-up without a timeout is either the sink ending (cancelled) or
    // spurious; only the deadline marks the track due.
    while (me > timers_cancelled) {
        rc = pthread_cond_timedwait(&tracker_timer_cond, &tracker_timer_mutex, &deadline);
        if (rc == ETIMEDOUT)
            break;
    }
    if (rc == ETIMEDOUT && me > timers_cancelled) {
        __android_log_print(ANDROID_LOG_INFO, LOG_TAG, "%s: tracker reset time is up",
                            "tracker_check_time_thread");
        tracker_reset_due.store(1);
    }
    pthread_mutex_unlock(&tracker_timer_mutex);
    pthread_exit(nullptr);
}
