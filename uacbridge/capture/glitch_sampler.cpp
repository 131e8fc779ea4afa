// Sampling of the gadget driver's shortfall counter for the silence fill.
//
// One timer for the whole daemon, as an alarm would be: the writer re-arms it
// when it starts (first sample 1 s later), then it samples every 10 s for the
// life of the process, PCM open or not. The file is read on this thread, not
// in a signal handler, where open/read/log are not safe.
#define LOG_TAG "UAC_DEVICE.recorder"

#include <android/log.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "../core/delays.h"
#include "glass_pc.h"

std::atomic<int32_t> glitch_counter{0};

namespace {

constexpr const char *kGlitchFile =
        "/sys/devices/platform/soc/7000000.ssusb/7000000.dwc3/gadget/sound/card1/data_insufficient";
constexpr size_t kGlitchTextMax = 20;

using Clock = std::chrono::steady_clock;

// The timer's state. Never destroyed: the timer thread waits on it for the
// life of the process, also while static objects go away at exit.
struct Timer {
    std::mutex mutex;
    std::condition_variable cond;
    Clock::time_point deadline;  // next sample
    uint64_t arm_seq = 0;        // bumped by every re-arm
    bool thread_started = false;
};
Timer &timer() {
    static Timer *t = new Timer;
    return *t;
}

void *glitch_timer_thread(void *) {
    pthread_setname_np(pthread_self(), "glitch_timer");
    Timer &t = timer();
    std::unique_lock<std::mutex> lock(t.mutex);
    for (;;) {
        const uint64_t seq = t.arm_seq;
        if (t.cond.wait_until(lock, t.deadline) != std::cv_status::timeout || seq != t.arm_seq ||
            Clock::now() < t.deadline) {
            continue;  // re-armed or woken early: wait for the deadline in force
        }
        lock.unlock();
        counter_reader(SIGALRM);
        lock.lock();
        // Like alarm(10) at the end of a sample, unless re-armed meanwhile.
        if (seq == t.arm_seq) t.deadline = Clock::now() + uac_delay(UacDelay::kGlitchPeriod);
    }
    return nullptr;
}

}  // namespace

void counter_reader(int signo) {
    if (signo != SIGALRM) return;
    int fd = open(kGlitchFile, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        __android_log_print(ANDROID_LOG_ERROR, LOG_TAG, "GLITCH_INDICATOR read failed");
        return;
    }
    char text[kGlitchTextMax + 1] = {};
    ssize_t n = read(fd, text, kGlitchTextMax);
    if (n <= 0) {
        __android_log_print(ANDROID_LOG_ERROR, LOG_TAG, "GLITCH_INDICATOR read NULL");
    } else {
        int value = 0;
        // The sample replaces the counter; text that is not a number leaves it.
        if (sscanf(text, "%d", &value) == 1) glitch_counter.store(value);
    }
    close(fd);
}

void glitch_sampler_arm() {
    Timer &t = timer();
    std::lock_guard<std::mutex> lock(t.mutex);
    t.deadline = Clock::now() + uac_delay(UacDelay::kGlitchFirst);
    ++t.arm_seq;
    if (!t.thread_started) {
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        // Lives as long as the process; nobody waits for it.
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        pthread_t tid;
        t.thread_started = pthread_create(&tid, &attr, glitch_timer_thread, nullptr) == 0;
        pthread_attr_destroy(&attr);
    }
    t.cond.notify_all();
}
